#!/usr/bin/env node
'use strict';
// node scripts/node-test.js DIR [DIR...] [-- node --test options]: runs the
// test files under each DIR with Node's test runner (--list: prints them). Node 20 takes a folder
// after --test and searches it; Node 22 and later take it as a file, so the
// files are found here, by the names Node's runner gives test files.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const TEST_FILE = /^(?:test|test-.+|.+[.\-_]test)\.[cm]?js$/;

/** The test files under `dir`, depth first, in name order; node_modules left out. */
function testFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
    .flatMap((entry) => {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) return entry.name === 'node_modules' ? [] : testFiles(full);
      return entry.isFile() && TEST_FILE.test(entry.name) ? [full] : [];
    });
}

if (require.main === module) {
  const list = process.argv[2] === '--list';
  const argv = process.argv.slice(list ? 3 : 2);
  const split = argv.indexOf('--');
  const dirs = split >= 0 ? argv.slice(0, split) : argv;
  const options = split >= 0 ? argv.slice(split + 1) : [];
  const files = dirs.flatMap((dir) => (fs.statSync(dir).isDirectory() ? testFiles(dir) : [dir]));
  if (files.length === 0) {
    console.error(`node-test: no test files under ${dirs.join(', ')}`);
    process.exit(1);
  }
  if (list) {
    console.log(files.join('\n'));
    process.exit(0);
  }
  const result = spawnSync(process.execPath, ['--test', ...options, ...files], { stdio: 'inherit' });
  process.exit(result.status === null ? 1 : result.status);
}

module.exports = { testFiles };
