// An application's own test of what it writes, on the simulated desktop: the
// module is handed the simulated desktop's selection, and the call records
// show what was written where.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { replaceSelection } = require('frontmost-selection/write');

/** @param {import('frontmost-selection/desktop').SceneElement} focused */
const editor = (focused) => ({
  trusted: true,
  frontmost: 501,
  applications: [{
    pid: 501,
    executable: '/Applications/Editor.app/Contents/MacOS/Editor',
    attributes: { AXFocusedUIElement: { id: 'doc', AXRole: 'AXTextArea', AXValue: 'Say Hello', AXSelectedText: 'Hello', ...focused } },
  }],
});

test('replaces the selection and reads it back', async () => {
  desktop.load(editor({ settable: { AXSelectedText: true } }));
  const written = await replaceSelection('Bonjour', { desktop: desktop.selection });
  assert.deepStrictEqual(written, { application: { pid: 501, name: 'Editor' }, method: 'accessibility', verified: true });
  const writes = desktop.calls().filter(({ op, value }) => op === 'AXUIElementSetAttributeValue' && typeof value === 'string');
  assert.deepStrictEqual(writes, [{ op: 'AXUIElementSetAttributeValue', element: 'doc', attribute: 'AXSelectedText', value: 'Bonjour', result: 0 }]);
  assert.strictEqual(desktop.liveValues(), 0);
  assert.deepStrictEqual(desktop.faults(), []);
});

test('without paste, an element that cannot be set is refused, and no key is posted', async () => {
  desktop.load(editor({ settable: { AXSelectedText: false } }));
  await assert.rejects(replaceSelection('Bonjour', { desktop: desktop.selection }), { code: 'ERR_NOT_EDITABLE', pid: 501 });
  assert.deepStrictEqual(desktop.calls().filter(({ op }) => op === 'CGEventPostToPid'), []);
});
