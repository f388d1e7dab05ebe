#!/usr/bin/env node
'use strict';
// Called by binding.gyp where the backend speaks Wayland: makes with
// wayland-scanner, from the protocol descriptions beside this file and
// libwayland's own (wayland.xml), the client headers and the interface tables
// the backend compiles (src/linux/wayland_protocols.cc includes them), in
// build/wayland-protocols, and prints that folder.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const PROTOCOLS = ['wlr-data-control-unstable-v1', 'ext-data-control-v1', 'wlr-foreign-toplevel-management-unstable-v1'];

// The build machine's own: pkg-config may be answering for another
// architecture's root (scripts/cross/linux.js), whose scanner cannot run here.
function scanner() {
  const onPath = spawnSync('sh', ['-c', 'command -v wayland-scanner'], { encoding: 'utf8' }).stdout.trim();
  if (onPath) return onPath;
  const named = spawnSync('pkg-config', ['--variable=wayland_scanner', 'wayland-scanner'], { encoding: 'utf8' });
  return (named.status === 0 && named.stdout.trim()) || 'wayland-scanner';
}

function core() {
  const data = spawnSync('pkg-config', ['--variable=pkgdatadir', 'wayland-client'], { encoding: 'utf8' });
  const dirs = [data.status === 0 ? data.stdout.trim() : '', '/usr/share/wayland'].filter(Boolean);
  const found = dirs.map((dir) => path.join(dir, 'wayland.xml')).find((file) => fs.existsSync(file));
  if (!found) throw new Error('wayland.xml (Debian: libwayland-dev) is not there');
  return found;
}

function scan(mode, input, output) {
  const run = spawnSync(scanner(), [mode, input, output], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`wayland-scanner ${mode} ${input}: ${run.stderr || run.error}`);
}

const out = path.join(__dirname, '..', '..', '..', 'build', 'wayland-protocols');
fs.mkdirSync(out, { recursive: true });
// libwayland's own interfaces, the module's copies (its headers are the system's).
scan('private-code', core(), path.join(out, 'wayland-core-code.h'));
for (const name of PROTOCOLS) {
  const xml = path.join(__dirname, `${name}.xml`);
  scan('client-header', xml, path.join(out, `${name}-client.h`));
  scan('private-code', xml, path.join(out, `${name}-code.h`));
}
process.stdout.write(`${out}\n`);
