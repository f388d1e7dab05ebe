'use strict';
// The simulated desktop: the module built over it, and the calls that script it.
const path = require('path');

const dir = path.join(__dirname, '..', 'build', 'Release');
const control = require(path.join(dir, 'desktop.node'));
const moduleFile = path.join(dir, control.moduleFile);
const selection = require(moduleFile);
control.attach(moduleFile);

// JSON would quietly turn these into null or refuse them without naming the
// field, so they are refused here, by path, before the scene is sent.
function refuseNonJSON(value, path) {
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
      if (Array.isArray(value)) {
        value.forEach((entry, index) => refuseNonJSON(entry, `${where}[${index}]`));
      } else {
        for (const [key, entry] of Object.entries(value)) refuseNonJSON(entry, path ? `${path}.${key}` : key);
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
};
