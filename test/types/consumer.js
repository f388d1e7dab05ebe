'use strict';
// A small TypeScript consumer of the package (consumer/: ES module and
// CommonJS files), every program of README.md and docs/ (a JavaScript block
// whose first line names its .mjs or .cjs file) and the example tests they
// quote (test/js/example/), checked as JavaScript;
// written into a project directory and type-checked there with tsc --strict.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { docBlocks } = require('../js/readme-blocks');

const PROGRAM = /^\/\/ ([\w-]+\.[cm]js)\b/;

/** Writes the consumer into `dir`, a project whose node_modules has frontmost-selection (and, unless it has them, Node's declarations); gives the programs' names. */
function writeConsumer(dir) {
  // Node's own declarations, as a Node.js project has them: this repository's.
  const types = path.join(dir, 'node_modules', '@types');
  fs.mkdirSync(types, { recursive: true });
  if (!fs.existsSync(path.join(types, 'node'))) {
    fs.symlinkSync(path.join(__dirname, '..', '..', 'node_modules', '@types', 'node'), path.join(types, 'node'));
  }
  const fixture = path.join(__dirname, 'consumer');
  for (const file of fs.readdirSync(fixture)) fs.copyFileSync(path.join(fixture, file), path.join(dir, file));
  const programs = docBlocks().filter(({ language, text }) => language === 'js' && PROGRAM.test(text));
  for (const { text } of programs) fs.writeFileSync(path.join(dir, PROGRAM.exec(text)[1]), text);
  // The example tests the documentation quotes, and the application code they test, as CommonJS.
  const examples = path.join(__dirname, '..', 'js', 'example');
  fs.mkdirSync(path.join(dir, 'example'));
  for (const file of fs.readdirSync(examples)) fs.copyFileSync(path.join(examples, file), path.join(dir, 'example', file));
  return programs.map(({ text }) => PROGRAM.exec(text)[1]);
}

/** Runs `tsc` (the path of TypeScript's compiler) on the consumer in `dir`: { status, output }. */
function typeCheck(tsc, dir) {
  const result = spawnSync(tsc, ['-p', '.'], { cwd: dir, encoding: 'utf8', timeout: 120000 });
  return { status: result.status, output: `${result.stdout}${result.stderr}` };
}

module.exports = { writeConsumer, typeCheck };
