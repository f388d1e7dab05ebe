// The module as an ES module: the very objects that require('frontmost-selection') gives.
import selection from './index.js';

export default selection;
export const {
  checkAccessibilityPermissions,
  checkInputMonitoringPermissions,
  askForInputMonitoringAccess,
  getSelection,
  getFrontProcessID,
  hasTextSelected,
  getFrontApplicationName,
  getFrontApplicationCursorType,
  getFrontApplicationPosition,
} = selection;
