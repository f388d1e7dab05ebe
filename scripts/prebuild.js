#!/usr/bin/env node
'use strict';
// npm run prebuild [-- --arch ARCH]: the prebuild of this platform for ARCH
// (by default this machine's), made by prebuildify from a fresh build, in
// prebuilds/<platform>-<arch>/: selection.node, and beside it the other addons
// of the same build under the same names as in build/Release (desktop.node,
// watch.node, and selection_simulated.node where the module is built over a
// real backend). The build in build/Release is left whole.
// npm run prebuild -- --platform NAME: the prebuild of another platform,
// cross-built by scripts/cross/NAME.js.
//
// prebuildify takes the one addon it finds in build/Release, so it runs this
// file as its node-gyp (with node-gyp's arguments): node-gyp, then the other
// addons are set aside until prebuildify is done.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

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
  run(process.env.PREBUILD_STRIP_BIN || 'strip', os.platform() === 'darwin' ? [file, '-Sx'] : [file, '--strip-all']);
}

function prebuild(argv) {
  const at = argv.indexOf('--arch');
  const arch = at >= 0 ? argv[at + 1] : os.arch();
  const out = path.join(root, 'prebuilds', `${os.platform()}-${arch}`);
  const options = {
    napi: true,
    strip: true,
    name: MAIN,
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
    const made = [`${MAIN}.node`];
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
    fs.copyFileSync(path.join(out, `${MAIN}.node`), path.join(release, `${MAIN}.node`));
    console.log(`prebuild: ${path.relative(root, out)}/ ${made.join(' ')}`);
  });
}

// --platform NAME: the prebuild of another platform, cross-built by scripts/cross/NAME.js.
function crossPlatform(argv) {
  const at = argv.indexOf('--platform');
  return at >= 0 && argv[at + 1] !== os.platform() ? argv[at + 1] : null;
}

if (process.argv[2] === 'rebuild') nodeGyp(process.argv.slice(2));
else if (crossPlatform(process.argv.slice(2))) {
  const platform = crossPlatform(process.argv.slice(2));
  require(path.join(__dirname, 'cross', `${platform}.js`)).prebuild(process.argv.slice(2)).then((out) => {
    console.log(`prebuild: ${path.relative(root, out)}/ ${fs.readdirSync(out).sort().join(' ')}`);
  }, (error) => {
    console.error(`prebuild: ${error.message}`);
    process.exit(1);
  });
} else prebuild(process.argv.slice(2));
