// A popup shown once the user has finished selecting, by the pointer, and the application's own test of it.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { watchSelection, once } = require('frontmost-selection/watch');

/** @typedef {{ x: number, y: number }} Point */

/**
 * Just below and right of the pointer where it is known, else below the selection; null where neither is.
 * @param {import('frontmost-selection/watch').SettledSelection} settled
 * @returns {Point | null}
 */
function popupAt({ selection, pointer }) {
  if (pointer) return { x: pointer.x + 8, y: pointer.y + 16 };
  const { bounds } = selection;
  return bounds ? { x: bounds.x, y: bounds.y + bounds.height + 6 } : null;
}

/**
 * Shows `show(text, where)` once each selection has stayed the same for 300 ms; the watcher, to close.
 * @param {(text: string, where: Point | null) => void} show
 * @param {import('frontmost-selection').SelectionModule} [module]
 */
function popupOnSettled(show, module = require('frontmost-selection')) {
  const watcher = watchSelection({ desktop: module, bounds: true, settle: 300 });
  watcher.on('settled', (settled) => show(settled.selection.text, popupAt(settled)));
  return watcher;
}

test('the popup comes once the selection has settled, by the pointer, else below the selection', async () => {
  /** @type {Array<[[number, number] | null, import('frontmost-selection/desktop').Answer, Point | null]>} */
  const cases = [
    [[640, 400], { $rect: [200, 100, 80, 18] }, { x: 648, y: 416 }],
    [null, { $rect: [200, 100, 80, 18] }, { x: 200, y: 124 }], // no pointer known (Wayland)
    [null, { $error: -25205 }, null], // nor where the selection is
  ];
  for (const [pointer, bounds, where] of cases) {
    desktop.load({
      trusted: true,
      frontmost: 501,
      pointer,
      applications: [{
        pid: 501,
        executable: '/Applications/Editor.app/Contents/MacOS/Editor',
        attributes: {
          AXFocusedUIElement: { AXRole: 'AXTextArea', AXSelectedText: 'Hello', AXSelectedTextRange: { $range: 'selection' }, AXBoundsForRange: bounds },
        },
      }],
    });
    /** @type {Array<[string, Point | null]>} */
    const shown = [];
    const watcher = popupOnSettled((text, at) => shown.push([text, at]), desktop.selection);
    await once(watcher, 'settled');
    watcher.close();
    assert.deepStrictEqual(shown, [['Hello', where]]);
  }
  assert.strictEqual(desktop.liveValues(), 0);
  assert.deepStrictEqual(desktop.faults(), []);
});
