#!/usr/bin/env node
'use strict';
// npm run prebuild: the prebuild of this platform and architecture, made by
// prebuildify from a fresh build, in prebuilds/<platform>-<arch>/: the module
// as node.napi.node (the name Electron's rebuild tools look for; lib/addons.js
// prebuildFileName), and beside it the other addons of the same build under
// the same names as in build/Release (desktop.node, watch.node, and
// selection_simulated.node where the module is built over a real backend).
// The build in build/Release is left whole. It builds for this machine's
// architecture only: --arch naming another fails, with nothing written.
// On Linux: the linux-x64 and linux-arm64 prebuilds, for glibc 2.28 and later,
// made with zig (scripts/cross/linux.js); --arch x64 or arm64 makes one.
// npm run prebuild -- --platform darwin: the macOS prebuilds, arm64 and x64,
// made with clang and Apple's SDK on Linux or on a Mac (scripts/cross/darwin.js);
// --platform win32: Windows' x64 prebuild, made with mingw-w64 (scripts/cross/win32.js);
// on a Mac, plain npm run prebuild makes them the same way (prebuildify's strip
// would break the arm64 signature the linker writes).
//
// prebuildify takes the one addon it finds in build/Release, so it runs this
// file as its node-gyp (with node-gyp's arguments): node-gyp, then the other
// addons are set aside until prebuildify is done.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { prebuildFileName } = require('../lib/addons');

const root = path.join(__dirname, '..');
const release = path.join(root, 'build', 'Release');
const aside = path.join(root, 'build', 'prebuild-aside');
const MAIN = 'selection';
const OTHERS = ['desktop', 'selection_simulated', 'watch'];

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit' });
  if (result.status !== 0) process.exit(result.status === null ? 1 : result.status);
}

// As node-gyp, for prebuildify.
function nodeGyp(args) {
  const bundled = process.env.npm_config_node_gyp;
  if (bundled) run(process.execPath, [bundled, ...args]);
  else run('node-gyp', args);
  fs.rmSync(aside, { recursive: true, force: true });
  fs.mkdirSync(aside, { recursive: true });
  for (const name of OTHERS) {
    const built = path.join(release, `${name}.node`);
    if (fs.existsSync(built)) fs.renameSync(built, path.join(aside, `${name}.node`));
  }
}

// As prebuildify strips the main addon.
function strip(file) {
  run(process.env.PREBUILD_STRIP_BIN || 'strip', [file, '--strip-all']);
}

function prebuild(argv) {
  const at = argv.indexOf('--arch');
  const arch = at >= 0 ? argv[at + 1] : os.arch();
  if (arch !== os.arch()) {
    console.error(`prebuild: this build makes ${os.platform()}-${os.arch()} files only, not ${arch}: no prebuild written`);
    process.exit(1);
  }
  const out = path.join(root, 'prebuilds', `${os.platform()}-${arch}`);
  const options = {
    napi: true,
    strip: true,
    // prebuildify names the file <name>.node.
    name: 'node.napi',
    arch,
    // A Node-API build serves every Node.js version; this one's headers are at hand.
    targets: [process.versions.node],
    nodeGyp: __filename,
  };
  require('prebuildify')(options, (error) => {
    if (error) {
      console.error(`prebuild: ${error.message}`);
      process.exit(1);
    }
    const mainFile = path.join(out, prebuildFileName(MAIN, arch));
    if (path.basename(mainFile) !== 'node.napi.node') fs.renameSync(path.join(out, 'node.napi.node'), mainFile);
    const made = [path.basename(mainFile)];
    for (const name of OTHERS) {
      const setAside = path.join(aside, `${name}.node`);
      if (!fs.existsSync(setAside)) continue;
      fs.renameSync(setAside, path.join(release, `${name}.node`));
      fs.copyFileSync(path.join(release, `${name}.node`), path.join(out, `${name}.node`));
      strip(path.join(out, `${name}.node`));
      made.push(`${name}.node`);
    }
    fs.rmSync(aside, { recursive: true, force: true });
    // prebuildify moved the main addon out of the build: put it back.
    fs.copyFileSync(mainFile, path.join(release, `${MAIN}.node`));
    console.log(`prebuild: ${path.relative(root, out)}/ ${made.join(' ')}`);
  });
}

// npm run prebuild -- --platform P: another platform's prebuilds, made by
// the cross build in scripts/cross/P.js.
function crossPrebuild(argv) {
  const platform = argv.includes('--platform') ? argv[argv.indexOf('--platform') + 1] : os.platform();
  const file = path.join(__dirname, 'cross', `${platform}.js`);
  if (!/^\w+$/.test(platform || '') || !fs.existsSync(file)) {
    console.error(`prebuild: no cross build for --platform ${platform}`);
    process.exit(1);
  }
  require(file).prebuild(argv);
}

if (process.argv[2] === 'rebuild') nodeGyp(process.argv.slice(2));
else if (process.argv.includes('--platform') || ['darwin', 'linux'].includes(os.platform())) crossPrebuild(process.argv.slice(2));
else prebuild(process.argv.slice(2));
