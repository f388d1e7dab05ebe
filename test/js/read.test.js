'use strict';
// readSelection over the simulated desktop: where the selection is, the
// deadline, and the Copy fallback with the pasteboard put back as it was.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { readSelection } = require('frontmost-selection/read');
const { answer, rejection, settled } = require('./helpers');
const { isSelectionError } = require('frontmost-selection/errors');

const PID = 501;
const MARKER = 'org.nspasteboard.TransientType';
const read = (options = {}) => readSelection({ desktop: desktop.selection, ...options });
const ops = (op) => desktop.calls().filter((call) => call.op === op);
// The reading, or { error } for a rejection; the desktop left clean either way.
const settledRead = (promise) => promise.then((reading) => reading, (error) => ({ error })).finally(settled);

function editor(focused, extra = {}) {
  return {
    trusted: true,
    frontmost: PID,
    applications: [{
      pid: PID,
      executable: '/Applications/Editor.app/Contents/MacOS/Editor',
      bundleIdentifier: 'com.example.editor',
      attributes: { AXFocusedUIElement: { id: 'doc', ...focused } },
      ...extra,
    }],
  };
}

const selected = (more = {}) => ({ AXRole: 'AXTextArea', AXSelectedText: 'Hello', AXSelectedTextRange: { $range: 'sel' }, ...more });

// An application whose accessibility gives no text, with an Edit menu.
function menuItem(more = {}) {
  return { id: 'copy-item', AXTitle: 'Copy', AXMenuItemCmdChar: 'C', AXMenuItemCmdModifiers: 0, AXEnabled: true, copies: true, ...more };
}
function noText({ item = menuItem(), copy = { text: 'Copied text' }, pasteboard, role = 'AXGroup', subrole } = {}) {
  const bar = { id: 'bar', AXChildren: [
    { id: 'file', AXTitle: 'File', AXChildren: [{ id: 'file-menu', AXChildren: [{ id: 'close', AXMenuItemCmdChar: 'W', AXMenuItemCmdModifiers: 0, AXEnabled: true }] }] },
    { id: 'edit', AXTitle: 'Edit', AXChildren: [{ id: 'edit-menu', AXChildren: [
      { id: 'cut', AXMenuItemCmdChar: 'X', AXMenuItemCmdModifiers: 0, AXEnabled: false },
      ...(item ? [item] : []),
    ] }] },
  ] };
  const focused = { id: 'web', AXRole: role, ...(subrole ? { AXSubrole: subrole } : {}) };
  return {
    trusted: true,
    frontmost: PID,
    pasteboard: pasteboard || { changeCount: 7, items: [{ 'public.utf8-plain-text': 'kept', 'public.html': '<b>kept</b>' }] },
    applications: [{ pid: PID, executable: '/Applications/Web.app/Contents/MacOS/Web', copy, attributes: { AXFocusedUIElement: focused, AXMenuBar: bar } }],
  };
}

// The pasteboard without the transient marker, which the restore adds to its first item.
function unmarked({ items }) {
  return items.map((item) => Object.fromEntries(Object.entries(item).filter(([type]) => type !== MARKER)));
}

test.afterEach(() => desktop.reset());

test('options: a wrong one throws a TypeError at once, before any platform call', () => {
  desktop.load(editor(selected()));
  const wrong = [
    [null, /options must be an object/],
    ['fast', /options must be an object/],
    [{ bounds: 1 }, /bounds must be a boolean/],
    [{ timeout: 0 }, /timeout must be a number of milliseconds from 1 to 60000/],
    [{ timeout: 60001 }, /timeout/],
    [{ timeout: NaN }, /timeout/],
    [{ timeout: '500' }, /timeout/],
    [{ copy: true }, /copy must be false, 'menu' or 'keys'/],
    [{ copy: 'Menu' }, /copy/],
    [{ desktop: {} }, /desktop must be/],
    [{ desktop: { getSelection: async () => ({}) } }, /desktop must be/],
    // A misspelt option is named with the one meant, not taken for a default.
    [{ timout: 500 }, /^unknown option "timout" \(did you mean "timeout"\?\); the options are bounds, timeout, copy, context, caret, window, desktop$/],
    [{ Bounds: false }, /^unknown option "Bounds" \(did you mean "bounds"\?\)/],
    [{ bounds: true, fallback: 'menu' }, /^unknown option "fallback"; the options are/],
  ];
  for (const [options, message] of wrong) {
    assert.throws(() => readSelection(options), (error) => error instanceof TypeError && message.test(error.message),
      JSON.stringify(options));
  }
  assert.deepStrictEqual(desktop.calls(), []);
});

test('the reading: the selection, its bounds and its source, keys in order', async () => {
  desktop.load(editor(selected({ AXBoundsForRange: { $rect: [120.5, 300, 64, 18] } })));
  const reading = await answer(read());
  assert.deepStrictEqual(reading, {
    text: 'Hello',
    editable: true,
    application: { pid: PID, name: 'Editor', bundleIdentifier: 'com.example.editor' },
    bounds: { x: 120.5, y: 300, width: 64, height: 18 },
    source: 'accessibility',
  });
  assert.deepStrictEqual(Object.keys(reading), ['text', 'editable', 'application', 'bounds', 'source']);
  const [bounds] = ops('AXUIElementCopyParameterizedAttributeValue');
  assert.deepStrictEqual(bounds, { op: 'AXUIElementCopyParameterizedAttributeValue', element: 'doc',
    attribute: 'AXBoundsForRange', parameter: 'sel', result: 0 });
});

test('bounds: null wherever the application does not say, and not asked with bounds: false', async () => {
  const cases = [
    ['no selected range', selected({ AXSelectedTextRange: { $error: -25205 }, AXBoundsForRange: { $rect: [1, 2, 3, 4] } })],
    ['the range is a string', selected({ AXSelectedTextRange: 'sel', AXBoundsForRange: { $rect: [1, 2, 3, 4] } })],
    ['no bounds for the range', selected({ AXBoundsForRange: { $error: -25213 } })],
    ['bounds that are not a rect', selected({ AXBoundsForRange: 'here' })],
    ['a rect of zeros', selected({ AXBoundsForRange: { $rect: [0, 0, 0, 0] } })],
    ['a negative size', selected({ AXBoundsForRange: { $rect: [10, 10, -5, 10] } })],
  ];
  for (const [what, focused] of cases) {
    desktop.load(editor(focused));
    const reading = await answer(read());
    assert.strictEqual(reading.bounds, null, what);
    assert.strictEqual(reading.text, 'Hello', what);
  }
  desktop.load(editor(selected({ AXBoundsForRange: { $rect: [1, 2, 3, 4] } })));
  assert.strictEqual((await answer(read({ bounds: false }))).bounds, null);
  assert.deepStrictEqual(ops('AXUIElementCopyParameterizedAttributeValue'), []);
  assert.ok(!desktop.calls().some((call) => call.attribute === 'AXSelectedTextRange'));
});

test('fails as getSelection does', async () => {
  const cases = [
    [{ trusted: true, frontmost: null }, 'ERR_NO_FRONT_PROCESS'],
    [{ ...editor(selected()), trusted: false }, 'ERR_PERMISSION_NOT_ENABLED'],
    [editor({ AXRole: 'AXTextArea' }), 'ERR_NO_VALID_SELECTION'],
    [editor({ AXSelectedText: 'Hello', AXRole: { $error: -25204 } }), 'ERR_NO_VALID_SELECTION'],
  ];
  for (const [scene, code] of cases) {
    desktop.load(scene);
    // (With a copy to wait for, the text area without text would time out: that is the Copy's own test, below.)
    const error = await rejection(read());
    assert.strictEqual(error.code, code);
    desktop.load(scene);
    const plain = await rejection(desktop.selection.getSelection());
    assert.strictEqual(error.message, plain.message);
  }
});

test('every element is asked with what is left of the timeout', async () => {
  desktop.load(editor(selected()));
  await answer(read({ timeout: 800 }));
  const timeouts = ops('AXUIElementSetMessagingTimeout');
  assert.ok(timeouts.length > 0);
  for (const call of timeouts) assert.ok(call.timeout > 0 && call.timeout <= 800, JSON.stringify(call));
  // Each accessibility request follows its element's timeout.
  const calls = desktop.calls();
  calls.forEach((call, i) => {
    if (call.op !== 'AXUIElementCopyAttributeValue' && call.op !== 'AXUIElementCopyParameterizedAttributeValue') return;
    assert.deepStrictEqual([calls[i - 1].op, calls[i - 1].element], ['AXUIElementSetMessagingTimeout', call.element]);
  });
});

// A web page: the focused web area over a tree `depth` deep and `width` wide.
function webTree(depth, width) {
  const children = depth > 1 ? Array.from({ length: width }, () => webTree(depth - 1, width)) : [];
  return { AXRole: 'AXGroup', AXChildren: children };
}
function webPage(area, latencyMs) {
  return editor({ id: 'page', AXRole: 'AXWebArea', AXChildren: webTree(10, 3).AXChildren, ...area }, { latencyMs });
}

test('a web area that has its text is read at once, however large its tree; one that has none walks a bounded part', async () => {
  const marked = { AXSelectedTextMarkerRange: { $range: 'marks' }, AXStringForTextMarkerRange: 'Hello' };
  const woken = { AXSelectedText: { $sequence: [{ $error: -25212 }, 'Hello'] } }; // text once the tree is built
  const cases = [
    ['its selected text', { AXSelectedText: 'Hello' }, 'Hello', 0],
    ['only a text-marker range', marked, 'Hello', 0],
    ['text only after the walk', woken, 'Hello', 64],
    ['no text at all', {}, null, 64],
  ];
  for (const [what, area, text, walkAtMost] of cases) {
    desktop.load(webPage(area, 1));
    const started = performance.now();
    const reading = await settledRead(read({ timeout: 2000 }));
    const took = performance.now() - started;
    assert.strictEqual(reading.text ?? null, text, what);
    if (text !== null) assert.ok(took < 250, `${what}: read in ${took.toFixed(0)} ms`);
    else assert.ok(took < 600, `${what}: gave up in ${took.toFixed(0)} ms`);
    const walked = ops('AXUIElementCopyAttributeValue').filter(({ attribute }) => attribute === 'AXChildren').length;
    assert.ok(walked <= walkAtMost, `${what}: AXChildren read ${walked} times`);
    if (walkAtMost === 0) assert.strictEqual(ops('AXUIElementCopyAttributeValue').filter(({ attribute }) => attribute === 'AXFocusedUIElement').length, 1, what);
  }
});

test('getSelection() still walks the web area as it always has: eight levels, two walks', async () => {
  desktop.load(webPage({ AXSelectedText: 'Hello' }, 0));
  assert.strictEqual((await answer(desktop.selection.getSelection())).text, 'Hello');
  const walked = ops('AXUIElementCopyAttributeValue').filter(({ attribute }) => attribute === 'AXChildren').length;
  assert.strictEqual(walked, 2 * (3 ** 8 - 1) / 2); // every element of eight levels, once for the text, once for the role
});

test('accessibility switched on: AXManualAccessibility for an Electron application, AXEnhancedUserInterface only where needed and put back', async () => {
  const writes = () => ops('AXUIElementSetAttributeValue').map(({ attribute, value }) => `${attribute}=${value}`);
  const app = (bundleIdentifier, more) => editor(selected(), { bundleIdentifier, ...more });
  const electron = { frameworks: ['Electron Framework'], asleepUntil: 'AXManualAccessibility' };
  const cases = [
    ['an Electron application off any list', app('com.tinyspeck.slackmacgap', electron), 'Hello', ['AXManualAccessibility=true']],
    ['a listed application that is Electron', app('notion.id', electron), 'Hello', ['AXManualAccessibility=true']],
    ['a browser that answers without it', app('com.google.Chrome', {}), 'Hello', ['AXManualAccessibility=true']],
    ['a browser asleep until it is set', app('com.google.Chrome', { asleepUntil: 'AXEnhancedUserInterface', attributes: {
      AXEnhancedUserInterface: false, AXFocusedUIElement: { id: 'doc', ...selected() } } }), 'Hello',
    ['AXManualAccessibility=true', 'AXEnhancedUserInterface=true', 'AXEnhancedUserInterface=false']],
    ['a browser that gives nothing even so', app('org.mozilla.firefox', { attributes: { AXFocusedUIElement: { id: 'doc', AXRole: 'AXGroup' } } }), null,
      ['AXManualAccessibility=true', 'AXEnhancedUserInterface=true', 'AXEnhancedUserInterface=false']],
    ['a browser where it is on already', app('com.microsoft.edgemac', { attributes: { AXEnhancedUserInterface: true, AXFocusedUIElement: { id: 'doc', AXRole: 'AXGroup' } } }), null,
      ['AXManualAccessibility=true']],
    ['any other application', app('com.example.editor', {}), 'Hello', []],
  ];
  for (const [what, scene, text, written] of cases) {
    desktop.load(scene);
    const reading = await settledRead(read());
    assert.strictEqual(reading.text ?? null, text, what);
    assert.deepStrictEqual(writes(), written, what);
    // Put back after the last request to the focused element.
    if (written.includes('AXEnhancedUserInterface=false')) {
      const calls = desktop.calls();
      const putBack = calls.findIndex(({ attribute, value }) => attribute === 'AXEnhancedUserInterface' && value === false);
      assert.ok(putBack > calls.findLastIndex(({ element }) => element === 'doc'), what);
    }
  }
  // getSelection() keeps its writes.
  desktop.load(app('com.tinyspeck.slackmacgap', { frameworks: ['Electron Framework'] }));
  await answer(desktop.selection.getSelection());
  assert.deepStrictEqual(writes(), []);
  desktop.load(app('com.google.Chrome', {}));
  await answer(desktop.selection.getSelection());
  assert.deepStrictEqual(writes(), Array(4).fill(['AXManualAccessibility=true', 'AXEnhancedUserInterface=true']).flat());
});

test('editable: from what the element says; its role only where it says nothing', async () => {
  const cases = [
    ['a read-only text area', { AXRole: 'AXTextArea', settable: { AXValue: false, AXSelectedText: false } }, false],
    ['a text area whose value can be set', { AXRole: 'AXTextArea', settable: { AXValue: true } }, true],
    ['a group whose selected text can be set', { AXRole: 'AXGroup', settable: { AXValue: false, AXSelectedText: true } }, true],
    ['a web page\'s editable region', { AXRole: 'AXGroup', AXEditableAncestor: { id: 'editor' } }, true],
    ['static text', { AXRole: 'AXStaticText', settable: { AXValue: false } }, false],
    ['a text field that says nothing', { AXRole: 'AXTextField' }, true],
    ['a group that says nothing', { AXRole: 'AXGroup' }, false],
  ];
  for (const [what, focused, editable] of cases) {
    desktop.load(editor({ AXSelectedText: 'Hello', ...focused }));
    assert.strictEqual((await answer(read())).editable, editable, what);
  }
  // getSelection() keeps the role rule.
  desktop.load(editor({ AXSelectedText: 'Hello', ...cases[0][1] }));
  assert.strictEqual((await answer(desktop.selection.getSelection())).editable, true);
  assert.deepStrictEqual(ops('AXUIElementIsAttributeSettable'), []);
});

test('a hung application: the read settles within its timeout, says it timed out, and holds no read', async () => {
  const scenes = [
    ['its selected text hangs', editor(selected({ AXSelectedText: { $hang: true, $then: 'late' } }))],
    ['its focus hangs', { ...editor({}), applications: [{ pid: PID, attributes: { AXFocusedUIElement: { $hang: true } } }] }],
    ['it answers after 5 s', { ...editor(selected()), applications: [{ ...editor(selected()).applications[0], latencyMs: 5000 }] }],
  ];
  for (const [what, scene] of scenes) {
    desktop.load(scene);
    const started = performance.now();
    const error = await rejection(read({ timeout: 500 }));
    const took = performance.now() - started;
    assert.deepStrictEqual({ code: error.code, pid: error.pid, timeout: error.timeout, message: error.message },
      { code: 'ERR_READ_TIMEOUT', pid: PID, timeout: 500, message: `read timed out after 500 ms, pid:${PID}` }, what);
    assert.ok(isSelectionError(error), what);
    assert.ok(took <= 600, `${what}: settled in ${took.toFixed(0)} ms`);
    assert.strictEqual(desktop.blocked(), 0, what);
  }
});

test('a slow application that answers within the timeout is read; no text in time is no selection, not a timeout', async () => {
  const slow = { ...editor(selected()), applications: [{ ...editor(selected()).applications[0], latencyMs: 20 }] };
  desktop.load(slow);
  assert.strictEqual((await answer(read({ timeout: 1000 }))).text, 'Hello');
  desktop.load(editor({ AXRole: 'AXTextArea' }));
  assert.strictEqual((await rejection(read({ timeout: 1000 }))).code, 'ERR_NO_VALID_SELECTION');
});

test('copy: the Copy menu item gives the text, no key is posted, the pasteboard is put back', async () => {
  desktop.load(noText());
  const before = desktop.pasteboard();
  const reading = await answer(read({ copy: 'menu' }));
  assert.deepStrictEqual(reading, {
    text: 'Copied text', editable: false, application: { pid: PID, name: 'Web' }, bounds: null, source: 'copy',
  });
  assert.deepStrictEqual(ops('AXUIElementPerformAction'),
    [{ op: 'AXUIElementPerformAction', element: 'copy-item', action: 'AXPress', result: 0 }]);
  assert.deepStrictEqual(ops('CGEventPostToPid'), []);
  const after = desktop.pasteboard();
  assert.deepStrictEqual(unmarked(after), before.items);
  assert.strictEqual(after.items[0][MARKER], '');
  assert.strictEqual(after.changeCount, before.changeCount + 2); // the copy, then the restore
  // The snapshot is taken before the press, the restore after the copy has been read.
  const order = desktop.calls().map((call) => call.op)
    .filter((op) => ['pasteboardSnapshot', 'AXUIElementPerformAction', 'pasteboardString', 'pasteboardRestore'].includes(op));
  assert.deepStrictEqual(order, ['pasteboardSnapshot', 'AXUIElementPerformAction', 'pasteboardString', 'pasteboardRestore']);
});

test('copy: nothing copied, restored or posted where it must not be', async () => {
  const untouched = [
    ['copy: false', noText(), {}],
    ['no Copy item, menu only', noText({ item: null }), { copy: 'menu' }],
    ['a Copy item with Shift', noText({ item: menuItem({ AXMenuItemCmdModifiers: 1 }) }), { copy: 'menu' }],
    ['a secure text field', noText({ role: 'AXSecureTextField' }), { copy: 'keys' }],
    ['a secure text field by subrole', noText({ role: 'AXTextField', subrole: 'AXSecureTextField' }), { copy: 'keys' }],
  ];
  for (const [what, scene, options] of untouched) {
    desktop.load(scene);
    const before = desktop.pasteboard();
    const error = await rejection(read(options));
    assert.strictEqual(error.code, 'ERR_NO_VALID_SELECTION', what);
    assert.deepStrictEqual(desktop.pasteboard(), before, what);
    for (const op of ['pasteboardSnapshot', 'pasteboardRestore', 'AXUIElementPerformAction', 'CGEventPostToPid']) {
      assert.deepStrictEqual(ops(op), [], `${what}: ${op}`);
    }
  }
});

test("copy: 'keys' posts Command-C to the application alone where it has no Copy item", async () => {
  desktop.load(noText({ item: null }));
  const before = desktop.pasteboard();
  const reading = await answer(read({ copy: 'keys' }));
  assert.strictEqual(reading.text, 'Copied text');
  assert.strictEqual(reading.source, 'copy');
  assert.deepStrictEqual(ops('CGEventPostToPid'), [{ op: 'CGEventPostToPid', pid: PID, keys: 'cmd+c', keyCode: 8 }]);
  assert.deepStrictEqual(unmarked(desktop.pasteboard()), before.items);
  // With a Copy item, 'keys' presses it and posts nothing.
  desktop.load(noText());
  await answer(read({ copy: 'keys' }));
  assert.deepStrictEqual(ops('CGEventPostToPid'), []);
  assert.strictEqual(ops('AXUIElementPerformAction').length, 1);
});

test('copy: a Copy item that says it is disabled is pressed all the same, its copy waited for a short while only', async () => {
  // AXEnabled can be stale until the menu was opened: the item copies after all.
  desktop.load(noText({ item: menuItem({ AXEnabled: false }) }));
  const before = desktop.pasteboard();
  const reading = await answer(read({ copy: 'keys' }));
  assert.strictEqual(reading.text, 'Copied text');
  assert.deepStrictEqual(unmarked(desktop.pasteboard()), before.items);
  assert.deepStrictEqual(ops('CGEventPostToPid'), []);
  // Disabled indeed: its press is refused, nothing is put back, no key is posted, and the read does not wait.
  desktop.load(noText({ item: menuItem({ AXEnabled: false, copies: false }) }));
  let started = performance.now();
  assert.strictEqual((await rejection(read({ copy: 'keys', timeout: 2000 }))).code, 'ERR_NO_VALID_SELECTION');
  assert.ok(performance.now() - started < 100);
  assert.deepStrictEqual(desktop.pasteboard(), before);
  assert.deepStrictEqual(ops('pasteboardRestore'), []);
  assert.deepStrictEqual(ops('CGEventPostToPid'), []);
  // Taking the press yet copying nothing: given up after a short wait, not the whole timeout.
  desktop.load(noText({ item: menuItem({ AXEnabled: false }), copy: null }));
  started = performance.now();
  await rejection(read({ copy: 'menu', timeout: 2000 }));
  assert.ok(performance.now() - started < 400);
  assert.deepStrictEqual(desktop.pasteboard(), before);
});

test('copy: never where the pasteboard would be lost or the user asked; the read says why', async () => {
  const promised = { changeCount: 3, items: [{ 'public.utf8-plain-text': 'cells', 'com.example.sheet-cells': null }] };
  const cases = [
    ['a type only promised', { pasteboard: promised }, 'menu', 'pasteboard-incomplete'],
    ['a type only promised, keys', { pasteboard: promised, item: null }, 'keys', 'pasteboard-incomplete'],
    ['access that asks', { pasteboardAccess: 'ask' }, 'menu', 'pasteboard-access'],
    ['access by default, which may ask', { pasteboardAccess: 'default' }, 'menu', 'pasteboard-access'],
    ['access denied', { pasteboardAccess: 'deny' }, 'keys', 'pasteboard-access'],
    ['secure input on, keys', { secureInput: true, item: null }, 'keys', 'secure-input'],
  ];
  for (const [what, { pasteboard, item, ...scene }, copy, why] of cases) {
    desktop.load({ ...noText({ pasteboard, ...(item === null ? { item } : {}) }), ...scene });
    const before = desktop.pasteboard();
    const error = await rejection(read({ copy }));
    assert.strictEqual(error.code, 'ERR_NO_VALID_SELECTION', what);
    assert.strictEqual(error.pid, PID, what);
    assert.strictEqual(error.notCopied, why, what);
    assert.deepStrictEqual(desktop.pasteboard(), before, what);
    for (const op of ['pasteboardRestore', 'AXUIElementPerformAction', 'CGEventPostToPid', 'pasteboardString']) {
      assert.deepStrictEqual(ops(op), [], `${what}: ${op}`);
    }
  }
  // Access always allowed copies; a secure input session does not keep the menu item from being pressed.
  for (const scene of [{ pasteboardAccess: 'allow' }, { secureInput: true }]) {
    desktop.load({ ...noText(), ...scene });
    const reading = await answer(read({ copy: 'keys' }));
    assert.strictEqual(reading.text, 'Copied text', JSON.stringify(scene));
  }
  // A read that gives up for other reasons says nothing of the copy.
  desktop.load(noText({ item: menuItem({ AXEnabled: false, copies: false }) }));
  assert.strictEqual((await rejection(read({ copy: 'menu' }))).notCopied, undefined);
});

test("copy: 'keys' posts the key that types c in the keyboard layout", async () => {
  const cases = [['U.S.', 8], ['Dvorak', 34], ['Dvorak - QWERTY \u2318', 8]];
  for (const [layout, keyCode] of cases) {
    desktop.load({ ...noText({ item: null }), keyboardLayout: layout });
    const reading = await answer(read({ copy: 'keys' }));
    assert.strictEqual(reading.text, 'Copied text', layout);
    assert.deepStrictEqual(ops('CGEventPostToPid').map((call) => call.keyCode), [keyCode], layout);
  }
  // A layout without c: nothing is posted or taken off the pasteboard.
  desktop.load({ ...noText({ item: null }), keyboardLayout: 'none' });
  await rejection(read({ copy: 'keys' }));
  assert.deepStrictEqual(ops('CGEventPostToPid'), []);
  assert.deepStrictEqual(ops('pasteboardSnapshot'), []);
});

test('copy: another application in front meanwhile gives nothing, and the pasteboard is still put back', async () => {
  desktop.load(noText({ copy: { text: 'Copied text', latencyMs: 30, frontmost: 777 } }));
  const before = desktop.pasteboard();
  const error = await rejection(read({ copy: 'menu' }));
  assert.strictEqual(error.code, 'ERR_NO_VALID_SELECTION');
  assert.strictEqual(error.pid, PID);
  assert.deepStrictEqual(unmarked(desktop.pasteboard()), before.items);
});

test('copy: a Copy that never lands ends with the timeout, and nothing is put back', async () => {
  desktop.load(noText({ copy: null }));
  const before = desktop.pasteboard();
  const started = performance.now();
  const error = await rejection(read({ copy: 'menu', timeout: 300 }));
  const took = performance.now() - started;
  assert.strictEqual(error.code, 'ERR_READ_TIMEOUT');
  assert.ok(took >= 250 && took <= 400, `settled in ${took.toFixed(0)} ms`);
  assert.deepStrictEqual(desktop.pasteboard(), before);
  assert.deepStrictEqual(ops('pasteboardRestore'), []);
});

// A small seeded generator, so that a failure names the pasteboard that shows it.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const TYPES = ['public.utf8-plain-text', 'public.html', 'public.rtf', 'public.png', 'public.file-url',
  'com.apple.webarchive', 'org.chromium.web-custom-data', MARKER];

function data(next) {
  const size = next() < 0.15 ? 256 * 1024 + Math.floor(next() * 1024 * 1024) : Math.floor(next() * 200);
  if (next() < 0.3) return 'x'.repeat(size);
  let text = '';
  while (text.length < Math.min(size, 4096)) {
    const code = Math.floor(next() * 0xd7ff) + 1; // any character but NUL and the surrogates
    text += String.fromCharCode(code);
  }
  return text.repeat(Math.ceil(size / Math.max(text.length, 1))).slice(0, size);
}

function pasteboardOf(next) {
  const items = [];
  const count = 1 + Math.floor(next() * 5);
  for (let i = 0; i < count; i += 1) {
    const item = {};
    const types = 1 + Math.floor(next() * 4);
    for (let t = 0; t < types; t += 1) item[TYPES[Math.floor(next() * TYPES.length)]] = data(next);
    items.push(item);
  }
  return { changeCount: Math.floor(next() * 1e6), items };
}

test('copy: over generated pasteboards the pasteboard is the same after every read', async () => {
  const seed = Number(process.env.READ_SEED || 21);
  const next = random(seed);
  for (let round = 0; round < 40; round += 1) {
    const pasteboard = pasteboardOf(next);
    const mode = next() < 0.5 ? 'menu' : 'keys';
    const scene = noText({ pasteboard, item: next() < 0.5 ? menuItem() : null });
    desktop.load(scene);
    const what = `seed ${seed}, round ${round}, ${mode}, ${pasteboard.items.length} items`;
    const before = desktop.pasteboard();
    const hasItem = scene.applications[0].attributes.AXMenuBar.AXChildren[1].AXChildren[0].AXChildren.length > 1;
    let reading = null;
    try {
      reading = await read({ copy: mode });
    } catch (error) {
      assert.strictEqual(error.code, 'ERR_NO_VALID_SELECTION', what);
    }
    settled();
    const after = desktop.pasteboard();
    const posted = ops('CGEventPostToPid').length;
    if (hasItem || mode === 'keys') {
      assert.strictEqual(reading && reading.text, 'Copied text', what);
      assert.deepStrictEqual(unmarked(after), unmarked(before), what);
      // Each item's types in their order, the marker only added to the first.
      assert.deepStrictEqual(after.items.map(Object.keys).slice(1), before.items.map(Object.keys).slice(1), what);
      assert.ok(MARKER in after.items[0], what);
      assert.strictEqual(after.changeCount, before.changeCount + 2, what);
    } else {
      assert.deepStrictEqual(after, before, what);
    }
    assert.strictEqual(posted, mode === 'keys' && !hasItem ? 1 : 0, what);
  }
});

test('desktop: the module object itself is accepted as well', async () => {
  const main = require('frontmost-selection');
  const promise = readSelection({ desktop: main, timeout: 200 });
  assert.ok(promise instanceof Promise);
  await promise.catch(() => {});
  // Without desktop the module itself answers.
  await readSelection({ timeout: 200 }).catch(() => {});
});

test('watchSelection({ bounds: true }): each change has the bounds, and a move alone is a change', { timeout: 10000 }, async () => {
  const { watchSelection } = require('frontmost-selection/watch');
  const at = (x, text = 'Hello') => editor(selected({ AXSelectedText: text, AXBoundsForRange: { $rect: [x, 40, 50, 16] } }));
  desktop.load(at(10));
  const watcher = watchSelection({ desktop: desktop.selection, interval: 0, bounds: true });
  const seen = [];
  for await (const { selection, error } of watcher) {
    assert.strictEqual(error, null);
    seen.push([selection.text, selection.bounds && selection.bounds.x, selection.source]);
    if (seen.length === 3) break;
    // The text scrolls, then the selection grows: each time the editor posts.
    desktop.load(seen.length === 1 ? at(200) : at(200, 'Hello, world'));
    desktop.post(PID, 'AXSelectedTextChanged');
  }
  assert.deepStrictEqual(seen, [['Hello', 10, 'accessibility'], ['Hello', 200, 'accessibility'],
    ['Hello, world', 200, 'accessibility']]);
  assert.ok(!desktop.calls().some((call) => call.op === 'pasteboardSnapshot'));
  assert.throws(() => watchSelection({ desktop: desktop.selection, bounds: 'yes' }), { name: 'TypeError', message: 'bounds must be a boolean' });
  settled();
});

// Every call of a read answering otherwise, one at a time: each answer the
// operation can give in place of the scene's, and the read still settles once
// with every value released and no misuse.
test('each call of a read answering otherwise: it settles, and the desktop is clean', async () => {
  const bounded = editor(selected({ AXBoundsForRange: { $rect: [1, 2, 3, 4] } }));
  const answersOf = {
    AXUIElementCopyAttributeValue: [{ $error: -25204 }, null, 'text', { $range: 'r' }, { id: 'other', AXRole: 'AXTextField' }],
    AXUIElementCopyParameterizedAttributeValue: [{ $error: -25204 }, null, { $rect: [5, 6, 7, 8] }, 'text'],
    AXUIElementSetMessagingTimeout: [{ $error: -25202 }],
    AXUIElementPerformAction: [{ $error: -25204 }],
  };
  for (const [what, scene, options] of [['bounds', bounded, {}], ['copy', noText({ item: null }), { copy: 'keys' }], ['menu', noText(), { copy: 'menu' }]]) {
    desktop.load(scene);
    await read(options).catch(() => {});
    const calls = desktop.calls();
    for (let n = 0; n < calls.length; n += 1) {
      for (const replacement of answersOf[calls[n].op] || []) {
        desktop.load(scene);
        desktop.inject(n, replacement);
        await read({ timeout: 300, ...options }).catch((error) => assert.ok(['ERR_NO_VALID_SELECTION', 'ERR_READ_TIMEOUT'].includes(error.code), error.code));
        assert.strictEqual(desktop.liveValues(), 0, `${what}: call ${n} (${calls[n].op}) answering ${JSON.stringify(replacement)}`);
        assert.deepStrictEqual(desktop.faults(), [], `${what}: call ${n} answering ${JSON.stringify(replacement)}`);
        if (what !== 'bounds') assert.deepStrictEqual(unmarked(desktop.pasteboard()), scene.pasteboard.items, what);
      }
    }
  }
});

test('a watcher hears the Accessibility permission change, without its safety poll', { timeout: 10000 }, async () => {
  const { watchSelection } = require('frontmost-selection/watch');
  const scene = (trusted) => ({ ...editor(selected()), trusted });
  desktop.load(scene(false));
  const watcher = watchSelection({ desktop: desktop.selection, interval: 0 });
  const seen = [];
  for await (const { selection, error } of watcher) {
    seen.push(error ? error.code : selection.text);
    if (seen.length === 3) break;
    // The user grants the permission, then takes it back: nothing else changes, and no application posts.
    desktop.load(scene(seen.length === 1));
  }
  assert.deepStrictEqual(seen, ['ERR_PERMISSION_NOT_ENABLED', 'Hello', 'ERR_PERMISSION_NOT_ENABLED']);
  settled();
});

test('copy: reads at once copy one at a time, each gets its copy, and the pasteboard is put back', async () => {
  desktop.load(noText({ copy: { text: 'Copied text', latencyMs: 20 } }));
  const before = desktop.pasteboard();
  // Options of their own, so that the reads are not shared.
  const readings = await Promise.all(Array.from({ length: 4 }, (_, i) => read({ copy: 'menu', timeout: 2000 + i })));
  assert.deepStrictEqual(readings.map(({ text }) => text), Array(4).fill('Copied text'));
  settled();
  assert.deepStrictEqual(unmarked(desktop.pasteboard()), before.items);
  assert.strictEqual(desktop.pasteboard().changeCount, before.changeCount + 8);
  // Each snapshot is taken once the one before has been put back.
  const order = desktop.calls().map(({ op }) => op).filter((op) => op === 'pasteboardSnapshot' || op === 'pasteboardRestore');
  assert.deepStrictEqual(order, Array(4).fill(['pasteboardSnapshot', 'pasteboardRestore']).flat());
});
