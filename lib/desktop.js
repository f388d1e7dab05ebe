'use strict';
// The simulated desktop: the module built over it, and the calls that script it.
const path = require('path');

const dir = path.join(__dirname, '..', 'build', 'Release');
const control = require(path.join(dir, 'desktop.node'));
const moduleFile = path.join(dir, control.moduleFile);
const selection = require(moduleFile);
control.attach(moduleFile);

/** Replaces the whole desktop with `scene`; a malformed scene throws a TypeError naming the field. */
function load(scene) {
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
