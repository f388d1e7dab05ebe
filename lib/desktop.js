'use strict';
// The simulated desktop: the module built over it, and the calls that script it.
const path = require('path');
const addons = require('./addons');

const control = addons.loadAddon('desktop');
const moduleFile = addons.file(path.basename(control.moduleFile, '.node'));
const selection = addons.load(moduleFile);
control.attach(moduleFile);

/**
 * Replaces the answer of the n-th platform call (0-based) since the last load,
 * reset or clearCalls with `answer`, in a scene's answer forms.
 */
function inject(n, answer) {
  if (!Number.isSafeInteger(n) || n < 0) throw new TypeError('n must be a non-negative integer');
  if (answer === undefined) throw new TypeError('answer must be a JSON value');
  control.inject(n, answer);
}

module.exports = {
  selection,
  /** Replaces the whole desktop with `scene`; a malformed scene throws a TypeError naming the field. */
  load: (scene) => control.load(scene),
  reset: () => control.reset(),
  calls: () => control.calls(),
  clearCalls: () => control.clearCalls(),
  liveValues: () => control.liveValues(),
  faults: () => control.faults(),
  blocked: () => control.blocked(),
  unblock: () => control.unblock(),
  inject,
  /** Delivers the accessibility notification `name` of application `pid` to the observers registered for it. */
  post: (pid, name) => control.post(pid, name),
  /** The general pasteboard as it is now: { changeCount, items: [{ type: data }] }. */
  pasteboard: () => control.pasteboard(),
};
