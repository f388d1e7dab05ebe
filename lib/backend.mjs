// frontmost-selection/backend as an ES module: the very object that require gives.
// Loaded with require, not imported: an error thrown while the addons load then rejects the import
// once, and a caller's try/catch catches it (an imported CommonJS module's throw also escapes as an
// unhandled rejection).
import { createRequire } from 'node:module';

const backend = createRequire(import.meta.url)('./backend.js');

export default backend;
export const { name, reason, status } = backend;
