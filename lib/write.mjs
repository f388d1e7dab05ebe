// frontmost-selection/write as an ES module: the very objects that require gives.
// Loaded with require, not imported, as the other entry points are (a load error is then caught once).
import { createRequire } from 'node:module';

const write = createRequire(import.meta.url)('./write.js');

export default write;
export const { replaceSelection } = write;
