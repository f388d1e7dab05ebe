#!/usr/bin/env node
'use strict';
// Called by binding.gyp on Linux. With no argument: prints 1 when pkg-config
// finds GIO and libdbus-1 (the real backend is built: it speaks AT-SPI over
// D-Bus, its requests with libdbus-1 and its events with GDBus), else 0 (the simulated desktop is built). With "xcb": prints 1 when it also finds xcb
// and its X Resource and XFixes extensions (the backend gets its X11
// fallbacks), else 0. With "wayland": prints 1 when it also finds
// wayland-client and wayland-scanner (the backend asks Wayland compositors).
// With "xtest": prints 1 when it finds what "xcb" needs and xcb-xtest (the
// write's paste fallback under X11).
// Each says which in one line on stderr. Off Linux it prints 0 only.
const { spawnSync } = require('child_process');

const GIO = ['gio-2.0', 'dbus-1'];
const XCB = ['xcb', 'xcb-res', 'xcb-xfixes'];
const WAYLAND = ['wayland-client', 'wayland-scanner'];
const XTEST = ['xcb-xtest'];

function found(packages) {
  return spawnSync('pkg-config', ['--exists', ...packages], { stdio: 'ignore' }).status === 0;
}

const xcb = process.argv[2] === 'xcb';
const wayland = process.argv[2] === 'wayland';
const xtest = process.argv[2] === 'xtest';
if (process.platform !== 'linux') {
  process.stdout.write('0\n');
} else if (xtest) {
  const all = found(GIO) && found(XCB) && found(XTEST);
  if (found(GIO) && found(XCB)) {
    process.stderr.write(all
      ? 'frontmost-selection: with the paste fallback under X11 (pkg-config found xcb-xtest)\n'
      : 'frontmost-selection: without the paste fallback under X11 (pkg-config found no xcb-xtest; Debian: libxcb-xtest0-dev)\n');
  }
  process.stdout.write(all ? '1\n' : '0\n');
} else if (wayland) {
  const all = found(GIO) && found(WAYLAND);
  if (found(GIO)) {
    process.stderr.write(all
      ? 'frontmost-selection: asking Wayland compositors (pkg-config found wayland-client and wayland-scanner)\n'
      : 'frontmost-selection: without asking Wayland compositors (pkg-config found no wayland-client or wayland-scanner; Debian: libwayland-dev)\n');
  }
  process.stdout.write(all ? '1\n' : '0\n');
} else if (!xcb) {
  const gio = found(GIO);
  process.stderr.write(gio
    ? 'frontmost-selection: building the AT-SPI backend (pkg-config found gio-2.0 and dbus-1)\n'
    : 'frontmost-selection: pkg-config found no gio-2.0 or no dbus-1 (Debian: libglib2.0-dev, libdbus-1-dev); building over the simulated desktop\n');
  process.stdout.write(gio ? '1\n' : '0\n');
} else {
  const both = found(GIO) && found(XCB);
  if (found(GIO)) {
    process.stderr.write(both
      ? 'frontmost-selection: with the X11 fallbacks (pkg-config found xcb, xcb-res and xcb-xfixes)\n'
      : 'frontmost-selection: without the X11 fallbacks (pkg-config found no xcb-res or xcb-xfixes; Debian: libxcb1-dev, libxcb-res0-dev, libxcb-xfixes0-dev)\n');
  }
  process.stdout.write(both ? '1\n' : '0\n');
}
