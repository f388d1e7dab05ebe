// The README's examples are tests that run: it must quote each file whole.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

test('the README quotes the example tests verbatim', () => {
  const root = path.join(__dirname, '..', '..');
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  for (const file of ['my-app.test.js', 'watch.test.js']) {
    const example = fs.readFileSync(path.join(__dirname, 'example', file), 'utf8');
    assert.ok(readme.includes(example), `README.md must contain test/js/example/${file}`);
  }
});
