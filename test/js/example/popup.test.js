// Placing a popup beside the selection, and the application's own test of it on the simulated desktop.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { readSelection } = require('frontmost-selection/read');

/** @typedef {{ width: number, height: number }} Size */

/**
 * Below the selection, or above it where the screen ends; null where the application does not say where.
 * @param {import('frontmost-selection/read').SelectionBounds | null} bounds
 * @param {Size} popup
 * @param {Size} screen
 */
function popupOrigin(bounds, popup, screen) {
  if (!bounds) return null;
  const gap = 6;
  const below = bounds.y + bounds.height + gap;
  const y = below + popup.height <= screen.height ? below : bounds.y - gap - popup.height;
  const x = Math.min(Math.max(bounds.x, 0), screen.width - popup.width);
  return { x, y };
}

/** @param {import('frontmost-selection/desktop').Answer} bounds what the editor answers when asked where its selection is */
const editor = (bounds) => ({
  trusted: true,
  frontmost: 501,
  applications: [{
    pid: 501,
    executable: '/Applications/Editor.app/Contents/MacOS/Editor',
    attributes: {
      AXFocusedUIElement: {
        AXRole: 'AXTextArea',
        AXSelectedText: 'Hello',
        AXSelectedTextRange: { $range: 'selection' },
        AXBoundsForRange: bounds,
      },
    },
  }],
});

test('the popup goes below the selection, above it at the bottom of the screen, nowhere without bounds', async () => {
  const popup = { width: 300, height: 120 };
  const screen = { width: 1440, height: 900 };
  const cases = [
    [{ $rect: [200, 100, 80, 18] }, { x: 200, y: 124 }],
    [{ $rect: [1300, 820, 60, 18] }, { x: 1140, y: 694 }],
    [{ $error: -25205 }, null], // the application does not say where its selection is
  ];
  for (const [bounds, origin] of cases) {
    desktop.load(editor(bounds));
    const reading = await readSelection({ desktop: desktop.selection, timeout: 500 });
    assert.strictEqual(reading.text, 'Hello');
    assert.deepStrictEqual(popupOrigin(reading.bounds, popup, screen), origin);
  }
  assert.strictEqual(desktop.liveValues(), 0);
  assert.deepStrictEqual(desktop.faults(), []);
});
