'use strict';
// The richer read: the selection, where it is on screen and where it came
// from, within a deadline, with an optional Copy fallback that leaves the
// pasteboard as it found it.
const READ = Symbol.for('frontmost-selection.read');
const { readOptions, readArguments } = require('./read-options');

/**
 * Reads the selection of the front application: a Promise of
 * { text, editable, application, bounds, source }. Options: `bounds` (default
 * true), `timeout` (ms, 1 to 60000, default 2000), `copy` (false, 'menu' or
 * 'keys'), `context` ({ before, after }: the text around the selection, up to
 * 10000 characters each side), `caret` and `window` (true: the insertion
 * point, the focused window), `desktop` (the module object to read through).
 * A wrong or unknown option throws a TypeError at once.
 */
function readSelection(options = {}) {
  const checked = readOptions(options);
  return checked.module[READ](...readArguments(checked)).catch(withWhyNotCopied);
}

// A read that did not try the copy says why in its message, after the pid:
// that reason becomes `notCopied` ('pasteboard-incomplete',
// 'pasteboard-access', 'secure-input').
function withWhyNotCopied(error) {
  const match = error instanceof Error && /; not copied: ([a-z-]+)$/.exec(error.message);
  if (match) error.notCopied = match[1];
  throw error;
}

module.exports = { readSelection };
