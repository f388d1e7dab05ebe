// An application's own test of what it does when the selection changes, on the simulated desktop.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { watchSelection } = require('frontmost-selection/watch');

/** @param {string} selected */
const editor = (selected) => ({
  trusted: true,
  frontmost: 501,
  applications: [{
    pid: 501,
    executable: '/Applications/Editor.app/Contents/MacOS/Editor',
    attributes: {
      AXFocusedUIElement: { id: 'doc', AXRole: 'AXTextArea', AXSelectedText: selected },
    },
  }],
});

test('reports each new selection in the editor', async () => {
  desktop.load(editor('Hello'));
  const watcher = watchSelection({ desktop: desktop.selection, interval: 0 });
  const texts = [];
  for await (const { selection } of watcher) {
    assert.ok(selection, 'a selection, not an error');
    texts.push(selection.text);
    if (texts.length === 2) break; // leaving the loop closes the watcher
    // The user selects more, and the editor posts its accessibility notification.
    desktop.load(editor('Hello, world'));
    desktop.post(501, 'AXSelectedTextChanged');
  }
  assert.deepStrictEqual(texts, ['Hello', 'Hello, world']);
  assert.deepStrictEqual(desktop.faults(), []);
});
