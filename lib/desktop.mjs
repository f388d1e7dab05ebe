// frontmost-selection/desktop as an ES module: the very objects that require gives.
import desktop from './desktop.js';

export default desktop;
export const {
  selection,
  load,
  reset,
  calls,
  clearCalls,
  liveValues,
  faults,
  blocked,
  unblock,
  inject,
  post,
  pasteboard,
} = desktop;
