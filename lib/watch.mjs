// frontmost-selection/watch as an ES module: the very objects that require gives.
import watch from './watch.js';

export default watch;
export const { watchSelection, SelectionWatcher } = watch;
