// The application's test of quote-selection.js: it hands the code the module
// over the simulated desktop, where the application hands it the real one.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { quoteSelection } = require('./quote-selection');

/** @param {import('frontmost-selection/desktop').SceneElement} focused */
const editorWith = (focused) => ({
  trusted: true,
  frontmost: 501,
  applications: [{ pid: 501, executable: '/usr/bin/editor', attributes: { AXFocusedUIElement: focused } }],
});

test('quotes the selected text and the application that holds it, or gives null', async () => {
  const cases = [
    { scene: editorWith({ AXRole: 'AXTextArea', AXSelectedText: 'Hello' }), quote: '"Hello" (from editor)' },
    { scene: editorWith({ AXRole: 'AXTextArea', AXSelectedText: '' }), quote: null },
    { scene: editorWith({ AXRole: 'AXTextArea' }), quote: null }, // its selected text cannot be read
    { scene: { trusted: true }, quote: null }, // nothing in front
  ];
  for (const { scene, quote } of cases) {
    desktop.load(scene);
    assert.strictEqual(await quoteSelection(desktop.selection), quote);
    assert.strictEqual(desktop.liveValues(), 0);
    assert.deepStrictEqual(desktop.faults(), []);
  }
});

test('passes on that the application is not trusted, without prompting', async () => {
  desktop.load({ ...editorWith({ AXRole: 'AXTextArea', AXSelectedText: 'Hello' }), trusted: false });
  await assert.rejects(quoteSelection(desktop.selection), { code: 'ERR_PERMISSION_NOT_ENABLED' });
  assert.deepStrictEqual(desktop.calls().filter(({ op }) => op === 'AXIsProcessTrustedWithOptions'),
    [{ op: 'AXIsProcessTrustedWithOptions', prompt: false, trusted: false }]);
});
