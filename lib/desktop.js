'use strict';
// The simulated desktop: the module built over it, and the calls that script it.
const path = require('path');
const addons = require('./addons');

const control = require(addons.file('desktop'));
const moduleFile = addons.file(path.basename(control.moduleFile, '.node'));
const selection = require(moduleFile);
control.attach(moduleFile);

// The desktop reads no JSON nested deeper than this.
const MAX_NESTING = 512;

// JSON would quietly turn these into null or refuse them without naming the
// field, so they are refused here, by path, before the scene is sent; so is a
// nesting the desktop would refuse, before it could overflow the stack here.
function refuseNonJSON(value, path, depth = 0) {
  const where = path || 'scene';
  switch (typeof value) {
    case 'number':
      if (!Number.isFinite(value)) throw new TypeError(`${where} must be a finite number`);
      return;
    case 'bigint':
    case 'function':
    case 'symbol':
      throw new TypeError(`${where} must be a JSON value`);
    case 'object':
      if (value === null) return;
      if (depth > MAX_NESTING) throw new TypeError(`${where} is nested deeper than ${MAX_NESTING}`);
      if (Array.isArray(value)) {
        value.forEach((entry, index) => refuseNonJSON(entry, `${where}[${index}]`, depth + 1));
      } else {
        for (const [key, entry] of Object.entries(value)) {
          refuseNonJSON(entry, path ? `${path}.${key}` : key, depth + 1);
        }
      }
      return;
    default:
  }
}

/** Replaces the whole desktop with `scene`; a malformed scene throws a TypeError naming the field. */
function load(scene) {
  refuseNonJSON(scene, '');
  const text = JSON.stringify(scene);
  control.load(text === undefined ? 'null' : text);
}

/**
 * Replaces the answer of the n-th platform call (0-based) since the last load,
 * reset or clearCalls with `answer`, in a scene's answer forms.
 */
function inject(n, answer) {
  if (!Number.isSafeInteger(n) || n < 0) throw new TypeError('n must be a non-negative integer');
  if (answer === undefined) throw new TypeError('answer must be a JSON value');
  refuseNonJSON(answer, 'answer');
  control.inject(n, JSON.stringify(answer));
}

module.exports = {
  selection,
  load,
  reset: () => control.reset(),
  calls: () => control.calls().map((record) => JSON.parse(record)),
  clearCalls: () => control.clearCalls(),
  liveValues: () => control.liveValues(),
  faults: () => control.faults(),
  blocked: () => control.blocked(),
  unblock: () => control.unblock(),
  inject,
};
