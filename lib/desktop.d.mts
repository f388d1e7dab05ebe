// Type declarations of frontmost-selection/desktop as an ES module: the names
// of the CommonJS module, and the module itself as the default export.
import * as desktop from './desktop.js';

export * from './desktop.js';
export default desktop;
