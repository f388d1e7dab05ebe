'use strict';
// Run by the install script (node-gyp-build) before it compiles: succeeds,
// and so nothing is compiled, when a build or a prebuild fits this machine.
require('./addons').checkFits();
