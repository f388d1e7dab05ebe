'use strict';
// An addon as a machine without one of its libraries sees it: the same file,
// needing a library of that name that no system has.
const assert = require('node:assert');

/** `addon` (the file's contents) with its need of `library` (e.g. "libgio-2.0.so.0") turned to `stand` ("libgio-2.0.so.9"). */
function needingInstead(addon, library, stand) {
  const needed = Buffer.from(`${library}\0`);
  assert.strictEqual(stand.length, library.length, 'the stand-in name keeps the length');
  assert.ok(addon.includes(needed), `the addon links ${library}`);
  let patched = addon;
  for (let at = patched.indexOf(needed); at >= 0; at = patched.indexOf(needed, at + 1)) {
    patched = Buffer.concat([patched.subarray(0, at), Buffer.from(`${stand}\0`), patched.subarray(at + needed.length)]);
  }
  return patched;
}

module.exports = { needingInstead };
