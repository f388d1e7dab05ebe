// The README's example is a test that runs: it must quote the file whole.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

test('the README quotes the example test verbatim', () => {
  const root = path.join(__dirname, '..', '..');
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const example = fs.readFileSync(path.join(__dirname, 'example', 'my-app.test.js'), 'utf8');
  assert.ok(readme.includes(example), 'README.md must contain test/js/example/my-app.test.js');
});
