'use strict';
// watchSelection({ settle }): a 'settled' event once the selection has stayed
// the same for that long, with where the pointer is, once per selection that
// settles; none while it keeps changing, for no text, or after close.
const test = require('node:test');
const assert = require('node:assert');
const { watchSelection, once } = require('frontmost-selection/watch');
const { desktop, settled, waitFor, callsOf, editorScene, EDITOR_PID } = require('./helpers');

const opened = [];
test.afterEach(() => {
  for (const watcher of opened.splice(0)) watcher.close();
});

function watch(options) {
  const watcher = watchSelection({ desktop: desktop.selection, interval: 0, ...options });
  opened.push(watcher);
  const events = [];
  watcher.on('change', ({ selection }) => events.push(['change', selection && selection.text]));
  watcher.on('settled', (event) => events.push(['settled', event]));
  return { watcher, events };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const settledEvents = (events) => events.filter(([kind]) => kind === 'settled').map(([, event]) => event);

test('settle: checked at once', () => {
  for (const [settle, message] of [[49, /settle must be a whole number of milliseconds from 50 to 5000/], [5001, /settle/], [100.5, /settle/], ['200', /settle/]]) {
    assert.throws(() => watchSelection({ desktop: desktop.selection, settle }), (error) => error instanceof TypeError && message.test(error.message), String(settle));
  }
  assert.throws(() => watchSelection({ desktop: desktop.selection, setle: 100 }), /unknown option "setle" \(did you mean "settle"\?\)/);
});

test('a selection dragged out: several changes, then one settled with the pointer, not again for the same selection', { timeout: 10000 }, async () => {
  const steps = ['H', 'He', 'Hel', 'Hell', 'Hello'];
  desktop.load(editorScene({ scene: { pointer: [300, 200] }, focused: { AXSelectedText: { $sequence: steps } } }));
  const { watcher, events } = watch({ settle: 150, bounds: true });
  await waitFor(() => events.length >= 1, 'the first change');
  // Each step read within the settle time of the one before: nothing settles meanwhile.
  for (let i = 1; i < steps.length; i++) {
    await sleep(70);
    desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  }
  await waitFor(() => settledEvents(events).length === 1, 'the settled event');
  const changes = events.filter(([kind]) => kind === 'change').map(([, text]) => text);
  assert.ok(changes.length >= 3, `several changes: ${changes}`);
  assert.strictEqual(changes[changes.length - 1], 'Hello');
  assert.deepStrictEqual(events[events.length - 1][0], 'settled', 'settled after the last change');
  const [event] = settledEvents(events);
  assert.deepStrictEqual(event, {
    selection: { text: 'Hello', editable: true, application: { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: 'com.example.editor' }, bounds: null, source: 'accessibility' },
    error: null,
    pointer: { x: 300, y: 200 },
  });
  assert.strictEqual(callsOf('mouseLocation').length, 1, 'the pointer asked once, when it settled');
  // The same selection read again is no change, and settles no more.
  desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await sleep(300);
  assert.strictEqual(settledEvents(events).length, 1);
  watcher.close();
  await waitFor(() => desktop.liveValues() === 0, 'every platform value released');
  settled();
});

test('no pointer on the desktop: settled with pointer null; nothing selected, or an error, never settles', { timeout: 10000 }, async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $sequence: ['Hi', 'Hi', '', 'Hi', 'Bye', 'Hi'] } } }));
  const { watcher, events } = watch({ settle: 60 });
  const [first] = await once(watcher, 'settled');
  assert.strictEqual(first.selection.text, 'Hi');
  assert.strictEqual(first.pointer, null);
  // Nothing selected, then the same text: it settled already.
  desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await waitFor(() => events.filter(([kind]) => kind === 'change').length === 2, 'the empty selection');
  await sleep(120);
  desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await waitFor(() => events.filter(([kind]) => kind === 'change').length === 3, 'the same text again');
  await sleep(120);
  assert.strictEqual(settledEvents(events).length, 1);
  // Another selection, then the first again: each settles.
  desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await waitFor(() => settledEvents(events).length === 2, 'Bye settled');
  desktop.post(EDITOR_PID, 'AXSelectedTextChanged');
  await waitFor(() => settledEvents(events).length === 3, 'Hi settled again');
  assert.deepStrictEqual(settledEvents(events).map(({ selection }) => selection.text), ['Hi', 'Bye', 'Hi']);
  watcher.close();
});

test('closed while waiting: no settled event, no timer left', { timeout: 10000 }, async () => {
  desktop.load(editorScene());
  const { watcher, events } = watch({ settle: 100 });
  await waitFor(() => events.length >= 1, 'the first change');
  watcher.close();
  await sleep(200);
  assert.deepStrictEqual(events.map(([kind]) => kind), ['change']);
  assert.strictEqual(callsOf('mouseLocation').length, 0);
});

test('an unref\'d watcher waiting to settle lets the process exit', { timeout: 10000 }, () => {
  const { spawnSync } = require('node:child_process');
  const script = `
    const desktop = require('frontmost-selection/desktop');
    desktop.load(${JSON.stringify(editorScene())});
    const w = require('frontmost-selection/watch').watchSelection({ desktop: desktop.selection, interval: 0, settle: 5000 });
    w.on('change', () => w.unref());`;
  const started = Date.now();
  const { status } = spawnSync(process.execPath, ['-e', script], { timeout: 8000 });
  assert.strictEqual(status, 0);
  assert.ok(Date.now() - started < 4000, 'exited before the settle time');
});
