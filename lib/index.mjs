// The module as an ES module: the very objects that require('frontmost-selection') gives.
// Loaded with require, not imported: an error thrown while the addons load then rejects the import
// once, and a caller's try/catch catches it (an imported CommonJS module's throw also escapes as an
// unhandled rejection).
import { createRequire } from 'node:module';

const selection = createRequire(import.meta.url)('./index.js');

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
