// quote-selection.js: part of an application. It reads the selection through
// the module it is given: require('frontmost-selection') where the
// application runs, require('frontmost-selection/desktop').selection in its tests.
const { isSelectionError } = require('frontmost-selection/errors');

/** @param {import('frontmost-selection').SelectionModule} selection */
async function quoteSelection(selection) {
  try {
    const { text, application } = await selection.getSelection();
    if (text === '') return null;
    return `"${text}" (from ${application.name ?? `process ${application.pid}`})`;
  } catch (error) {
    if (!isSelectionError(error) || error.code === 'ERR_PERMISSION_NOT_ENABLED') throw error;
    return null; // nothing in front, or no selection that can be read
  }
}

module.exports = { quoteSelection };
