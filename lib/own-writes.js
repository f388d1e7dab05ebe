'use strict';
// The module's own writes, as the watcher needs to know them: a change of the
// selection that a write of this process made is marked as the module's own,
// not taken for the user's. Shared by every copy of the package in a process.
const { performance } = require('perf_hooks');

// A change read this soon after a write to the same application settled is
// taken as that write's.
const OWN_MS = 500;
const KEY = Symbol.for('frontmost-selection.own-writes');
const shared = globalThis[KEY] || (globalThis[KEY] = { inFlight: 0, settled: new Map() });

/** Wraps a write's Promise: while it runs, and for OWN_MS after, changes of its application are its own. */
function track(promise) {
  shared.inFlight += 1;
  const done = (written) => {
    shared.inFlight -= 1;
    if (written && written.application) shared.settled.set(written.application.pid, performance.now());
  };
  return promise.then((written) => {
    done(written);
    return written;
  }, (error) => {
    done(null);
    throw error;
  });
}

/** Whether a change of application `pid`, read now, is the module's own write. */
function isOwn(pid) {
  if (shared.inFlight > 0) return true;
  const at = shared.settled.get(pid);
  if (at === undefined) return false;
  if (performance.now() - at <= OWN_MS) return true;
  shared.settled.delete(pid);
  return false;
}

module.exports = { track, isOwn };
