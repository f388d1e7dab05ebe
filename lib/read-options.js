'use strict';
// The richer read's options, checked, and the arguments of the module's read
// that they make.
const COPY_MODES = new Map([[false, ''], ['menu', 'menu'], ['keys', 'keys']]);
const DEFAULT_TIMEOUT = 2000;
const MAX_TIMEOUT = 60000;
const { moduleOf } = require('./desktop-option');
const { checkKnown } = require('./known-options');

const OPTIONS = ['bounds', 'timeout', 'copy', 'context', 'caret', 'window', 'desktop'];
const MAX_CONTEXT = 10000;

// The context asked: { before, after } in characters each, or null for none.
function contextOption(context) {
  if (context === undefined) return null;
  if (context === null || typeof context !== 'object') {
    throw new TypeError('context must be an object { before, after }');
  }
  checkKnown(context, ['before', 'after']);
  const { before = 0, after = 0 } = context;
  for (const [name, value] of [['before', before], ['after', after]]) {
    if (!Number.isInteger(value) || value < 0 || value > MAX_CONTEXT) {
      throw new TypeError(`context.${name} must be a whole number of characters from 0 to ${MAX_CONTEXT}`);
    }
  }
  return { before, after };
}

/** The options checked, with their defaults: { module, bounds, timeout, copy, context, caret, window }. */
function readOptions(options) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  checkKnown(options, OPTIONS);
  const { desktop, bounds = true, timeout = DEFAULT_TIMEOUT, copy = false, caret = false, window = false } = options;
  if (typeof bounds !== 'boolean') throw new TypeError('bounds must be a boolean');
  if (typeof timeout !== 'number' || !(timeout >= 1 && timeout <= MAX_TIMEOUT)) {
    throw new TypeError(`timeout must be a number of milliseconds from 1 to ${MAX_TIMEOUT}`);
  }
  if (!COPY_MODES.has(copy)) throw new TypeError("copy must be false, 'menu' or 'keys'");
  if (typeof caret !== 'boolean') throw new TypeError('caret must be a boolean');
  if (typeof window !== 'boolean') throw new TypeError('window must be a boolean');
  const context = contextOption(options.context);
  return { module: moduleOf(desktop).selection, bounds, timeout, copy: COPY_MODES.get(copy), context, caret, window };
}

/** The arguments of the module's read for checked options. */
function readArguments({ bounds, timeout, copy, context, caret, window }) {
  if (!context && !caret && !window) return [bounds, timeout, copy];
  return [bounds, timeout, copy, context ? context.before : -1, context ? context.after : -1, caret, window];
}

module.exports = { readOptions, readArguments, OPTIONS };
