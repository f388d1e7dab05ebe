#!/usr/bin/env node
'use strict';
// Called by binding.gyp on Linux: prints 1 when pkg-config finds the AT-SPI
// libraries (the real backend is built), else 0 (the simulated desktop is
// built), and says which in one line on stderr. Off Linux it prints 0 only.
const { spawnSync } = require('child_process');

const PACKAGES = ['atspi-2', 'gobject-2.0', 'gio-2.0'];

if (process.platform !== 'linux') {
  process.stdout.write('0\n');
} else {
  const found = spawnSync('pkg-config', ['--exists', ...PACKAGES], { stdio: 'ignore' }).status === 0;
  process.stderr.write(found
    ? 'frontmost-selection: building the AT-SPI backend (pkg-config found atspi-2)\n'
    : 'frontmost-selection: pkg-config found no atspi-2 (Debian: libatspi2.0-dev); building over the simulated desktop\n');
  process.stdout.write(found ? '1\n' : '0\n');
}
