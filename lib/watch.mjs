// frontmost-selection/watch as an ES module: the very objects that require gives.
// Loaded with require, not imported: an error thrown while the addons load then rejects the import
// once, and a caller's try/catch catches it (an imported CommonJS module's throw also escapes as an
// unhandled rejection).
import { createRequire } from 'node:module';

const watch = createRequire(import.meta.url)('./watch.js');

export default watch;
export const { watchSelection, SelectionWatcher, once } = watch;
