'use strict';
// The write: the selection of the focused text element of the application in
// front replaced by a text (or the text inserted at the caret), verified by
// reading it back, with an optional paste fallback that puts the clipboard
// back as it found it.
const WRITE = Symbol.for('frontmost-selection.write');
const DEFAULT_TIMEOUT = 2000;
const MAX_TIMEOUT = 60000;
const OPTIONS = ['timeout', 'paste', 'desktop'];
const { moduleOf } = require('./desktop-option');
const { checkKnown } = require('./known-options');
const { track } = require('./own-writes');

/** The arguments checked, with their defaults: { module, text, timeout, paste }. */
function writeArguments(text, options) {
  if (typeof text !== 'string') throw new TypeError('text must be a string');
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  checkKnown(options, OPTIONS);
  const { desktop, timeout = DEFAULT_TIMEOUT, paste = false } = options;
  if (typeof timeout !== 'number' || !(timeout >= 1 && timeout <= MAX_TIMEOUT)) {
    throw new TypeError(`timeout must be a number of milliseconds from 1 to ${MAX_TIMEOUT}`);
  }
  if (typeof paste !== 'boolean') throw new TypeError('paste must be a boolean');
  return { module: moduleOf(desktop).selection, text, timeout, paste };
}

/**
 * Replaces the selection of the focused text element of the front
 * application with `text` (an empty selection, the caret, inserts there): a
 * Promise of { application, method, verified }. Options: `timeout` (ms, 1 to
 * 60000, default 2000), `paste` (default false: allow the clipboard
 * fallback), `desktop` (the module object to write through). A wrong
 * argument or an unknown option throws a TypeError at once.
 */
function replaceSelection(text, options = {}) {
  const { module: selection, timeout, paste } = writeArguments(text, options);
  return track(selection[WRITE](text, timeout, paste));
}

module.exports = { replaceSelection };
