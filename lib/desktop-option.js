'use strict';
// The `desktop` option of the watcher and the richer read: the selection
// module to use, given as its object, real or simulated.

// A module of this package's if it is loaded already, else undefined: a
// desktop given as one of them was loaded before, so nothing loads here
// (loading the module itself would warn on a simulated build).
function loaded(request) {
  const cached = require.cache[require.resolve(request)];
  return cached && cached.loaded ? cached.exports : undefined;
}

/**
 * The selection module `desktop` names, and whether it is the simulated
 * desktop's: the module itself (the default), or the simulated desktop's
 * `selection`, given as its object (or any object with its functions, such as
 * an ES module namespace). Anything else throws a TypeError.
 */
function moduleOf(desktop) {
  const given = desktop !== null && typeof desktop === 'object' ? desktop.getSelection : null;
  const real = loaded('./index');
  if (desktop === undefined || (real && given === real.getSelection)) {
    return { selection: require('./index'), simulated: false };
  }
  const simulated = loaded('./desktop');
  if (!simulated || typeof given !== 'function' || given !== simulated.selection.getSelection) {
    throw new TypeError("desktop must be require('frontmost-selection') or require('frontmost-selection/desktop').selection");
  }
  return { selection: simulated.selection, simulated: true };
}

module.exports = { moduleOf };
