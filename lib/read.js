'use strict';
// The richer read: the selection, where it is on screen and where it came
// from, within a deadline, with an optional Copy fallback that leaves the
// pasteboard as it found it.
const READ = Symbol.for('frontmost-selection.read');
const COPY_MODES = new Map([[false, ''], ['menu', 'menu'], ['keys', 'keys']]);
const DEFAULT_TIMEOUT = 2000;
const MAX_TIMEOUT = 60000;
const { moduleOf } = require('./desktop-option');
const { checkKnown } = require('./known-options');

const OPTIONS = ['bounds', 'timeout', 'copy', 'desktop'];

/** The options checked, with their defaults: { module, bounds, timeout, copy }. */
function readOptions(options) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  checkKnown(options, OPTIONS);
  const { desktop, bounds = true, timeout = DEFAULT_TIMEOUT, copy = false } = options;
  if (typeof bounds !== 'boolean') throw new TypeError('bounds must be a boolean');
  if (typeof timeout !== 'number' || !(timeout >= 1 && timeout <= MAX_TIMEOUT)) {
    throw new TypeError(`timeout must be a number of milliseconds from 1 to ${MAX_TIMEOUT}`);
  }
  if (!COPY_MODES.has(copy)) throw new TypeError("copy must be false, 'menu' or 'keys'");
  return { module: moduleOf(desktop).selection, bounds, timeout, copy: COPY_MODES.get(copy) };
}

/**
 * Reads the selection of the front application: a Promise of
 * { text, editable, application, bounds, source }. Options: `bounds` (default
 * true), `timeout` (ms, 1 to 60000, default 2000), `copy` (false, 'menu' or
 * 'keys'), `desktop` (the module object to read through). A wrong or
 * unknown option throws a TypeError at once.
 */
function readSelection(options = {}) {
  const { module: selection, bounds, timeout, copy } = readOptions(options);
  return selection[READ](bounds, timeout, copy).catch(withWhyNotCopied);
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
