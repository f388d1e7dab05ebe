'use strict';
// The module: nine functions, each returning a Promise.
const { module: selection, backend } = require('./addons').selection();

// Where the module answers from the simulated desktop, every answer is made
// up: say so, once, where the application's warnings go.
if (backend.name === 'simulated') {
  process.emitWarning(`frontmost-selection answers from the simulated desktop, not from this desktop: ${backend.reason}.`,
    { type: 'FrontmostSelectionWarning', code: 'FRONTMOST_SELECTION_SIMULATED', detail: backend.fix });
}

module.exports = selection;
