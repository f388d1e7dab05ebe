// An application's own test of its Copy fallback, on the simulated desktop: an application whose
// accessibility gives no text, with an Edit menu whose Copy item copies the selection.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { readSelection } = require('frontmost-selection/read');

/** @param {{ copyEnabled: boolean }} state */
const browser = ({ copyEnabled }) => ({
  trusted: true,
  frontmost: 601,
  pasteboard: { changeCount: 40, items: [{ 'public.utf8-plain-text': 'what the user copied', 'public.html': '<i>it</i>' }] },
  applications: [{
    pid: 601,
    executable: '/Applications/Browser.app/Contents/MacOS/Browser',
    copy: { text: 'selected on the page' }, // what its Copy puts on the pasteboard
    attributes: {
      AXFocusedUIElement: { AXRole: 'AXGroup' }, // no text attributes
      AXMenuBar: {
        AXChildren: [{
          AXTitle: 'Edit',
          AXChildren: [{
            AXChildren: [{ AXTitle: 'Copy', AXMenuItemCmdChar: 'C', AXMenuItemCmdModifiers: 0, AXEnabled: copyEnabled, copies: copyEnabled }],
          }],
        }],
      },
    },
  }],
});

test('the text comes from the Copy menu item, and the pasteboard is as it was', async () => {
  desktop.load(browser({ copyEnabled: true }));
  const before = desktop.pasteboard().items;
  const reading = await readSelection({ desktop: desktop.selection, copy: 'menu' });
  assert.strictEqual(reading.text, 'selected on the page');
  assert.strictEqual(reading.source, 'copy');
  const after = desktop.pasteboard().items;
  assert.deepStrictEqual(after.map(({ 'org.nspasteboard.TransientType': marker, ...types }) => types), before);
  assert.ok(!desktop.calls().some(({ op }) => op === 'CGEventPostToPid'), 'no key was posted');
});

test('with Copy disabled nothing is copied or put back, and the read fails as getSelection does', async () => {
  desktop.load(browser({ copyEnabled: false }));
  const before = desktop.pasteboard();
  await assert.rejects(readSelection({ desktop: desktop.selection, copy: 'menu' }), { code: 'ERR_NO_VALID_SELECTION' });
  assert.deepStrictEqual(desktop.pasteboard(), before);
});
