// frontmost-selection/errors as an ES module: the very objects that require gives.
import { createRequire } from 'node:module';

const errors = createRequire(import.meta.url)('./errors.js');

export default errors;
export const { isSelectionError } = errors;
