// Type declarations of frontmost-selection/watch as an ES module: the names
// of the CommonJS module, and as the default export that module's object itself.
import type * as Watch from './watch.js';

export * from './watch.js';
declare const watch: Omit<typeof Watch, 'default'>;
export default watch;
