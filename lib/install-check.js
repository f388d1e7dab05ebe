'use strict';
// Run by the install script (node-gyp-build) before it compiles: succeeds,
// and so nothing is compiled, when a build or a prebuild fits this machine;
// else says why and fails, and the module is compiled.
try {
  require('./addons').checkFits();
} catch (error) {
  console.error(`frontmost-selection: ${error.message}`);
  process.exitCode = 1;
}
