'use strict';
// A small TypeScript consumer of the package (consumer/: ES module and
// CommonJS files, and the README's JavaScript blocks, checked as JavaScript),
// written into a project directory and type-checked there with tsc --strict.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { readmeBlock } = require('../js/readme-blocks');

const README_PROGRAMS = {
  'read-selection.mjs': '// read-selection.mjs: run it with `node read-selection.mjs`',
  'read-selection.cjs': '// read-selection.cjs',
  'first-change.cjs': '// first-change.cjs: prints the selection as watching starts, then stops',
};

/** Writes the consumer into `dir`, a project whose node_modules has frontmost-selection. */
function writeConsumer(dir) {
  const fixture = path.join(__dirname, 'consumer');
  for (const file of fs.readdirSync(fixture)) fs.copyFileSync(path.join(fixture, file), path.join(dir, file));
  for (const [file, firstLine] of Object.entries(README_PROGRAMS)) {
    fs.writeFileSync(path.join(dir, file), readmeBlock('js', firstLine).text);
  }
}

/** Runs `tsc` (the path of TypeScript's compiler) on the consumer in `dir`: { status, output }. */
function typeCheck(tsc, dir) {
  const result = spawnSync(tsc, ['-p', '.'], { cwd: dir, encoding: 'utf8', timeout: 120000 });
  return { status: result.status, output: `${result.stdout}${result.stderr}` };
}

module.exports = { writeConsumer, typeCheck };
