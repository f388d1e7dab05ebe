'use strict';
// The control of the simulated desktop: loading and checking scenes, reset,
// the call log, and reads held by a $hang answer.
const test = require('node:test');
const assert = require('node:assert');
const {
  desktop, selection, answer, rejection, settled, waitFor, exactlyOnce, callsOf, editorScene, EDITOR_PID,
} = require('./helpers');

// A scene as a test name, with the values JSON has no form for spelled out.
const label = (scene) => JSON.stringify(scene, (key, value) => {
  if (typeof value === 'bigint') return `${value}n`;
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value);
  return value;
});

// Every call answers what the empty desktop answers.
async function assertEmptyDesktop() {
  assert.strictEqual(await answer(selection.getFrontProcessID()), 0);
  assert.strictEqual(await answer(selection.checkAccessibilityPermissions(false)), false);
  assert.strictEqual(await answer(selection.checkInputMonitoringPermissions()), 'not determined');
  assert.deepStrictEqual(desktop.calls(), [
    { op: 'frontmostApplication', pid: null },
    { op: 'AXIsProcessTrustedWithOptions', prompt: false, trusted: false },
    { op: 'IOHIDCheckAccess', type: 1, result: 2 }, // system "14.0" has the HID calls
  ]);
}

test('a malformed scene throws a TypeError naming the field and changes nothing', async (t) => {
  const cases = [
    { scene: { applications: [{ pid: 1.5 }] }, message: 'applications[0].pid must be an integer' },
    { scene: { applications: [{ pid: 1 }, { pid: '2' }] }, names: 'applications[1].pid' },
    { scene: { applications: [{ pid: 2 ** 31 }] }, names: 'applications[0].pid' },
    { scene: { applications: [{ executable: '/bin/x' }] }, names: 'applications[0].pid' },
    { scene: { applications: [{ pid: 1, executable: 5 }] }, names: 'applications[0].executable' },
    { scene: { applications: [{ pid: 1, running: 'no' }] }, names: 'applications[0].running' },
    { scene: { applications: {} }, names: 'applications' },
    { scene: { trusted: 'yes' }, names: 'trusted' },
    { scene: { frontmost: '501' }, names: 'frontmost' },
    { scene: { inputMonitoring: 0.5 }, names: 'inputMonitoring' },
    { scene: { system: 14 }, names: 'system' },
    // Values JSON has no form for must not turn into another, valid scene.
    { scene: { frontmost: NaN }, names: 'frontmost' },
    { scene: { applications: [{ pid: 1, executable: NaN }] }, names: 'applications[0].executable' },
    { scene: { frontmost: 501n }, names: 'frontmost' },
    { scene: null, names: 'scene' },
    { scene: [], names: 'scene' },
    {
      scene: { applications: [{ pid: 1, attributes: { AXFocusedUIElement: { $error: 'x' } } }] },
      names: 'applications[0].attributes.AXFocusedUIElement',
    },
  ];
  for (const { scene, message, names } of cases) {
    await t.test(label(scene), async () => {
      desktop.load(editorScene());
      assert.strictEqual(await answer(selection.getFrontProcessID()), EDITOR_PID);
      const before = desktop.calls();

      assert.throws(() => desktop.load(scene), (error) => {
        assert.strictEqual(error.constructor, TypeError);
        if (message) assert.strictEqual(error.message, message);
        else assert.ok(error.message.includes(names), `"${error.message}" names ${names}`);
        return true;
      });

      assert.deepStrictEqual(desktop.calls(), before, 'the call log is kept');
      desktop.clearCalls();
      assert.deepStrictEqual((await answer(selection.getSelection())).application,
        { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: 'com.example.editor' },
        'the earlier scene still answers');
    });
  }
});

test('reset() and an empty scene both give the empty desktop', async () => {
  desktop.load(editorScene({ scene: { inputMonitoring: 0 } }));
  await answer(selection.getSelection());
  desktop.reset();
  assert.deepStrictEqual(desktop.calls(), [], 'reset clears the call log');
  settled();
  await assertEmptyDesktop();

  desktop.load(editorScene());
  await answer(selection.getFrontProcessID());
  desktop.load({});
  assert.deepStrictEqual(desktop.calls(), [], 'load clears the call log');
  await assertEmptyDesktop();
});

test('clearCalls() empties the call log and nothing else', async () => {
  desktop.load(editorScene());
  await answer(selection.getFrontProcessID());
  assert.strictEqual(desktop.calls().length, 1);
  desktop.clearCalls();
  assert.deepStrictEqual(desktop.calls(), []);
  assert.strictEqual(await answer(selection.getFrontProcessID()), EDITOR_PID);
  assert.deepStrictEqual(desktop.calls(), [{ op: 'frontmostApplication', pid: EDITOR_PID }]);
});

test('a $hang read holds getSelection until unblock(), while other calls go on', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $hang: true, $then: 'Held' } } }));
  const tracker = exactlyOnce();
  const pending = tracker.track(selection.getSelection());
  try {
    await waitFor(() => desktop.blocked() === 1, 'the read to block');
    assert.strictEqual(tracker.pending(), 1, 'getSelection is pending');
    assert.strictEqual(desktop.calls().filter((r) => r.attribute === 'AXSelectedText').length, 0,
      'a held read is recorded only once it returns');

    // The held read occupies one worker; the module still answers other calls.
    assert.strictEqual(await selection.getFrontProcessID(), EDITOR_PID);
    assert.strictEqual(desktop.blocked(), 1);
    assert.strictEqual(tracker.pending(), 1, 'getSelection is still pending');
  } finally {
    desktop.unblock();
  }
  const [outcome] = await tracker.all();
  assert.strictEqual(outcome.status, 'fulfilled');
  assert.strictEqual(outcome.value.text, 'Held');
  assert.strictEqual((await pending).application.pid, EDITOR_PID);
  assert.strictEqual(desktop.blocked(), 0);
  settled();
  assert.deepStrictEqual(callsOf('AXUIElementCopyAttributeValue').filter((r) => r.attribute === 'AXSelectedText'),
    [{ op: 'AXUIElementCopyAttributeValue', element: 'doc', attribute: 'AXSelectedText', result: 0 }]);
});

test('load() while a read is held: the held call still settles, and the new scene starts clean', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $hang: true, $then: 'Held' } } }));
  const tracker = exactlyOnce();
  tracker.track(selection.getSelection());
  try {
    await waitFor(() => desktop.blocked() === 1, 'the read to block');
    desktop.load(editorScene({ focused: { AXSelectedText: 'Fresh' } }));
    assert.strictEqual(desktop.liveValues(), 0, 'the new scene starts at 0');
  } finally {
    desktop.unblock();
  }
  const [outcome] = await tracker.all();
  assert.strictEqual(outcome.status, 'fulfilled');
  assert.strictEqual(outcome.value.text, 'Held', 'the held read answers from the scene it started on');
  settled(); // values of the old scene released after the load are no fault
  assert.strictEqual((await answer(selection.getSelection())).text, 'Fresh');
});

test('a scene is read as plain data: the desktop loads it as it loads its JSON form', async (t) => {
  const holes = [, { id: 'second', AXRole: 'AXButton' }, undefined, 'text']; // eslint-disable-line no-sparse-arrays
  const cases = {
    'members that are undefined are absent': editorScene({
      scene: { system: undefined, inputMonitoring: undefined },
      app: { bundleIdentifier: undefined, latencyMs: undefined },
      focused: { id: undefined, AXRole: undefined },
    }),
    'holes and undefined entries of an array are null': editorScene({ focused: { AXChildren: holes } }),
    'keys in their own order, integer-like keys first': editorScene({
      focused: { AXSelectedText: 'x', 2: 'two', AXRole: 'AXTextField', 1: 'one' },
    }),
    'inherited keys are not read': editorScene({ focused: Object.create({ AXSelectedText: 'inherited' }) }),
  };
  for (const [name, scene] of Object.entries(cases)) {
    await t.test(name, async () => {
      const outcome = async (s) => {
        desktop.load(s);
        const result = await selection.getSelection().then((value) => value, (error) => error.message);
        settled();
        return { result, calls: desktop.calls() };
      };
      assert.deepStrictEqual(await outcome(scene), await outcome(JSON.parse(JSON.stringify(scene))));
    });
  }
});

test('other objects are read by their own enumerable keys, and getters run once', async () => {
  // A Date has no own keys: it is an element with nothing to read, not a string.
  desktop.load(editorScene({ focused: { AXSelectedText: new Date(0) } }));
  assert.strictEqual((await rejection(selection.getSelection())).message, `no valid selection, pid:${EDITOR_PID}`);
  let reads = 0;
  const focused = { id: 'doc', AXRole: 'AXTextArea', get AXSelectedText() { reads += 1; return 'got'; } };
  desktop.load(editorScene({ focused }));
  assert.strictEqual(reads, 1);
  assert.strictEqual((await answer(selection.getSelection())).text, 'got');
  const failing = { get AXSelectedText() { throw new RangeError('from the getter'); } };
  assert.throws(() => desktop.load(editorScene({ focused: failing })), { name: 'RangeError', message: 'from the getter' });
});

test('values a scene cannot hold are refused by their path, before anything is loaded', async (t) => {
  const inFocus = (value) => editorScene({ focused: { AXChildren: [{ id: 'a' }, value] } });
  const at = 'applications[0].attributes.AXFocusedUIElement.AXChildren[1]';
  const cases = [
    [inFocus(NaN), `${at} must be a finite number`],
    [inFocus(-Infinity), `${at} must be a finite number`],
    [inFocus(2n), `${at} must be a JSON value`],
    [inFocus(() => {}), `${at} must be a JSON value`],
    [inFocus(Symbol('s')), `${at} must be a JSON value`],
    [[1, Symbol('s')], 'scene[1] must be a JSON value'],
    [NaN, 'scene must be a finite number'],
    [undefined, 'scene must be an object'],
  ];
  for (const [scene, message] of cases) {
    await t.test(message, () => {
      desktop.load(editorScene());
      assert.throws(() => desktop.load(scene), (error) => error.constructor === TypeError && error.message === message);
      assert.throws(() => desktop.load(), { name: 'TypeError', message: 'scene must be an object' });
    });
  }
  const cyclic = { id: 'loop' };
  cyclic.AXChildren = [cyclic];
  assert.throws(() => desktop.load(editorScene({ focused: cyclic })), {
    name: 'TypeError', message: /^applications\[0\]\.attributes\.AXFocusedUIElement(\.AXChildren\[0\])+\.AXChildren is nested deeper than 512$/,
  });
});

test('call records are script objects that keep every string whole, lone surrogates included', async () => {
  desktop.load(editorScene({
    focused: {
      id: 'd\ud800oc',
      AXSelectedText: { $error: -25212 },
      AXSelectedTextMarkerRange: 'r\udc00', // a string where a range is expected, passed on as it is
      AXStringForTextMarkerRange: 'text',
    },
  }));
  await answer(selection.getSelection());
  const records = desktop.calls();
  assert.deepStrictEqual(records.filter((record) => record.element === 'd\ud800oc' && record.attribute !== 'AXChildren'
    && record.attribute !== 'AXRole'), [
    { op: 'AXUIElementCopyAttributeValue', element: 'd\ud800oc', attribute: 'AXSelectedText', result: -25212 },
    { op: 'AXUIElementCopyAttributeValue', element: 'd\ud800oc', attribute: 'AXSelectedTextMarkerRange', result: 0 },
    {
      op: 'AXUIElementCopyParameterizedAttributeValue',
      element: 'd\ud800oc',
      attribute: 'AXStringForTextMarkerRange',
      parameter: 'r\udc00',
      result: 0,
    },
  ]);
  for (const record of records) assert.strictEqual(Object.getPrototypeOf(record), Object.prototype);
  assert.notStrictEqual(desktop.calls()[0], records[0], 'every call of calls() gives fresh objects');
});
