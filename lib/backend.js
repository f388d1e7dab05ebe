'use strict';
// Which backend answers the module: { name: 'atspi' | 'macos' | 'windows' | 'simulated', reason }.
const { backend } = require('./addons').selection();

module.exports = { name: backend.name, reason: backend.reason };
