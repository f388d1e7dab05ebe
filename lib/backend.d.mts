// Type declarations of frontmost-selection/backend as an ES module.
import * as backend from './backend.js';

export * from './backend.js';
export default backend;
