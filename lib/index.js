'use strict';
// The module: nine functions, each returning a Promise.
module.exports = require('../build/Release/selection.node');
