// Type declarations of frontmost-selection/backend as an ES module: the names
// of the CommonJS module, and as the default export that module's object itself.
import type * as Backend from './backend.js';

export * from './backend.js';
declare const backend: Omit<typeof Backend, 'default'>;
export default backend;
