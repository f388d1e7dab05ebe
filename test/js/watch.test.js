'use strict';
// The watcher over the simulated desktop: notifications posted by the
// applications, a load that changes the front application, coalescing, the
// safety poll, close (from a listener too), many watchers sharing one
// observer, keeping the process alive, and worker threads that end while
// watching.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const { watchSelection, once } = require('frontmost-selection/watch');
const { desktop, settled, waitFor, callsOf, editorScene, EDITOR_PID } = require('./helpers');

const NOTIFICATIONS = [
  'AXSelectedTextChanged', 'AXFocusedUIElementChanged', 'AXFocusedWindowChanged', 'AXMainWindowChanged',
  'AXUIElementDestroyed', 'AXApplicationActivated', 'AXApplicationDeactivated',
];
const OTHER_PID = 502;

/** The editor, with a second application behind it, `front` in front. */
function twoApps(front = EDITOR_PID, texts = ['Hello', 'Other']) {
  const scene = editorScene({ focused: { AXSelectedText: texts[0] } });
  scene.frontmost = front;
  scene.applications.push({
    pid: OTHER_PID,
    executable: '/usr/bin/other',
    attributes: { AXFocusedUIElement: { id: 'other', AXRole: 'AXStaticText', AXSelectedText: texts[1] } },
  });
  return scene;
}

// Every watcher a test opens is closed after it, failed or not, so that none
// goes on reading into the next test.
const opened = [];
test.afterEach(() => {
  for (const watcher of opened.splice(0)) watcher.close();
});

/** A watcher of the simulated desktop with its changes collected. */
function watch(options = {}) {
  const watcher = watchSelection({ desktop: desktop.selection, interval: 0, ...options });
  opened.push(watcher);
  const changes = [];
  watcher.on('change', (change) => changes.push(change));
  return { watcher, changes };
}

const reads = () => callsOf('frontmostApplication').length;
const registered = (pid) => callsOf('AXObserverAddNotification').filter((r) => r.element === `app:${pid}`).length;

/** Waits until the observer of `pid` is in place and `count` reads have been made and settled. */
async function quiet(watcher, count) {
  await waitFor(() => reads() >= count, `${count} reads`);
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.strictEqual(reads(), count, 'no read beyond those expected');
}

async function closed(watcher) {
  watcher.close();
  await waitFor(() => desktop.liveValues() === 0, 'every platform value released');
  settled();
}

test('a posted notification makes one read, and a change is reported only when the state differs', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $sequence: ['Hello', 'Hello', 'Hello, world'] } } }));
  const { watcher, changes } = watch();
  assert.strictEqual(watcher.mode, 'events');
  await waitFor(() => changes.length === 1, 'the first change');
  assert.deepStrictEqual(changes[0], {
    selection: { text: 'Hello', editable: true, application: { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: 'com.example.editor' } },
    error: null,
  });
  // The observer's start makes one more read, which finds nothing new.
  await waitFor(() => registered(EDITOR_PID) === NOTIFICATIONS.length, 'the observer');
  await quiet(watcher, 2);
  assert.deepStrictEqual(callsOf('AXObserverCreate'), [{ op: 'AXObserverCreate', pid: EDITOR_PID, result: 0 }]);
  assert.deepStrictEqual(callsOf('AXObserverAddNotification').map((r) => r.notification), NOTIFICATIONS);
  assert.ok(desktop.liveValues() > 0, 'the observer is a live value while watching');

  desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await waitFor(() => changes.length === 2, 'the second change');
  assert.strictEqual(changes[1].selection.text, 'Hello, world');
  assert.strictEqual(changes[1].error, null);
  // A notification of another application, or one that changes nothing, is no change.
  desktop.post(OTHER_PID, 'AXSelectedTextChanged');
  desktop.post(EDITOR_PID, 'AXFocusedWindowChanged');
  await quiet(watcher, 4);
  assert.strictEqual(changes.length, 2);
  assert.deepStrictEqual(callsOf('post').map(({ pid, observers }) => [pid, observers]),
    [[EDITOR_PID, 1], [OTHER_PID, 0], [EDITOR_PID, 1]]);

  await closed(watcher);
  assert.deepStrictEqual(callsOf('AXObserverRemoveNotification').map((r) => [r.notification, r.result]),
    NOTIFICATIONS.map((name) => [name, 0]));
});

test('a load that changes the front application is its activation', async () => {
  desktop.load(twoApps(EDITOR_PID));
  const { watcher, changes } = watch();
  await waitFor(() => registered(EDITOR_PID) === NOTIFICATIONS.length, 'the observer of the editor');
  await waitFor(() => changes.length === 1, 'the first change');

  desktop.load(twoApps(OTHER_PID));
  await waitFor(() => changes.length === 2, 'the change of application');
  assert.deepStrictEqual(changes[1].selection, { text: 'Other', editable: false, application: { pid: OTHER_PID, name: 'other' } });
  assert.deepStrictEqual(desktop.calls()[0], { op: 'post', pid: EDITOR_PID, notification: 'AXApplicationDeactivated', observers: 1 });
  // The observer moves to the new front application.
  await waitFor(() => registered(OTHER_PID) === NOTIFICATIONS.length, 'the observer of the other application');
  await waitFor(() => callsOf('AXObserverRemoveNotification').length === NOTIFICATIONS.length, 'the editor left');
  assert.deepStrictEqual(callsOf('AXObserverCreate').map((r) => r.pid), [OTHER_PID]);

  // Back to the editor: the other application's observer hears its deactivation.
  desktop.load(twoApps(EDITOR_PID));
  await waitFor(() => changes.length === 3, 'the editor again');
  assert.strictEqual(changes[2].selection.application.pid, EDITOR_PID);
  assert.deepStrictEqual(desktop.calls()[0], { op: 'post', pid: OTHER_PID, notification: 'AXApplicationDeactivated', observers: 1 });
  await closed(watcher);
});

test('an application that quits is heard by every watcher, whatever it follows', async () => {
  desktop.load(twoApps(EDITOR_PID));
  const { watcher, changes } = watch();
  await waitFor(() => registered(EDITOR_PID) === NOTIFICATIONS.length, 'the observer');
  await quiet(watcher, 2);
  // It quits between two reads: the workspace no longer finds it, its element still answers.
  const quit = twoApps(EDITOR_PID);
  quit.applications[0].running = false;
  desktop.load(quit);
  desktop.post(EDITOR_PID, 'AXUIElementDestroyed');
  await waitFor(() => changes.length === 2, 'the change');
  assert.deepStrictEqual(changes[1].selection.application, { pid: EDITOR_PID });
  await closed(watcher);
});

test('the module itself is watched in events mode, given or not, as every backend tells of changes', async () => {
  // An application hands its code one object: the module, by require or as an ES module namespace.
  const given = [undefined, require('frontmost-selection'), await import('frontmost-selection')];
  for (const module of given) {
    const watcher = watchSelection({ desktop: module, interval: 0 });
    opened.push(watcher);
    assert.strictEqual(watcher.mode, 'events');
    const [change] = await new Promise((resolve) => watcher.once('change', (...args) => resolve(args)));
    assert.ok((change.selection === null) !== (change.error === null), 'exactly one of selection and error');
    watcher.close();
  }
});

test('the simulated desktop is watched given as its selection or as its ES module namespace\'s', async () => {
  desktop.load(editorScene());
  for (const module of [desktop.selection, (await import('frontmost-selection/desktop')).selection]) {
    const { watcher, changes } = watch({ desktop: module });
    await waitFor(() => changes.length === 1, 'the first change');
    assert.strictEqual(changes[0].selection.text, 'Hello');
    await closed(watcher);
  }
});

test('a switch made while a slow application is being read is reported once the read ends', async () => {
  const slow = twoApps(EDITOR_PID);
  slow.applications[0].latencyMs = 150;
  desktop.load(slow);
  const { watcher, changes } = watch();
  // The user switches to the other application while the editor is read.
  await new Promise((resolve) => setTimeout(resolve, 20));
  desktop.load(twoApps(OTHER_PID));
  await waitFor(() => changes.length === 2, 'the other application', 10000);
  assert.strictEqual(changes[0].selection.application.pid, EDITOR_PID);
  assert.strictEqual(changes[1].selection.application.pid, OTHER_PID);
  await waitFor(() => registered(OTHER_PID) === NOTIFICATIONS.length, 'the observer of the other application');
  await closed(watcher);
});

test('an observer that cannot be made or registered leaves nothing behind', async (t) => {
  // The first read's calls (the richer read's, without bounds) come first;
  // then the observer's, in a fixed order.
  desktop.load(editorScene());
  await require('frontmost-selection/read').readSelection({ desktop: desktop.selection, bounds: false });
  const first = desktop.calls().length;
  const cases = [
    { name: 'no application element', at: 0, answer: null, registered: 0 },
    { name: 'AXObserverCreate fails', at: 1, answer: { $error: -25204 }, registered: 0 },
    ...NOTIFICATIONS.map((notification, i) => (
      { name: `${notification} cannot be registered`, at: 2 + i, answer: { $error: -25207 }, registered: NOTIFICATIONS.length - 1 })),
  ];
  for (const { name, at, answer, registered: count } of cases) {
    await t.test(name, async () => {
      desktop.load(editorScene());
      desktop.inject(first + at, answer);
      const { watcher, changes } = watch();
      await waitFor(() => changes.length === 1 && desktop.calls().length > first + at, 'the failing call');
      await new Promise((resolve) => setTimeout(resolve, 30));
      assert.strictEqual(callsOf('AXObserverAddNotification').filter((r) => r.result === 0).length, count);
      assert.strictEqual(changes[0].selection.text, 'Hello');
      assert.strictEqual(desktop.calls()[first + at].injected, true);
      await closed(watcher);
      assert.strictEqual(callsOf('AXObserverRemoveNotification').length, count);
    });
  }
});

test('a burst of 1,000 notifications makes a few reads and one change per state', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $sequence: ['a', 'a', 'b'] } } }));
  const { watcher, changes } = watch();
  await waitFor(() => registered(EDITOR_PID) === NOTIFICATIONS.length, 'the observer');
  await quiet(watcher, 2);
  for (let i = 0; i < 1000; i++) desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await waitFor(() => changes.length === 2, 'the change');
  await new Promise((resolve) => setTimeout(resolve, 50));
  // The observer's thread may still be delivering the burst once the first
  // read is done; reads then come at most one per 50 ms.
  const burstReads = reads() - 2;
  assert.ok(burstReads >= 1 && burstReads <= 5, `${burstReads} reads for the burst`);
  assert.deepStrictEqual(changes.map((c) => c.selection.text), ['a', 'b']);
  assert.strictEqual(callsOf('post').length, 1000);
  await closed(watcher);
});

test('the safety poll catches an application that posts nothing, and reads only on its beat', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $sequence: ['a', 'a', 'a', 'a', 'b'] } } }));
  const { watcher, changes } = watch({ interval: 25 });
  await waitFor(() => changes.length === 2, 'the change the poll finds');
  assert.deepStrictEqual(changes.map((c) => c.selection.text), ['a', 'b']);
  const before = reads();
  await new Promise((resolve) => setTimeout(resolve, 260));
  const polled = reads() - before;
  assert.ok(polled >= 4 && polled <= 12, `${polled} reads in 260 ms at 25 ms`);
  assert.strictEqual(changes.length, 2);
  await closed(watcher);
});

test('a notification is read at once, whatever the safety poll read just before', async () => {
  // A poll as often as it may be (every 50 ms), so that changes land at
  // every moment after one of its reads; the changes come 40 to 120 ms apart, more slowly than the
  // notifications' own limit of one read per 50 ms after a burst of two.
  desktop.load(editorScene({ focused: { AXSelectedText: 'change 0' } }));
  const { watcher, changes } = watch({ interval: 20 });
  await waitFor(() => registered(EDITOR_PID) === NOTIFICATIONS.length, 'the observer');
  const heard = new Map();
  watcher.on('change', ({ selection }) => heard.set(selection.text, performance.now()));
  const waits = [];
  for (let i = 1; i <= 25; i++) {
    await new Promise((resolve) => setTimeout(resolve, 40 + Math.random() * 80));
    const text = `change ${i}`;
    desktop.load(editorScene({ focused: { AXSelectedText: text } }));
    const start = performance.now();
    desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
    await waitFor(() => heard.has(text), text);
    waits.push(heard.get(text) - start);
  }
  // Behind the poll's read, a change would wait up to 50 ms; half of that,
  // at most once, leaves room for a busy host.
  const slow = waits.filter((ms) => ms > 25);
  assert.ok(slow.length <= 1, `waits over 25 ms: ${slow.map((ms) => ms.toFixed(1)).join(', ')}`);
  await closed(watcher);
});

test('errors are states too: exactly one of selection and error, and the pid is followed', async (t) => {
  const cases = [
    { name: 'not trusted', scene: editorScene({ scene: { trusted: false } }), code: 'ERR_PERMISSION_NOT_ENABLED', observed: false },
    { name: 'nothing in front', scene: editorScene({ scene: { frontmost: null } }), code: 'ERR_NO_FRONT_PROCESS', observed: false },
    { name: 'no focused element', scene: editorScene({ app: { attributes: {} } }), code: 'ERR_NO_VALID_SELECTION', observed: true },
  ];
  for (const { name, scene, code, observed } of cases) {
    await t.test(name, async () => {
      desktop.load(scene);
      const { watcher, changes } = watch();
      await waitFor(() => changes.length === 1, 'the first change');
      assert.strictEqual(changes[0].selection, null);
      assert.ok(changes[0].error instanceof Error);
      assert.strictEqual(changes[0].error.code, code);
      if (observed) await waitFor(() => registered(EDITOR_PID) === NOTIFICATIONS.length, 'the observer');
      else await quiet(watcher, 1);
      assert.strictEqual(callsOf('AXObserverCreate').length, observed ? 1 : 0);
      await closed(watcher);
    });
  }
});

test('close() from a listener stops at once, and is safe to repeat', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $sequence: ['a', 'b', 'c'] } } }));
  const watcher = watchSelection({ desktop: desktop.selection, interval: 1 });
  opened.push(watcher);
  const seen = [];
  let closes = 0;
  watcher.on('close', () => closes++);
  watcher.on('change', (change) => {
    seen.push(change.selection.text);
    watcher.close();
    watcher.close();
  });
  await waitFor(() => seen.length === 1, 'the first change');
  assert.strictEqual(watcher.closed, true);
  const made = reads();
  desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepStrictEqual(seen, ['a']);
  assert.strictEqual(closes, 1);
  assert.strictEqual(reads(), made, 'no read after close');
  await waitFor(() => desktop.liveValues() === 0, 'every platform value released');
  settled();
});

test('an async iteration gets every change; leaving it closes the watcher', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $sequence: ['a', 'a', 'b'] } } }));
  const watcher = watchSelection({ desktop: desktop.selection, interval: 0 });
  opened.push(watcher);
  const texts = [];
  for await (const { selection } of watcher) {
    texts.push(selection.text);
    if (texts.length === 2) break;
    await waitFor(() => registered(EDITOR_PID) === NOTIFICATIONS.length, 'the observer');
    await quiet(watcher, 2);
    desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  }
  assert.deepStrictEqual(texts, ['a', 'b']);
  assert.strictEqual(watcher.closed, true);
  // A closed watcher's iteration ends at once.
  for await (const change of watcher) assert.fail(`got ${JSON.stringify(change)}`);
  await waitFor(() => desktop.liveValues() === 0, 'every platform value released');
  settled();
});

test('many watchers share one observer per application', async () => {
  desktop.load(twoApps(EDITOR_PID));
  const watchers = Array.from({ length: 20 }, () => watch());
  await waitFor(() => watchers.every(({ changes }) => changes.length === 1), 'every first change');
  await waitFor(() => registered(EDITOR_PID) === NOTIFICATIONS.length, 'the observer');
  desktop.load(twoApps(EDITOR_PID, ['Hello again', 'Other']));
  desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await waitFor(() => watchers.every(({ changes }) => changes.length === 2), 'every second change');
  assert.ok(watchers.every(({ changes }) => changes[1].selection.text === 'Hello again'));
  assert.deepStrictEqual(callsOf('post'), [{ op: 'post', pid: EDITOR_PID, notification: 'AXSelectedTextChanged', observers: 1 }]);
  // Half of them close: the observer stays for the others.
  for (const { watcher } of watchers.slice(0, 10)) watcher.close();
  desktop.load(twoApps(OTHER_PID));
  await waitFor(() => watchers.slice(10).every(({ changes }) => changes.length === 3), 'the others see the switch');
  assert.ok(watchers.slice(0, 10).every(({ changes }) => changes.length === 2));
  await waitFor(() => registered(OTHER_PID) === NOTIFICATIONS.length, 'the observer of the other application');
  assert.deepStrictEqual(callsOf('AXObserverCreate').map((r) => r.pid), [OTHER_PID]);
  for (const { watcher } of watchers.slice(10)) watcher.close();
  await waitFor(() => desktop.liveValues() === 0, 'every platform value released');
  settled();
});

test('once(watcher, event): the next change as [change], the close as [], its arguments checked', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: 'Hello' } }));
  const { watcher } = watch();
  const [change, ...rest] = await once(watcher, 'change');
  assert.deepStrictEqual([change.selection.text, change.error, rest], ['Hello', null, []]);
  const closing = once(watcher, 'close');
  await closed(watcher);
  assert.deepStrictEqual(await closing, []);
  assert.throws(() => once({ on() {} }, 'change'), { name: 'TypeError', message: 'watcher must be a SelectionWatcher' });
  assert.throws(() => once(watcher, 'changed'), { name: 'TypeError', message: 'eventName must be \'change\', \'settled\' or \'close\', not "changed"' });
  await assert.rejects(once(watcher, 'change', { signal: AbortSignal.abort() }), { name: 'AbortError' });
});

test('options are checked', () => {
  const cases = [
    [{ interval: -1 }, /interval must be a number of milliseconds/],
    [{ interval: NaN }, /interval must be a number of milliseconds/],
    [{ interval: '1000' }, /interval must be a number of milliseconds/],
    [{ interval: 2 ** 31 }, /interval must be a number of milliseconds/],
    ...[{}, null, 'frontmost-selection', { getSelection: async () => ({}) }].map((desktop) => (
      [{ desktop }, /^desktop must be require\('frontmost-selection'\) or require\('frontmost-selection\/desktop'\)\.selection$/])),
    [null, /options must be an object/],
    [{ intervall: 0 }, /^unknown option "intervall" \(did you mean "interval"\?\); the options are desktop, interval, bounds, settle$/],
    [{ poll: 100 }, /^unknown option "poll"; the options are desktop, interval, bounds, settle$/],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => watchSelection(options), { name: 'TypeError', message }, JSON.stringify(options));
  }
});

// Runs `source` in a child process; gives its exit and output.
function child(source, timeout = 20000) {
  const run = spawnSync(process.execPath, ['-e', source], { encoding: 'utf8', timeout });
  assert.strictEqual(run.signal, null, `the host died or hung: ${run.stderr}`);
  return run;
}

const PREAMBLE = `
const desktop = require('frontmost-selection/desktop');
const { watchSelection, once } = require('frontmost-selection/watch');
desktop.load(${JSON.stringify(editorScene())});
`;

test('an open watcher keeps the process alive; unref() lets it exit; close() leaves nothing behind', () => {
  const cases = [
    ['unref', `const w = watchSelection({ desktop: desktop.selection }); w.unref();
      w.on('change', () => process.stdout.write('change'));`, 'change'],
    ['ref again', `const w = watchSelection({ desktop: desktop.selection, interval: 0 }).unref().ref();
      setTimeout(() => { process.stdout.write('alive'); w.close(); }, 200).unref();`, 'alive'],
    ['closed', `const w = watchSelection({ desktop: desktop.selection });
      w.on('change', () => { w.close(); process.stdout.write('closed'); });`, 'closed'],
  ];
  for (const [name, body, output] of cases) {
    const run = child(PREAMBLE + body, 10000);
    assert.strictEqual(run.status, 0, `${name}: ${run.stderr}`);
    assert.strictEqual(run.stdout, output, name);
  }
});

test('a worker thread that ends while watching ends its watchers quietly', () => {
  const body = `
    const { parentPort } = require('node:worker_threads');
    const d = require('frontmost-selection/desktop');
    const { watchSelection, once } = require('frontmost-selection/watch');
    const watchers = Array.from({ length: 3 }, () => watchSelection({ desktop: d.selection, interval: 1 }));
    watchers[0].once('change', () => {
      const posting = setInterval(() => d.post(${EDITOR_PID}, 'AXSelectedTextChanged'), 0);
      setTimeout(() => parentPort.postMessage('watching'), 5);
    });`;
  const run = child(`
    const { Worker } = require('node:worker_threads');
    ${PREAMBLE}
    (async () => {
      for (const how of ['terminate', 'exit', 'terminate', 'exit']) {
        const worker = new Worker(${JSON.stringify(body)} + (how === 'exit'
          ? "parentPort.once('message', () => process.exit(0));" : ''), { eval: true });
        worker.on('message', () => (how === 'exit' ? worker.postMessage('exit') : worker.terminate()));
        await new Promise((resolve) => worker.on('exit', resolve));
      }
      const start = Date.now();
      while (desktop.liveValues() !== 0 && Date.now() - start < 5000) await new Promise((r) => setTimeout(r, 10));
      process.stdout.write(JSON.stringify({ live: desktop.liveValues(), faults: desktop.faults(),
        observers: desktop.calls().filter((r) => r.op === 'AXObserverCreate').length > 0 }));
    })();`);
  assert.strictEqual(run.status, 0, run.stderr);
  assert.deepStrictEqual(JSON.parse(run.stdout), { live: 0, faults: [], observers: true });
});

test('post checks its arguments, and records a post that reaches no observer', () => {
  desktop.load(editorScene());
  for (const [pid, name, message] of [
    [1.5, 'AXSelectedTextChanged', /pid must be an integer/],
    ['501', 'AXSelectedTextChanged', /pid must be an integer/],
    [2 ** 31, 'AXSelectedTextChanged', /pid must be an integer/],
    [EDITOR_PID, 7, /name must be a string/],
  ]) {
    assert.throws(() => desktop.post(pid, name), { name: 'TypeError', message }, `${pid}, ${name}`);
  }
  assert.deepStrictEqual(desktop.calls(), []);
  desktop.post(-1, '');
  assert.deepStrictEqual(desktop.calls(), [{ op: 'post', pid: -1, notification: '', observers: 0 }]);
  settled();
});
