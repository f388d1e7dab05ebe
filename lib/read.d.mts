// Type declarations of frontmost-selection/read as an ES module: the names
// of the CommonJS module, and as the default export that module's object itself.
import type * as Read from './read.js';

export * from './read.js';
declare const read: Omit<typeof Read, 'default'>;
export default read;
