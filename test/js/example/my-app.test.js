// An application's own test of its selection handling, on the simulated desktop.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { getSelection } = desktop.selection;

test('reads the selection of the editor in front', async () => {
  desktop.load({
    trusted: true,
    frontmost: 501,
    applications: [{
      pid: 501,
      executable: '/Applications/Editor.app/Contents/MacOS/Editor',
      bundleIdentifier: 'com.example.editor',
      attributes: {
        AXFocusedUIElement: { id: 'doc', AXRole: 'AXTextArea', AXSelectedText: 'Hello' },
      },
    }],
  });

  assert.deepStrictEqual(await getSelection(), {
    text: 'Hello',
    editable: true,
    application: { pid: 501, name: 'Editor', bundleIdentifier: 'com.example.editor' },
  });
  assert.strictEqual(desktop.liveValues(), 0);
  assert.deepStrictEqual(desktop.faults(), []);
});

test('rejects while the app is not trusted for Accessibility', async () => {
  desktop.load({ trusted: false, frontmost: 501, applications: [{ pid: 501 }] });
  await assert.rejects(getSelection(), { message: 'permission not enabled' });
});
