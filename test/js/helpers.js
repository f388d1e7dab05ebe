'use strict';
// Shared by the module tests: the simulated desktop, small scenes, and checks
// that every call left the desktop clean and settled its Promise once.
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');

const EDITOR_PID = 501;
const EDITOR_EXECUTABLE = '/Applications/Editor.app/Contents/MacOS/Editor';

/** Every platform value handed out has been released, and no misuse was seen. */
function settled(d = desktop) {
  assert.strictEqual(d.liveValues(), 0, 'platform values still live');
  assert.deepStrictEqual(d.faults(), [], 'platform misuse recorded');
}

/** Awaits a call's Promise, checks the desktop is clean, and gives the answer. */
async function answer(promise) {
  assert.ok(promise instanceof Promise, 'the call returns a Promise');
  const value = await promise;
  settled();
  return value;
}

/** Awaits a call's Promise, which must reject; checks the desktop is clean; gives the error. */
async function rejection(promise) {
  assert.ok(promise instanceof Promise, 'the call returns a Promise');
  let error;
  await promise.then(
    (value) => assert.fail(`expected a rejection, got ${JSON.stringify(value)}`),
    (caught) => {
      error = caught;
    },
  );
  settled();
  return error;
}

/** Polls (on timers, so that completions get to run) until `predicate` holds. */
async function waitFor(predicate, what = 'condition', timeoutMs = 5000) {
  const start = Date.now();
  while (!predicate()) {
    if (Date.now() - start > timeoutMs) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

/**
 * Tracks Promises: `track(p)` hands `p` back and watches it; `all()` waits for
 * every tracked Promise to settle, checks each settled exactly once and that
 * no Promise was handed out twice, and gives the outcomes in tracking order.
 */
function exactlyOnce() {
  const entries = [];
  return {
    track(promise) {
      assert.ok(promise instanceof Promise, 'the call returns a Promise');
      const entry = { promise, settlements: 0, status: 'pending', value: undefined };
      const settle = (status) => (value) => {
        entry.settlements += 1;
        entry.status = status;
        entry.value = value;
      };
      promise.then(settle('fulfilled'), settle('rejected'));
      entries.push(entry);
      return promise;
    },
    /** How many tracked Promises have not settled yet. */
    pending() {
      return entries.filter((entry) => entry.settlements === 0).length;
    },
    async all(timeoutMs = 10000) {
      await waitFor(
        () => entries.every((entry) => entry.settlements > 0),
        `${entries.filter((entry) => entry.settlements === 0).length} pending Promise(s)`,
        timeoutMs,
      );
      // Give a stray second settlement a chance to show itself.
      await new Promise((resolve) => setTimeout(resolve, 10));
      for (const [i, entry] of entries.entries()) {
        assert.strictEqual(entry.settlements, 1, `Promise ${i} settled ${entry.settlements} times`);
      }
      assert.strictEqual(new Set(entries.map((entry) => entry.promise)).size, entries.length,
        'every call returned a Promise of its own');
      return entries.map(({ status, value }) => ({ status, value }));
    },
  };
}

/** The call records of one operation. */
function callsOf(op) {
  return desktop.calls().filter((record) => record.op === op);
}

/** The operation names of the call records, in order. */
function ops() {
  return desktop.calls().map((record) => record.op);
}

/**
 * A trusted desktop with an editor in front whose focused text area has
 * "Hello" selected. `app` and `focused` are merged over the editor and its
 * focused element; `scene` over the whole.
 */
function editorScene({ scene = {}, app = {}, focused = {} } = {}) {
  return {
    trusted: true,
    frontmost: EDITOR_PID,
    applications: [{
      pid: EDITOR_PID,
      executable: EDITOR_EXECUTABLE,
      bundleIdentifier: 'com.example.editor',
      attributes: {
        AXFocusedUIElement: { id: 'doc', AXRole: 'AXTextArea', AXSelectedText: 'Hello', ...focused },
      },
      ...app,
    }],
    ...scene,
  };
}

module.exports = {
  desktop,
  selection: desktop.selection,
  EDITOR_PID,
  EDITOR_EXECUTABLE,
  settled,
  answer,
  rejection,
  waitFor,
  exactlyOnce,
  callsOf,
  ops,
  editorScene,
};
