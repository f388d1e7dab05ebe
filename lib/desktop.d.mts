// Type declarations of frontmost-selection/desktop as an ES module: the names
// of the CommonJS module, and as the default export that module's object itself.
import type * as Desktop from './desktop.js';

export * from './desktop.js';
declare const desktop: Omit<typeof Desktop, 'default'>;
export default desktop;
