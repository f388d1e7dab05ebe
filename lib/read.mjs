// frontmost-selection/read as an ES module: the very objects that require gives.
// Loaded with require, not imported, as the other entry points are (a load error is then caught once).
import { createRequire } from 'node:module';

const read = createRequire(import.meta.url)('./read.js');

export default read;
export const { readSelection } = read;
