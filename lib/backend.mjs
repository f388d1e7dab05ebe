// frontmost-selection/backend as an ES module: the very object that require gives.
import backend from './backend.js';

export default backend;
export const { name, reason } = backend;
