'use strict';
// replaceSelection over the simulated desktop: the macOS path (a settable
// selection, one not settable with and without the paste, the paste by its
// keys or by the Paste menu item, a pasteboard that cannot be snapshotted, the
// front application changing, secure input), the argument checks, and the
// codes.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { replaceSelection } = require('frontmost-selection/write');
const { isSelectionError } = require('frontmost-selection/errors');
const { settled } = require('./helpers');

const PID = 501;
const MARKER = 'org.nspasteboard.TransientType';
const write = (text, options = {}) => replaceSelection(text, { desktop: desktop.selection, ...options });
const ops = (op) => desktop.calls().filter((call) => call.op === op);
const settledWrite = (promise) => promise.then((written) => written, (error) => ({ error })).finally(settled);
const KEPT = { changeCount: 7, items: [{ 'public.utf8-plain-text': 'kept', 'public.html': '<b>kept</b>' }] };
const APPLICATION = { pid: PID, name: 'Editor', bundleIdentifier: 'com.example.editor' };

// An editor in front whose focused text area holds "Say Hello there" with "Hello" selected.
function editor({ focused = {}, app = {}, ...scene } = {}) {
  return {
    trusted: true,
    frontmost: PID,
    pasteboard: KEPT,
    applications: [{
      pid: PID,
      executable: '/Applications/Editor.app/Contents/MacOS/Editor',
      bundleIdentifier: 'com.example.editor',
      paste: { latencyMs: 0 },
      attributes: {
        AXFocusedUIElement: {
          id: 'doc', AXRole: 'AXTextArea', AXValue: 'Say Hello there', AXSelectedText: 'Hello',
          settable: { AXSelectedText: true, AXValue: true }, ...focused,
        },
      },
      ...app,
    }, { pid: 600, executable: '/Applications/Other.app/Contents/MacOS/Other' }],
    ...scene,
  };
}
const notSettable = { settable: { AXSelectedText: false, AXValue: true } };
// An Edit menu with Copy and Paste; its Paste item performs the application's paste.
function editMenu(paste = {}) {
  return {
    AXMenuBar: {
      AXChildren: [{ AXTitle: 'File', AXChildren: [{ AXChildren: [{ AXTitle: 'Close', AXMenuItemCmdChar: 'W', AXMenuItemCmdModifiers: 0 }] }] }, {
        AXTitle: 'Edit',
        AXChildren: [{
          AXChildren: [
            { AXTitle: 'Copy', AXMenuItemCmdChar: 'C', AXMenuItemCmdModifiers: 0, AXEnabled: true, copies: true },
            { AXTitle: 'Paste and Match Style', AXMenuItemCmdChar: 'V', AXMenuItemCmdModifiers: 2, AXEnabled: true, pastes: true },
            { id: 'paste-item', AXTitle: 'Paste', AXMenuItemCmdChar: 'V', AXMenuItemCmdModifiers: 0, AXEnabled: true, pastes: true, ...paste },
          ],
        }],
      }],
    },
  };
}
// The editor's own attributes with its Edit menu beside them.
const withMenu = (focused, paste) => ({ attributes: { ...editor({ focused }).applications[0].attributes, ...editMenu(paste) } });
// Where each answer of `injections` goes: the call that its `pick` chooses
// among the calls of a run of `scene` with the answers before it injected.
async function positionsOf(scene, paste, injections) {
  const positions = [];
  for (const { pick } of injections) {
    desktop.load(scene);
    positions.forEach((at, i) => desktop.inject(at, injections[i].answer));
    await settledWrite(write('Bonjour', { paste }));
    const at = pick(desktop.calls());
    assert.ok(at >= 0, 'the call to replace is made');
    positions.push(at);
  }
  return positions;
}
const postedKeys = (calls) => calls.findIndex((call) => call.op === 'CGEventPostToPid');

test.afterEach(() => desktop.reset());

test('the macOS path, case by case: what is written, how, and what is left', async () => {
  const cases = [
    { name: 'a settable selection is set and read back',
      scene: editor(), result: { application: APPLICATION, method: 'accessibility', verified: true },
      keys: [] },
    { name: 'the caret (an empty selection) inserts there',
      scene: editor({ focused: { AXValue: 'Say there', AXSelectedText: '' } }),
      result: { application: APPLICATION, method: 'accessibility', verified: true }, keys: [] },
    { name: 'a set that answers success yet changes nothing is not verified',
      scene: editor({ focused: { AXValue: { $sequence: ['Say Hello there'] } } }),
      text: 'Bonjour', result: { application: APPLICATION, method: 'accessibility', verified: false }, keys: [] },
    { name: 'not settable, without paste: rejects and writes nothing',
      scene: editor({ focused: notSettable }), error: { code: 'ERR_NOT_EDITABLE', pid: PID }, keys: [] },
    { name: 'settable but refused, without paste: rejects saying the code',
      scene: editor({ focused: { writes: { AXSelectedText: -25200 } } }),
      error: { code: 'ERR_NOT_EDITABLE', pid: PID, message: /refused the text \(-25200\)/ }, keys: [] },
    { name: 'not settable, with paste: pasted with the layout\'s V, the pasteboard put back',
      scene: editor({ focused: notSettable }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [9] },
    { name: 'on Dvorak the paste key is the one that types v',
      scene: editor({ focused: notSettable, keyboardLayout: 'Dvorak' }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [47] },
    { name: 'an application that ignores the paste: not verified, the pasteboard put back',
      scene: editor({ focused: notSettable, app: { paste: null } }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: false }, keys: [9] },
    { name: 'a pasteboard with promised data is never snapshotted, so nothing is pasted',
      scene: editor({ focused: notSettable, pasteboard: { changeCount: 3, items: [{ 'public.utf8-plain-text': null }] } }),
      paste: true, error: { code: 'ERR_NOT_PASTED', notPasted: 'pasteboard-incomplete' }, keys: [],
      pasteboard: { changeCount: 3, items: [{ 'public.utf8-plain-text': null }] } },
    { name: 'a pasteboard that would ask the user is not touched',
      scene: editor({ focused: notSettable, pasteboardAccess: 'ask' }), paste: true,
      error: { code: 'ERR_NOT_PASTED', notPasted: 'pasteboard-access' }, keys: [] },
    { name: 'secure input on: no keys are posted',
      scene: editor({ focused: notSettable, secureInput: true }), paste: true,
      error: { code: 'ERR_NOT_PASTED', notPasted: 'secure-input' }, keys: [] },
    { name: 'a password field is never written, paste or not',
      scene: editor({ focused: { AXRole: 'AXSecureTextField' } }), paste: true,
      error: { code: 'ERR_PASSWORD_FIELD', pid: PID }, keys: [] },
    { name: 'a static text is not editable, paste or not',
      scene: editor({ focused: { AXRole: 'AXStaticText', settable: { AXSelectedText: false, AXValue: false } } }), paste: true,
      error: { code: 'ERR_NOT_EDITABLE' }, keys: [] },
    { name: 'nothing focused',
      scene: editor({ app: { attributes: { AXFocusedUIElement: null } } }), error: { code: 'ERR_NOTHING_FOCUSED', pid: PID }, keys: [] },
    { name: 'the front application changes as it takes the paste: the pasteboard is still put back',
      scene: editor({ focused: notSettable, app: { paste: { latencyMs: 0, frontmost: 600 } } }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [9] },
    { name: 'a key that takes: the Paste menu item is left alone',
      scene: editor({ focused: notSettable, app: withMenu(notSettable) }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [9] },
    { name: 'no key types v: the Paste menu item (Command-V, no other modifier) is pressed instead',
      scene: editor({ keyboardLayout: 'none', app: withMenu(notSettable) }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [], presses: ['paste-item'] },
    { name: 'a key the application does not take: its Paste menu item is pressed after it',
      scene: editor({ app: { ...withMenu(notSettable), paste: { latencyMs: 0, keys: false } } }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [9], presses: ['paste-item'] },
    { name: 'keys that cannot be posted: the Paste menu item is pressed',
      scene: editor({ app: withMenu(notSettable) }), paste: true,
      inject: [{ pick: postedKeys, answer: false }],
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [9], presses: ['paste-item'] },
    { name: 'an item that says it is disabled, which pastes all the same',
      scene: editor({ keyboardLayout: 'none', app: withMenu(notSettable, { AXEnabled: false }) }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [], presses: ['paste-item'] },
    { name: 'no key, and a disabled Paste item that refuses: not pasted, the pasteboard put back',
      scene: editor({ keyboardLayout: 'none', app: withMenu(notSettable, { AXEnabled: false, pastes: false }) }), paste: true,
      error: { code: 'ERR_NOT_PASTED', notPasted: 'paste-disabled', message: /Paste menu item is disabled/ }, keys: [],
      presses: ['paste-item'] },
    { name: 'no key and no Paste item: not pasted, and the pasteboard never written',
      scene: editor({ focused: notSettable, keyboardLayout: 'none' }), paste: true,
      error: { code: 'ERR_NOT_PASTED', notPasted: 'no-paste-key' }, keys: [], written: 0 },
    { name: 'an element without a value to watch: the key alone, never also the item (it may have pasted)',
      scene: editor({ app: { ...withMenu({ ...notSettable, AXValue: undefined }), paste: { latencyMs: 0, keys: false } } }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: false }, keys: [9] },
    { name: 'a key taken slowly, after the menu item was pressed: pasted once, by the key',
      scene: editor({ app: { ...withMenu(notSettable, { pastes: false, AXEnabled: true }), paste: { latencyMs: 800 } } }), paste: true,
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [9], presses: ['paste-item'] },
    { name: 'the application leaves the front between the keys and the press: nothing pressed, the pasteboard put back',
      scene: editor({ app: withMenu(notSettable) }), paste: true,
      inject: [{ pick: postedKeys, answer: false }, {
        pick: (calls) => calls.slice(0, calls.findIndex((call) => call.op === 'AXUIElementPerformAction'))
          .findLastIndex((call) => call.op === 'frontmostApplication'),
        answer: 600,
      }],
      error: { code: 'ERR_FRONT_CHANGED', pid: PID, message: /pasteboard was put back/ }, keys: [9] },
    { name: 'a paste that changes nothing seen (the text is the selection): the key alone, and time to take it',
      scene: editor({ app: { ...withMenu(notSettable), paste: { latencyMs: 60 } } }), paste: true, text: 'Hello',
      result: { application: APPLICATION, method: 'paste', verified: true }, keys: [9], landed: 1 },
    { name: 'nothing in front', scene: { trusted: true, pasteboard: KEPT }, error: { code: 'ERR_NO_FRONT_PROCESS' }, keys: [] },
    { name: 'not trusted', scene: { ...editor(), trusted: false }, error: { code: 'ERR_PERMISSION_NOT_ENABLED' }, keys: [] },
  ];
  for (const { name, scene, text = 'Bonjour', paste = false, inject, result, error, keys, presses = [], written, landed: landings, pasteboard = KEPT } of cases) {
    const positions = inject ? await positionsOf(scene, paste, inject) : [];
    desktop.load(scene);
    positions.forEach((at, i) => desktop.inject(at, inject[i].answer));
    const outcome = await settledWrite(write(text, { paste }));
    if (result) {
      assert.deepStrictEqual(outcome, result, name);
    } else {
      assert.ok(outcome.error, `${name}: rejects`);
      assert.ok(isSelectionError(outcome.error), `${name}: ${outcome.error.message}`);
      const { message, ...fields } = error;
      for (const [key, expected] of Object.entries(fields)) assert.strictEqual(outcome.error[key], expected, `${name}: ${key}`);
      if (message) assert.match(outcome.error.message, message, name);
      if ('pid' in outcome.error) assert.match(outcome.error.message, /, pid:\d+: [a-z]/, `${name}: the message says what to do`);
    }
    assert.deepStrictEqual(ops('CGEventPostToPid').map((call) => call.keyCode), keys, `${name}: keys`);
    assert.ok(ops('CGEventPostToPid').every((call) => call.pid === PID && call.keys === 'cmd+v'), `${name}: keys to the editor alone`);
    // The pasteboard is as it was, but for the marker on its first item where it was put back.
    const now = desktop.pasteboard();
    const restored = ops('pasteboardRestore').length;
    assert.strictEqual(restored, ops('pasteboardWrite').length, `${name}: every paste put back`);
    assert.deepStrictEqual(now.items.map((item) => Object.fromEntries(Object.entries(item).filter(([type]) => type !== MARKER))),
      pasteboard.items, `${name}: pasteboard`);
    if (restored) assert.ok(ops('pasteboardWrite').every((call) => call.marker === MARKER), `${name}: the pasted text is transient`);
    const sets = ops('AXUIElementSetAttributeValue').filter((call) => typeof call.value === 'string');
    assert.ok(sets.every((call) => call.element === 'doc' && call.value === text), `${name}: only the focused element written`);
    assert.deepStrictEqual(ops('AXUIElementPerformAction').map((call) => [call.element, call.action]),
      presses.map((element) => [element, 'AXPress']), `${name}: menu items pressed`);
    if (written !== undefined) assert.strictEqual(ops('pasteboardWrite').length, written, `${name}: pasteboard writes`);
    // Taken once at most, and before the pasteboard was put back.
    const calls = desktop.calls();
    const landed = calls.map((call) => call.op).indexOf('paste');
    assert.ok(ops('paste').length <= 1, `${name}: pasted once at most`);
    if (landings !== undefined) assert.strictEqual(ops('paste').length, landings, `${name}: pastes taken`);
    if (landed >= 0) {
      assert.deepStrictEqual(calls[landed], { op: 'paste', pid: PID, element: 'doc', text }, `${name}: the text pasted`);
      assert.ok(landed < calls.map((call) => call.op).indexOf('pasteboardRestore'), `${name}: taken before it was put back`);
    }
  }
});

test('every write is recorded: the text set, the text pasted', async () => {
  desktop.load(editor());
  await settledWrite(write('Grüße 👋'));
  assert.deepStrictEqual(ops('AXUIElementSetAttributeValue').filter((call) => typeof call.value === 'string'),
    [{ op: 'AXUIElementSetAttributeValue', element: 'doc', attribute: 'AXSelectedText', value: 'Grüße 👋', result: 0 }]);
  desktop.clearCalls();
  assert.strictEqual((await settledWrite(desktop.selection.getSelection())).text, '', 'the caret after the text');

  desktop.load(editor({ focused: notSettable }));
  assert.deepStrictEqual(await settledWrite(write('a\nb', { paste: true })), { application: APPLICATION, method: 'paste', verified: true });
  assert.deepStrictEqual(ops('paste'), [{ op: 'paste', pid: PID, element: 'doc', text: 'a\nb' }]);
  assert.deepStrictEqual(ops('pasteboardWrite'), [{ op: 'pasteboardWrite', text: 'a\nb', marker: MARKER }]);
});

test('the front application changing before the write: nothing is written', async () => {
  desktop.load(editor());
  await settledWrite(write('x'));
  // The position of the check just before the set, from a first run.
  const calls = desktop.calls();
  const set = calls.findIndex((call) => call.op === 'AXUIElementSetAttributeValue' && call.attribute === 'AXSelectedText');
  const check = calls.slice(0, set).map((call) => call.op).lastIndexOf('frontmostApplication');
  for (const paste of [false, true]) {
    desktop.load(paste ? editor({ focused: notSettable }) : editor());
    let position = check;
    if (paste) {
      await settledWrite(write('x', { paste }));
      const all = desktop.calls();
      position = all.slice(0, all.findIndex((call) => call.op === 'pasteboardWrite')).map((call) => call.op).lastIndexOf('frontmostApplication');
      desktop.load(editor({ focused: notSettable }));
    }
    desktop.inject(position, 600);
    const outcome = await settledWrite(write('x', { paste }));
    assert.strictEqual(outcome.error && outcome.error.code, 'ERR_FRONT_CHANGED', `paste ${paste}`);
    assert.deepStrictEqual(ops('AXUIElementSetAttributeValue').filter((call) => typeof call.value === 'string'), []);
    assert.deepStrictEqual(ops('CGEventPostToPid'), []);
    assert.deepStrictEqual(desktop.pasteboard(), KEPT);
  }
});

test('an application that does not answer: the write settles by its timeout', async () => {
  desktop.load(editor({ app: { attributes: { AXFocusedUIElement: { $hang: true, $then: null } } } }));
  const started = Date.now();
  const outcome = await settledWrite(write('x', { timeout: 100 }));
  assert.strictEqual(outcome.error.code, 'ERR_WRITE_TIMEOUT');
  assert.ok(Date.now() - started < 1000);
});

test('wrong arguments and unknown options throw a TypeError before anything is asked', () => {
  desktop.load(editor());
  const wrong = [
    [[42], /text must be a string/],
    [[undefined], /text must be a string/],
    [['x', null], /options must be an object/],
    [['x', { timeout: 0 }], /timeout/],
    [['x', { timeout: '5' }], /timeout/],
    [['x', { paste: 'yes' }], /paste must be a boolean/],
    [['x', { past: true }], /unknown option "past" \(did you mean "paste"\?\)/],
    [['x', { copy: 'keys' }], /unknown option "copy"/],
    [['x', { desktop: {} }], /desktop must be/],
  ];
  for (const [args, message] of wrong) {
    assert.throws(() => replaceSelection(...args), (error) => error instanceof TypeError && message.test(error.message), String(args));
  }
  assert.deepStrictEqual(desktop.calls(), []);
});

test('the ES module gives the same function', async () => {
  const esm = await import('frontmost-selection/write');
  assert.strictEqual(esm.replaceSelection, replaceSelection);
  assert.strictEqual(esm.default.replaceSelection, replaceSelection);
});

test('the watcher marks the change that the module\'s own write made', async () => {
  const { watchSelection } = require('frontmost-selection/watch');
  // Past the writes of the tests before, which would count as just made.
  await new Promise((resolve) => setTimeout(resolve, 600));
  desktop.load(editor());
  const watcher = watchSelection({ desktop: desktop.selection, interval: 20 });
  const changes = watcher[Symbol.asyncIterator]();
  try {
    const first = (await changes.next()).value;
    assert.strictEqual(first.selection.text, 'Hello');
    assert.strictEqual(first.own, undefined, 'the user\'s selection is not the module\'s');
    await write('Bonjour');
    const after = (await changes.next()).value;
    assert.strictEqual(after.selection.text, '');
    assert.strictEqual(after.own, true);
  } finally {
    watcher.close();
  }
});

// Every platform call of a write, on a scene of each path, rerun with its
// answer replaced by each fault form: the write still resolves or rejects
// with one of its codes, leaves no value live and no misuse, pastes only what
// it puts back, and posts keys to the editor alone.
test('a fault at any call of a write ends in one of its outcomes, the desktop left clean', async () => {
  const reads = [
    { $error: -25204 }, { $error: -25204, $leaves: 'left' }, null, 'a string', { id: 'injected', AXRole: 'AXTextArea' }, [null],
  ];
  const FORMS = {
    AXUIElementCopyAttributeValue: reads,
    AXUIElementCopyParameterizedAttributeValue: reads,
    AXUIElementSetAttributeValue: [{ $error: -25204 }, { $error: 0 }],
    AXUIElementPerformAction: [{ $error: -25204 }, { $error: 0 }],
    CGEventPostToPid: [false],
    frontmostApplication: [null, 4242, 600],
    AXUIElementCreateApplication: [null],
    AXIsProcessTrustedWithOptions: [false],
  };
  const scenes = [[editor(), false], [editor({ focused: notSettable }), true], [editor({ focused: { writes: { AXSelectedText: -25200 } } }), true],
    [editor({ keyboardLayout: 'none', app: withMenu(notSettable) }), true]];
  for (const [scene, paste] of scenes) {
    desktop.load(scene);
    await settledWrite(write('Bonjour', { paste }));
    const reference = desktop.calls();
    for (let n = 0; n < reference.length; n++) {
      for (const answer of FORMS[reference[n].op] || []) {
        desktop.load(scene);
        desktop.inject(n, answer);
        const what = `call ${n} (${reference[n].op} ${reference[n].attribute || ''}) answering ${JSON.stringify(answer)}, paste ${paste}`;
        let outcome;
        try {
          outcome = await write('Bonjour', { paste });
          assert.ok(['accessibility', 'paste'].includes(outcome.method) && typeof outcome.verified === 'boolean', what);
        } catch (error) {
          assert.ok(isSelectionError(error), `${what}: ${error && error.message}`);
        }
        assert.strictEqual(desktop.liveValues(), 0, what);
        assert.deepStrictEqual(desktop.faults(), [], what);
        assert.strictEqual(ops('pasteboardRestore').length, ops('pasteboardWrite').length, `${what}: every paste put back`);
        assert.ok(ops('CGEventPostToPid').every((call) => call.pid === PID), `${what}: keys to the editor alone`);
      }
    }
  }
});

test('two writes at once are two writes: none shares the other\'s', async () => {
  desktop.load(editor());
  const both = await Promise.all([write('one'), write('two')]);
  assert.deepStrictEqual(both.map(({ method }) => method), ['accessibility', 'accessibility']);
  // Each its own, in whichever order the worker threads ran them.
  assert.deepStrictEqual(ops('AXUIElementSetAttributeValue').filter((call) => typeof call.value === 'string').map((call) => call.value)
    .sort(), ['one', 'two']);
  settled();
});
