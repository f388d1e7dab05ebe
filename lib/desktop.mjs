// frontmost-selection/desktop as an ES module: the very objects that require gives.
// Loaded with require, not imported: an error thrown while the addons load then rejects the import
// once, and a caller's try/catch catches it (an imported CommonJS module's throw also escapes as an
// unhandled rejection).
import { createRequire } from 'node:module';

const desktop = createRequire(import.meta.url)('./desktop.js');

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
