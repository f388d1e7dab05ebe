'use strict';
// readSelection's context, caret and window over the simulated desktop: what
// the macOS path asks (the element's ends, no range, a zero-length range, a
// window without title), and that nothing more is asked unless requested.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { readSelection } = require('frontmost-selection/read');
const { answer } = require('./helpers');

const PID = 501;
const read = (options = {}) => readSelection({ desktop: desktop.selection, ...options });
const ALL = { context: { before: 6, after: 9 }, caret: true, window: true };
const RECT = { $rect: [120, 300, 64, 18] };
const WINDOW = { id: 'win', AXTitle: 'Notes — Grüße.txt', AXPosition: { $point: [40, 60] }, AXSize: { $size: [800, 600] } };

function editor(focused, window = WINDOW) {
  const attributes = { AXFocusedUIElement: { id: 'doc', AXRole: 'AXTextArea', ...focused } };
  if (window) attributes.AXFocusedWindow = window;
  return { trusted: true, frontmost: PID, applications: [{ pid: PID, executable: '/Applications/Editor.app/Contents/MacOS/Editor', attributes }] };
}

// "Hello Grüße aus Köln", 20 UTF-16 units, with [start, length] selected.
const text = (start, length, more = {}) => ({
  AXSelectedText: 'Hello Grüße aus Köln'.slice(start, start + length),
  AXSelectedTextRange: { $cfrange: [start, length] },
  AXNumberOfCharacters: 20,
  AXBoundsForRange: RECT,
  ...more,
});

// The element requests the read made besides the focus, role and editability.
function asked() {
  return desktop.calls()
    .filter((call) => call.op.startsWith('AXUIElementCopy') && (call.element === 'doc' || call.element === 'win'))
    .filter((call) => !['AXSelectedText', 'AXRole', 'AXSubrole', 'AXEditableAncestor'].includes(call.attribute))
    .map((call) => (call.parameter ? `${call.attribute} ${call.parameter}` : call.attribute));
}

test.afterEach(() => desktop.reset());

test('options: context, caret and window are checked at once', () => {
  desktop.load(editor(text(6, 5)));
  const wrong = [
    [{ context: 200 }, /context must be an object/],
    [{ context: null }, /context must be an object/],
    [{ context: { before: -1 } }, /context.before must be a whole number of characters from 0 to 10000/],
    [{ context: { after: 10001 } }, /context.after/],
    [{ context: { before: 1.5 } }, /context.before/],
    [{ context: { befor: 10 } }, /unknown option "befor" \(did you mean "before"\?\)/],
    [{ caret: 'yes' }, /caret must be a boolean/],
    [{ window: 1 }, /window must be a boolean/],
    [{ windows: true }, /unknown option "windows" \(did you mean "window"\?\)/],
  ];
  for (const [options, message] of wrong) {
    assert.throws(() => read(options), (error) => error instanceof TypeError && message.test(error.message), JSON.stringify(options));
  }
  assert.deepStrictEqual(desktop.calls(), []);
});

test('not asked: the reading and its requests are as they were', async () => {
  desktop.load(editor(text(6, 5)));
  const reading = await answer(read());
  assert.deepStrictEqual(Object.keys(reading), ['text', 'editable', 'application', 'bounds', 'source']);
  assert.deepStrictEqual(asked(), ['AXSelectedTextRange', 'AXBoundsForRange doc/AXSelectedTextRange']);
  desktop.clearCalls();
  const fields = await answer(read({ caret: false, window: false }));
  assert.deepStrictEqual(Object.keys(fields), ['text', 'editable', 'application', 'bounds', 'source']);
});

test('the macOS path: what each case gives and asks', async () => {
  const cases = [
    {
      what: 'a selection inside the text',
      focused: text(6, 5, { AXStringForRange: { $sequence: ['Hello ', ' aus Köln'] } }),
      reading: { context: { before: 'Hello ', after: ' aus Köln' }, caret: { offset: 11, bounds: { x: 120, y: 300, width: 64, height: 18 } },
        window: { title: 'Notes — Grüße.txt', bounds: { x: 40, y: 60, width: 800, height: 600 } } },
      asked: ['AXSelectedTextRange', 'AXBoundsForRange doc/AXSelectedTextRange', 'AXNumberOfCharacters',
        'AXStringForRange range:0,6', 'AXStringForRange range:11,9', 'AXBoundsForRange range:11,0', 'AXTitle', 'AXPosition', 'AXSize'],
    },
    {
      what: "at the element's start and end: nothing asked past them",
      focused: text(0, 20),
      reading: { context: { before: '', after: '' }, caret: { offset: 20, bounds: { x: 120, y: 300, width: 64, height: 18 } } },
      asked: ['AXSelectedTextRange', 'AXBoundsForRange doc/AXSelectedTextRange', 'AXNumberOfCharacters', 'AXBoundsForRange range:20,0', 'AXTitle', 'AXPosition', 'AXSize'],
    },
    {
      what: 'a side cut short by the element: the ranges stop at its ends',
      focused: text(2, 3, { AXStringForRange: { $sequence: ['He', ' Grüße a'] } }),
      reading: { context: { before: 'He', after: ' Grüße a' } },
      asked: ['AXSelectedTextRange', 'AXBoundsForRange doc/AXSelectedTextRange', 'AXNumberOfCharacters',
        'AXStringForRange range:0,2', 'AXStringForRange range:5,9', 'AXBoundsForRange range:5,0', 'AXTitle', 'AXPosition', 'AXSize'],
    },
    {
      what: 'a cut that splits an emoji leaves that character out',
      focused: text(10, 1, { AXNumberOfCharacters: 12, AXStringForRange: { $sequence: ['\uDE00 ab Gr', 'ß\uD83D'] } }),
      reading: { context: { before: ' ab Gr', after: 'ß' } },
    },
    {
      what: 'a caret: a zero-length range, its bounds asked once',
      focused: text(6, 0, { AXStringForRange: { $sequence: ['Hello ', 'Grüße aus'] } }),
      reading: { text: '', context: { before: 'Hello ', after: 'Grüße aus' }, caret: { offset: 6, bounds: { x: 120, y: 300, width: 64, height: 18 } } },
      asked: ['AXSelectedTextRange', 'AXBoundsForRange doc/AXSelectedTextRange', 'AXNumberOfCharacters',
        'AXStringForRange range:0,6', 'AXStringForRange range:6,9', 'AXTitle', 'AXPosition', 'AXSize'],
    },
    {
      what: 'a caret whose bounds the application does not give',
      focused: text(6, 0, { AXBoundsForRange: { $error: -25213 }, AXStringForRange: 'x' }),
      reading: { caret: { offset: 6, bounds: null } },
    },
    {
      what: 'no selected range: no context, no caret',
      focused: text(6, 5, { AXSelectedTextRange: { $error: -25205 } }),
      reading: { bounds: null, context: null, caret: null },
      asked: ['AXSelectedTextRange', 'AXTitle', 'AXPosition', 'AXSize'],
    },
    {
      what: 'a range that is not a character range (a text marker)',
      focused: text(6, 5, { AXSelectedTextRange: { $range: 'marker' } }),
      reading: { context: null, caret: null },
    },
    {
      what: 'no length of the element: no context',
      focused: text(6, 5, { AXNumberOfCharacters: { $error: -25205 }, AXStringForRange: 'x' }),
      reading: { context: null, caret: { offset: 11, bounds: { x: 120, y: 300, width: 64, height: 18 } } },
    },
    {
      what: 'a side that cannot be read: no context',
      focused: text(6, 5, { AXStringForRange: { $sequence: ['Hello ', { $error: -25212 }] } }),
      reading: { context: null },
    },
    {
      what: 'a password field: never its context',
      focused: text(0, 0, { AXRole: 'AXTextField', AXSubrole: 'AXSecureTextField', AXSelectedText: '', AXStringForRange: 'secret' }),
      reading: { context: null, caret: { offset: 0, bounds: { x: 120, y: 300, width: 64, height: 18 } } },
      asked: ['AXSelectedTextRange', 'AXBoundsForRange doc/AXSelectedTextRange', 'AXTitle', 'AXPosition', 'AXSize'],
    },
    {
      what: 'a window without title',
      focused: text(6, 5, { AXStringForRange: 'x' }),
      window: { id: 'win', AXPosition: { $point: [0, 25] }, AXSize: { $size: [1440, 875] } },
      reading: { window: { title: null, bounds: { x: 0, y: 25, width: 1440, height: 875 } } },
    },
    {
      what: 'a window that says nothing of where it is',
      focused: text(6, 5, { AXStringForRange: 'x' }),
      window: { id: 'win', AXTitle: '', AXPosition: { $rect: [1, 2, 3, 4] } },
      reading: { window: { title: '', bounds: null } },
    },
    {
      what: 'no focused window',
      focused: text(6, 5, { AXStringForRange: 'x' }),
      window: null,
      reading: { window: null },
    },
  ];
  for (const { what, focused, window = WINDOW, reading, asked: requests } of cases) {
    desktop.load(editor(focused, window));
    const got = await answer(read(ALL));
    for (const [key, value] of Object.entries(reading)) assert.deepStrictEqual(got[key], value, `${what}: ${key}`);
    assert.deepStrictEqual(Object.keys(got), ['text', 'editable', 'application', 'bounds', 'source', 'context', 'caret', 'window'], what);
    if (requests) assert.deepStrictEqual(asked(), requests, what);
  }
});

test('each asked alone asks only what it needs', async () => {
  const focused = text(6, 5, { AXStringForRange: 'x' });
  const cases = [
    [{ bounds: false, caret: true }, ['AXSelectedTextRange', 'AXBoundsForRange range:11,0']],
    [{ bounds: false, context: { before: 10 } }, ['AXSelectedTextRange', 'AXStringForRange range:0,6']],
    [{ bounds: false, context: { after: 3 } }, ['AXSelectedTextRange', 'AXNumberOfCharacters', 'AXStringForRange range:11,3']],
    [{ bounds: false, context: { before: 0, after: 0 } }, ['AXSelectedTextRange']],
    [{ bounds: false, window: true }, ['AXTitle', 'AXPosition', 'AXSize']],
  ];
  for (const [options, requests] of cases) {
    desktop.load(editor(focused));
    const got = await answer(read(options));
    assert.deepStrictEqual(asked(), requests, JSON.stringify(options));
    for (const key of ['context', 'caret', 'window']) assert.strictEqual(key in got, key in options, `${JSON.stringify(options)}: ${key}`);
  }
});

test('a copied selection has no context or caret, and still its window', async () => {
  const scene = editor({ AXRole: 'AXGroup' });
  scene.applications[0].copy = { text: 'Copied' };
  scene.applications[0].attributes.AXMenuBar = { id: 'bar', AXChildren: [{ id: 'edit', AXChildren: [{ id: 'menu', AXChildren: [
    { id: 'copy-item', AXMenuItemCmdChar: 'C', AXMenuItemCmdModifiers: 0, AXEnabled: true, copies: true }] }] }] };
  scene.pasteboard = { changeCount: 1, items: [{ 'public.utf8-plain-text': 'kept' }] };
  desktop.load(scene);
  const got = await answer(read({ copy: 'menu', ...ALL }));
  assert.strictEqual(got.source, 'copy');
  assert.strictEqual(got.context, null);
  assert.strictEqual(got.caret, null);
  assert.strictEqual(got.window.title, 'Notes — Grüße.txt');
});

test('reads at once with other options are not shared: each reading has what it asked for', async () => {
  desktop.load(editor(text(6, 5, { AXStringForRange: 'x' })));
  const asks = [{ context: { before: 5 } }, { context: { before: 5 } }, { caret: true }, { context: { before: 5, after: 1 } }, { window: true }, {}];
  const readings = await Promise.all(asks.map((options) => read(options)));
  readings.forEach((reading, i) => {
    const options = asks[i];
    for (const key of ['context', 'caret', 'window']) assert.strictEqual(key in reading, key in options, `${JSON.stringify(options)}: ${key}`);
  });
  assert.strictEqual(desktop.liveValues(), 0);
  assert.deepStrictEqual(desktop.faults(), []);
});
