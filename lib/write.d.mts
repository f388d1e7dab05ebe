// Type declarations of frontmost-selection/write as an ES module: the names
// of the CommonJS module, and as the default export that module's object itself.
import type * as Write from './write.js';

export * from './write.js';
declare const write: Omit<typeof Write, 'default'>;
export default write;
