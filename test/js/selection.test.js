'use strict';
// getSelection and hasTextSelected: the selection object script receives,
// the messages it is rejected with, and the platform calls behind them.
const test = require('node:test');
const assert = require('node:assert');
const {
  desktop, selection, answer, rejection, settled, exactlyOnce, callsOf, ops, editorScene, EDITOR_PID, waitFor,
} = require('./helpers');

const { getSelection, hasTextSelected } = selection;

const NO_VALID_SELECTION = `no valid selection, pid:${EDITOR_PID}`;

const front = (pid) => ({ op: 'frontmostApplication', pid });
const trust = (trusted) => ({ op: 'AXIsProcessTrustedWithOptions', prompt: false, trusted });
const lookup = (pid, found = true) => ({ op: 'runningApplicationWithProcessIdentifier', pid, found });
const read = (element, attribute, result = 0) => ({ op: 'AXUIElementCopyAttributeValue', element, attribute, result });
const attributeReads = (attribute) => callsOf('AXUIElementCopyAttributeValue').filter((r) => r.attribute === attribute);

// One discovery pass of the focused element of a running application with a bundle identifier.
const pass = (pid, focused) => [
  { op: 'AXUIElementCreateApplication', pid, element: `app:${pid}` },
  lookup(pid),
  { op: 'bundleIdentifier', pid },
  read(`app:${pid}`, 'AXFocusedUIElement'),
];
// Two passes with the walk of a leaf between them.
const discovery = (pid, focused) => [
  ...pass(pid, focused),
  read(focused, 'AXChildren', -25205),
  ...pass(pid, focused),
];

test('a full selection: text, editability and the application, keys in order', async () => {
  desktop.load(editorScene());
  const result = await answer(getSelection());
  assert.deepStrictEqual(result, {
    text: 'Hello',
    editable: true,
    application: { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: 'com.example.editor' },
  });
  assert.deepStrictEqual(Object.keys(result), ['text', 'editable', 'application']);
  assert.deepStrictEqual(Object.keys(result.application), ['pid', 'name', 'bundleIdentifier']);
  assert.strictEqual(typeof result.application.pid, 'number');

  assert.deepStrictEqual(desktop.calls(), [
    front(EDITOR_PID),
    trust(true),
    ...discovery(EDITOR_PID, 'doc'),
    read('doc', 'AXSelectedText'),
    ...discovery(EDITOR_PID, 'doc'),
    read('doc', 'AXRole'),
    lookup(EDITOR_PID),
    { op: 'executableURL', pid: EDITOR_PID },
    lookup(EDITOR_PID),
    { op: 'bundleIdentifier', pid: EDITOR_PID },
  ]);
});

test('application keys the platform has no value for are left out', async (t) => {
  const cases = [
    { name: 'no bundle identifier', app: { bundleIdentifier: null }, expected: { pid: EDITOR_PID, name: 'Editor' } },
    { name: 'no executable', app: { executable: null }, expected: { pid: EDITOR_PID, bundleIdentifier: 'com.example.editor' } },
    { name: 'quit before the name lookup (running: false)', app: { running: false }, expected: { pid: EDITOR_PID } },
    { name: 'an empty bundle identifier is kept', app: { bundleIdentifier: '' }, expected: { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: '' } },
    {
      name: 'a name with characters outside ASCII and a NUL',
      app: { executable: '/Applications/Éditeur.app/Contents/MacOS/Éd-\u{1F600}-Ed\u0000itor' },
      expected: { pid: EDITOR_PID, name: 'Éd-\u{1F600}-Ed\u0000itor', bundleIdentifier: 'com.example.editor' },
    },
  ];
  for (const { name, app, expected } of cases) {
    await t.test(name, async () => {
      desktop.load(editorScene({ app }));
      const result = await answer(getSelection());
      assert.deepStrictEqual(result, { text: 'Hello', editable: true, application: expected });
      assert.deepStrictEqual(Object.keys(result.application), Object.keys(expected), 'key order');
      for (const key of ['name', 'bundleIdentifier']) {
        assert.strictEqual(key in result.application, key in expected, `"${key}" present`);
      }
    });
  }
});

test('pid reaches script as a number, over the whole 32-bit range', async (t) => {
  for (const pid of [1, 2147483647, -2147483648]) {
    await t.test(String(pid), async () => {
      const scene = editorScene({ app: { pid } });
      scene.frontmost = pid;
      desktop.load(scene);
      const result = await answer(getSelection());
      assert.strictEqual(result.application.pid, pid);
    });
  }
});

test('the selected text reaches script whole', async (t) => {
  const cases = [
    { name: 'empty', text: '', expected: '' },
    { name: 'outside ASCII', text: 'é ü ß € 漢字 \u{1F600}', expected: 'é ü ß € 漢字 \u{1F600}' },
    { name: 'a NUL inside', text: 'before\u0000after', expected: 'before\u0000after' },
    { name: 'a NUL last', text: 'Ed\u0000', expected: 'Ed\u0000' },
  ];
  for (const { name, text, expected } of cases) {
    await t.test(name, async () => {
      desktop.load(editorScene({ focused: { AXSelectedText: text } }));
      const result = await answer(getSelection());
      assert.strictEqual(result.text, expected);
      assert.strictEqual(result.editable, true);
      assert.deepStrictEqual(result.application,
        { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: 'com.example.editor' });
      assert.strictEqual(attributeReads('AXSelectedTextMarkerRange').length, 0,
        'the text-marker route is not taken after a successful read');
      assert.deepStrictEqual(callsOf('CFStringGetCharacters'), [], 'a string with a UTF-8 form is copied as UTF-8');
    });
  }
});

test('a string without a UTF-8 form is read by its UTF-16 units, each lone surrogate as U+FFFD', async (t) => {
  const units = (length, times = 1) => Array(times).fill({ op: 'CFStringGetCharacters', length });
  const application = { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: 'com.example.editor' };
  const cases = [
    {
      name: 'the selected text',
      scene: editorScene({ focused: { AXSelectedText: 'a\ud800b' } }),
      expected: { text: 'a\ufffdb', editable: true, application },
      reads: units(3),
    },
    {
      name: 'the text of a text-marker range, half an emoji at its end',
      scene: editorScene({
        focused: { AXSelectedText: { $error: -25205 }, AXSelectedTextMarkerRange: { $range: 'r' }, AXStringForTextMarkerRange: '\u{1F600}\ud83d' },
      }),
      expected: { text: '\u{1F600}\ufffd', editable: true, application },
      reads: units(3),
    },
    {
      name: 'the executable name',
      scene: editorScene({ app: { executable: '/Applications/Ed.app/Contents/MacOS/Ed\udc00it' } }),
      expected: { text: 'Hello', editable: true, application: { ...application, name: 'Ed\ufffdit' } },
      reads: units(5),
    },
    {
      // Read by each of the four discovery passes and once for the answer.
      name: 'the bundle identifier, a pair the wrong way round',
      scene: editorScene({ app: { bundleIdentifier: '\udc00\ud800' } }),
      expected: { text: 'Hello', editable: true, application: { ...application, bundleIdentifier: '\ufffd\ufffd' } },
      reads: units(2, 5),
    },
  ];
  for (const { name, scene, expected, reads } of cases) {
    await t.test(name, async () => {
      desktop.load(scene);
      assert.deepStrictEqual(await answer(getSelection()), expected);
      assert.deepStrictEqual(callsOf('CFStringGetCharacters'), reads);
    });
  }
  await t.test('the front application name', async () => {
    desktop.load({ frontmost: 501, applications: [{ pid: 501, executable: '/bin/\ud800' }] });
    assert.strictEqual(await answer(selection.getFrontApplicationName()), '\ufffd');
    assert.deepStrictEqual(desktop.calls(), [
      front(501), lookup(501), { op: 'executableURL', pid: 501 }, ...units(1),
    ]);
  });
});

test('text that only a text-marker range gives', async (t) => {
  const unreadable = { AXSelectedText: { $error: -25212 }, AXSelectedTextMarkerRange: { $range: 'sel' } };
  await t.test('is read through the range', async () => {
    desktop.load(editorScene({ focused: { ...unreadable, AXStringForTextMarkerRange: 'Via ränge' } }));
    assert.strictEqual((await answer(getSelection())).text, 'Via ränge');
    assert.deepStrictEqual(callsOf('AXUIElementCopyParameterizedAttributeValue'), [{
      op: 'AXUIElementCopyParameterizedAttributeValue',
      element: 'doc',
      attribute: 'AXStringForTextMarkerRange',
      parameter: 'sel',
      result: 0,
    }]);
  });
  const failing = {
    'the range string cannot be read': { ...unreadable, AXStringForTextMarkerRange: { $error: -25212 } },
    'no range either': { AXSelectedText: { $error: -25212 }, AXSelectedTextMarkerRange: { $error: -25205 } },
    'a failed read that still leaves a value': { AXSelectedText: { $error: -25212, $leaves: 'stale' } },
  };
  for (const [name, focused] of Object.entries(failing)) {
    await t.test(name, async () => {
      desktop.load(editorScene({ focused }));
      assert.strictEqual((await rejection(getSelection())).message, NO_VALID_SELECTION);
      assert.strictEqual(attributeReads('AXRole').length, 0);
    });
  }
});

test('browsers get manual accessibility switched on before the focus is read', async (t) => {
  const cases = [
    {
      name: 'Chrome, asleep until AXManualAccessibility',
      app: { bundleIdentifier: 'com.google.Chrome', asleepUntil: 'AXManualAccessibility' },
      writes: [['AXManualAccessibility', 0], ['AXEnhancedUserInterface', 0]],
    },
    {
      name: 'Firefox, whose first write fails: the second is still made',
      app: {
        bundleIdentifier: 'org.mozilla.firefox',
        asleepUntil: 'AXEnhancedUserInterface',
        writes: { AXManualAccessibility: -25200 },
      },
      writes: [['AXManualAccessibility', -25200], ['AXEnhancedUserInterface', 0]],
    },
    {
      name: 'an application outside the set gets no writes and stays asleep',
      app: { bundleIdentifier: 'com.google.chrome', asleepUntil: 'AXManualAccessibility' },
      writes: [],
      message: NO_VALID_SELECTION,
    },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      desktop.load(editorScene({ app: row.app }));
      if (row.message) {
        assert.strictEqual((await rejection(getSelection())).message, row.message);
      } else {
        const result = await answer(getSelection());
        assert.strictEqual(result.text, 'Hello');
        assert.strictEqual(result.application.bundleIdentifier, row.app.bundleIdentifier);
      }
      // Every discovery pass writes both, in order: four passes for a whole selection.
      const onePass = row.writes.map(([attribute, result]) => ({
        op: 'AXUIElementSetAttributeValue', element: `app:${EDITOR_PID}`, attribute, value: true, result,
      }));
      const passes = row.message ? 1 : 4;
      assert.deepStrictEqual(callsOf('AXUIElementSetAttributeValue'),
        Array.from({ length: passes }, () => onePass).flat());
    });
  }
});

test('editable only for text areas, text fields and combo boxes', async (t) => {
  const cases = [
    { role: 'AXTextArea', editable: true },
    { role: 'AXTextField', editable: true },
    { role: 'AXComboBox', editable: true },
    { role: 'AXStaticText', editable: false },
    { role: 'axtextarea', editable: false },
    { role: 42, editable: false },
    { role: null, editable: false },
  ];
  for (const { role, editable } of cases) {
    await t.test(String(role), async () => {
      desktop.load(editorScene({ focused: { AXRole: role } }));
      const result = await answer(getSelection());
      assert.strictEqual(result.editable, editable);
      assert.strictEqual(result.text, 'Hello');
    });
  }
});

test('getSelection rejects with the backend\'s message', async (t) => {
  const cases = [
    {
      name: 'nothing in front',
      scene: { trusted: true },
      message: 'no front process',
      calls: [front(null)],
    },
    {
      name: 'a front process 0',
      scene: { trusted: true, frontmost: 0, applications: [{ pid: 0 }] },
      message: 'no front process',
      calls: [front(0)],
    },
    {
      name: 'not trusted for accessibility',
      scene: editorScene({ scene: { trusted: false } }),
      message: 'permission not enabled',
      calls: [front(EDITOR_PID), trust(false)],
    },
    {
      name: 'no focused element',
      scene: editorScene({ app: { attributes: {} } }),
      message: NO_VALID_SELECTION,
      calls: [
        front(EDITOR_PID),
        trust(true),
        ...pass(EDITOR_PID).slice(0, 3),
        read(`app:${EDITOR_PID}`, 'AXFocusedUIElement', -25205),
        read(`app:${EDITOR_PID}`, 'AXFocusedWindow', -25205),
      ],
    },
    {
      name: 'the selected text cannot be read',
      scene: editorScene({ focused: { AXSelectedText: { $error: -25212 } } }),
      message: NO_VALID_SELECTION,
      noReads: ['AXRole'],
    },
    {
      name: 'the selected text reads without a value',
      scene: editorScene({ focused: { AXSelectedText: null } }),
      message: NO_VALID_SELECTION,
      noReads: ['AXSelectedTextMarkerRange', 'AXRole'],
    },
    {
      name: 'the role cannot be read',
      scene: editorScene({ focused: { AXRole: { $error: -25205 } } }),
      message: NO_VALID_SELECTION,
      reads: ['AXSelectedText', 'AXRole'],
    },
    {
      name: 'the focus is lost between the text and the role',
      scene: editorScene({
        app: {
          attributes: {
            AXFocusedUIElement: {
              $sequence: [
                { id: 'doc', AXRole: 'AXTextArea', AXSelectedText: 'Hello' },
                { id: 'doc', AXRole: 'AXTextArea', AXSelectedText: 'Hello' },
                { $error: -25204 },
              ],
            },
          },
        },
      }),
      message: NO_VALID_SELECTION,
      reads: ['AXSelectedText'],
      noReads: ['AXRole'],
    },
    {
      name: 'a negative front pid whose reads fail',
      scene: { trusted: true, frontmost: -1 },
      message: 'no valid selection, pid:-1',
    },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      desktop.load(row.scene);
      const error = await rejection(getSelection());
      assert.strictEqual(error.constructor, Error);
      assert.strictEqual(error.message, row.message);
      // The code tells the three apart without reading the message; a
      // selection that cannot be read names its process too.
      const pid = /pid:(-?\d+)$/.exec(row.message);
      const code = pid ? 'ERR_NO_VALID_SELECTION'
        : `ERR_${row.message.toUpperCase().replace(/ /g, '_')}`;
      assert.deepStrictEqual({ ...error }, pid ? { code, pid: Number(pid[1]) } : { code });
      if (row.calls) assert.deepStrictEqual(desktop.calls(), row.calls);
      for (const attribute of row.reads ?? []) {
        assert.strictEqual(attributeReads(attribute).length, 1, `${attribute} read once`);
      }
      for (const attribute of row.noReads ?? []) {
        assert.strictEqual(attributeReads(attribute).length, 0, `${attribute} not read`);
      }
      assert.ok(!ops().includes('executableURL'), 'no name is looked up for a failed selection');
      const trustChecks = callsOf('AXIsProcessTrustedWithOptions');
      assert.ok(trustChecks.every((r) => r.prompt === false), 'the trust check never prompts');
    });
  }
});

test('an untrusted process reads nothing from the application', async () => {
  desktop.load(editorScene({ scene: { trusted: false } }));
  await rejection(getSelection());
  assert.deepStrictEqual(callsOf('AXUIElementCreateApplication'), []);
  assert.deepStrictEqual(callsOf('AXIsProcessTrustedWithOptions'), [trust(false)]);
});

test('getSelection ignores its arguments', async () => {
  desktop.load(editorScene());
  const plain = await answer(getSelection());
  const plainCalls = desktop.calls();
  desktop.clearCalls();
  assert.deepStrictEqual(await answer(getSelection(1, 'x')), plain);
  assert.deepStrictEqual(desktop.calls(), plainCalls);
});

test('hasTextSelected answers the string "0" whatever the desktop, asking it nothing', async (t) => {
  const scenes = {
    'the empty desktop': {},
    'an editor with text selected': editorScene(),
    'an untrusted editor': editorScene({ scene: { trusted: false } }),
    'an editor with an empty selection': editorScene({ focused: { AXSelectedText: '' } }),
  };
  for (const [name, scene] of Object.entries(scenes)) {
    await t.test(name, async () => {
      desktop.load(scene);
      const result = await answer(hasTextSelected(true));
      assert.strictEqual(result, '0');
      assert.deepStrictEqual(desktop.calls(), []);
    });
  }
});

test('many overlapping getSelection calls each settle once and release everything', async () => {
  desktop.load(editorScene({ app: { latencyMs: 2 } }));
  const count = 16;
  const tracker = exactlyOnce();
  for (let i = 0; i < count; i += 1) tracker.track(getSelection());
  const outcomes = await tracker.all();
  settled();
  for (const outcome of outcomes) {
    assert.deepStrictEqual(outcome, {
      status: 'fulfilled',
      value: {
        text: 'Hello',
        editable: true,
        application: { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: 'com.example.editor' },
      },
    });
  }
  // The calls share reads: each read makes the same platform calls, and
  // while the pool's workers are busy with reads (each platform call takes
  // 2 ms, far longer than making the calls), every later call waits for the
  // same next read.
  const reads = callsOf('frontmostApplication').length;
  const pool = Number(process.env.UV_THREADPOOL_SIZE) || 4;
  assert.ok(reads >= 1 && reads <= Math.min(count, pool + 1), `${reads} reads`);
  assert.strictEqual(attributeReads('AXSelectedText').length, reads);
  assert.strictEqual(attributeReads('AXRole').length, reads);
  assert.strictEqual(callsOf('executableURL').length, reads);
});

test('calls in flight while the selection changes: each answer is of a read that started after its call', async () => {
  // Each scene's text names it; every call is made after its scene was
  // loaded, while the reads of earlier calls are still running (2 ms a
  // platform call), so a shared read must be one that starts later.
  const scene = (i) => editorScene({ app: { latencyMs: 2 }, focused: { AXSelectedText: `v${i}` } });
  const tracker = exactlyOnce();
  const calls = [];
  for (let i = 0; i < 40; i += 1) {
    desktop.load(scene(i));
    const made = i;
    calls.push(tracker.track(getSelection()).then((value) => ({ made, value })));
    if (i % 8 === 7) await new Promise((resolve) => setTimeout(resolve, 3));
  }
  const outcomes = await tracker.all();
  assert.ok(outcomes.every((outcome) => outcome.status === 'fulfilled'), JSON.stringify(outcomes));
  for (const { made, value } of await Promise.all(calls)) {
    const seen = Number(value.text.slice(1));
    assert.ok(seen >= made, `the call made at scene ${made} got the answer of scene ${seen}`);
  }
  settled();
});

test('calls made while the pool is busy share one read, which starts after them', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $hang: true, $then: 'Held' } } }));
  const blocked = (n) => waitFor(() => desktop.blocked() === n, `${n} held reads`);
  const tracker = exactlyOnce();
  // Every worker of the pool is taken by a held read (richer reads with
  // options of their own, which are not shared), so that the later calls'
  // read cannot start before the last of them is made.
  const pool = Number(process.env.UV_THREADPOOL_SIZE) || 4;
  try {
    for (let i = 0; i < pool; i += 1) {
      tracker.track(selection[Symbol.for('frontmost-selection.read')](false, 60000 - i, ''));
      await blocked(i + 1);
    }
    const later = Array.from({ length: 10 }, () => tracker.track(getSelection()));
    assert.strictEqual(tracker.pending(), pool + 10);
    desktop.unblock();
    await blocked(1);  // the later calls' one read
    desktop.unblock();
    for (const value of await Promise.all(later)) assert.strictEqual(value.text, 'Held');
  } finally {
    desktop.unblock();
  }
  const outcomes = await tracker.all();
  assert.ok(outcomes.every((outcome) => outcome.status === 'fulfilled'), JSON.stringify(outcomes));
  assert.strictEqual(attributeReads('AXSelectedText').length, pool + 1);
  settled();
});

test('calls from worker threads and the main thread share one read, each settled on its own thread', async () => {
  const { Worker } = require('node:worker_threads');
  desktop.load(editorScene({ focused: { AXSelectedText: { $hang: true, $then: 'Held' } } }));
  const blocked = (n) => waitFor(() => desktop.blocked() === n, `${n} held reads`);
  const tracker = exactlyOnce();
  // The pool is taken by held reads, as above, so that no getSelection read
  // starts before every thread has made its calls.
  const pool = Number(process.env.UV_THREADPOOL_SIZE) || 4;
  const body = `
    const { parentPort } = require('node:worker_threads');
    const { selection } = require('frontmost-selection/desktop');
    let settled = 0;
    const calls = Array.from({ length: 10 }, () => selection.getSelection().finally(() => { settled++; }));
    parentPort.postMessage('made');
    Promise.all(calls).then((answers) => setTimeout(() => parentPort.postMessage({ texts: answers.map((a) => a.text), settled }), 20),
      (error) => parentPort.postMessage({ error: error.message }));`;
  const workers = [];
  try {
    for (let i = 0; i < pool; i += 1) {
      tracker.track(selection[Symbol.for('frontmost-selection.read')](false, 60000 - i, ''));
      await blocked(i + 1);
    }
    for (let i = 0; i < 2; i += 1) workers.push(new Worker(body, { eval: true }));
    const answered = workers.map((worker) => new Promise((resolve, reject) => {
      worker.once('message', () => worker.once('message', resolve));
      worker.once('error', reject);
    }));
    await Promise.all(workers.map((worker) => new Promise((resolve) => worker.once('message', resolve))));
    const mine = Array.from({ length: 10 }, () => tracker.track(getSelection()));
    desktop.unblock();
    await blocked(1);  // the one read of all thirty calls
    desktop.unblock();
    for (const value of await Promise.all(mine)) assert.strictEqual(value.text, 'Held');
    for (const reply of await Promise.all(answered)) assert.deepStrictEqual(reply, { texts: Array(10).fill('Held'), settled: 10 });
  } finally {
    desktop.unblock();
    await Promise.all(workers.map((worker) => worker.terminate()));
  }
  await tracker.all();
  assert.strictEqual(attributeReads('AXSelectedText').length, pool + 1);
  settled();
});
