'use strict';
// Which backend answers the module: { name: 'atspi' | 'macos' | 'windows' | 'simulated', reason },
// and status(): whether reading can work here and, if not, why.
const { backend } = require('./addons').selection();
const { status } = require('./status');

module.exports = { name: backend.name, reason: backend.reason, status };
