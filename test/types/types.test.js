'use strict';
// The declarations as a TypeScript consumer sees them, with tsc --strict (its
// defaults, unknown in catch clauses included) and "module": "nodenext":
// every entry point, imported as ES modules and required as CommonJS, and the
// programs of the README and docs/.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writeConsumer, typeCheck } = require('./consumer');

const root = path.join(__dirname, '..', '..');
const tsc = path.join(root, 'node_modules', '.bin', 'tsc');

/** A project that depends on this package, with the consumer written into it. */
function consumerProject(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-types-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(root, path.join(dir, 'node_modules', 'frontmost-selection'));
  const programs = writeConsumer(dir);
  for (const program of ['read-selection.mjs', 'read-selection.cjs', 'first-change.mjs']) {
    assert.ok(programs.includes(program), `the documentation's ${program} is checked`);
  }
  return dir;
}

test('a consumer type-checks against the declarations, and their misuse does not', (t) => {
  const dir = consumerProject(t);
  const { status, output } = typeCheck(tsc, dir);
  assert.strictEqual(output, '');
  assert.strictEqual(status, 0);
});

test('a consumer that reads a key the selection may lack fails the check', (t) => {
  // The check is not vacuous: what the declarations rule out is reported, and only that.
  const dir = consumerProject(t);
  fs.writeFileSync(path.join(dir, 'wrong.mts'), `import { getSelection } from 'frontmost-selection';
const { application } = await getSelection();
export const bundle: string = application.bundleIdentifier;
`);
  const { status, output } = typeCheck(tsc, dir);
  assert.strictEqual(status, 2);
  assert.match(output, /^wrong\.mts\(3,14\): error TS2322: Type 'string \| undefined' is not assignable to type 'string'/m);
  assert.strictEqual(output.match(/error TS/g).length, 1, output);
});
