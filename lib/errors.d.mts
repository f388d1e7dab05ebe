// Type declarations of frontmost-selection/errors as an ES module: the names
// of the CommonJS module, and as the default export that module's object itself.
import type * as Errors from './errors.js';

export * from './errors.js';
declare const errors: Omit<typeof Errors, 'default'>;
export default errors;
