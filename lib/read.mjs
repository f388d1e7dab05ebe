// frontmost-selection/read as an ES module: the very objects that require gives.
import read from './read.js';

export default read;
export const { readSelection } = read;
