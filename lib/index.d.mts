// Type declarations of frontmost-selection as an ES module: the names of the
// CommonJS module, and as the default export that module's object itself.
import type * as Selection from './index.js';

export * from './index.js';
declare const selection: Omit<typeof Selection, 'default'>;
export default selection;
