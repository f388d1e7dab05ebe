// Type declarations of frontmost-selection as an ES module: the names of the
// CommonJS module, and the module itself as the default export.
import * as selection from './index.js';

export * from './index.js';
export default selection;
