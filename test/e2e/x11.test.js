'use strict';
// The X11 path against X clients that AT-SPI does not see (x_client.py, over
// python3-xlib), with no window manager (each client names itself the active
// window): a PRIMARY owner that never answers is asked once and then left
// alone; the X server dies and another starts on the same display, and every
// call settles within its deadline throughout and reads the new server's
// client soon after it appears.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const { Session, skipReason, poll, gtkPython } = require('./session');

const X_CLIENT = path.join(__dirname, 'x_client.py');
// A whole call's deadline is 2 s; what settles later is late.
const CALL_BOUND_MS = 2500;

function xlibSkipReason() {
  const reason = skipReason();
  if (reason) return reason;
  if (spawnSync(gtkPython(), ['-c', 'import Xlib.display'], { stdio: 'ignore' }).status === 0) return null;
  const missing = 'missing: Xlib for Python 3 (python3-xlib)';
  if (process.env.FRONTMOST_SELECTION_E2E === 'require') {
    throw new Error(`the end-to-end tests of the X11 path must run, but cannot: ${missing}`);
  }
  return missing;
}

const reason = xlibSkipReason();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Makes the call; checks that it settled within the bound; its outcome.
async function settles(call) {
  const started = performance.now();
  const outcome = await call().then((value) => ({ value }), (error) => ({ error: error.message }));
  const elapsed = performance.now() - started;
  assert.ok(elapsed < CALL_BOUND_MS, `settled after ${elapsed.toFixed(0)} ms: ${JSON.stringify(outcome)}`);
  return { ...outcome, elapsed };
}

describe('the X11 path', { skip: reason || false }, () => {
  let session;
  let selection;

  // An X client in front that owns PRIMARY with `text`, answering
  // conversions or (`mode` silent) not.
  const startClient = (mode, text) => session.startLineProgram(X_CLIENT, [mode, text]);

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    session.adopt();
    // The accessibility bus outlives the X server here (it is started with
    // no display): what ends with the server is the X11 path's alone.
    const env = session.env;
    session.env = { ...env };
    delete session.env.DISPLAY;
    try {
      await session.startAccessibilityBus();
    } finally {
      session.env = env;
    }
    selection = require('frontmost-selection');
  });

  after(async () => {
    if (session) await session.stop();
  });

  test('a PRIMARY owner that never answers is asked once, then left alone for a second', async () => {
    const client = await startClient('silent', 'at last');
    await poll(async () => (await selection.getFrontProcessID()) === client.pid, 'the client in front');
    const none = { message: `no valid selection, pid:${client.pid}` };
    let started = performance.now();
    await assert.rejects(selection.getSelection(), none);
    const asked = performance.now() - started;
    assert.ok(asked >= 900 && asked < 1500, `asked for ${asked.toFixed(0)} ms`);
    const silent = performance.now();
    await client.command({ mode: 'answer' });
    while (performance.now() - silent < 700) {
      started = performance.now();
      await assert.rejects(selection.getSelection(), none);
      const took = performance.now() - started;
      assert.ok(took < 100, `left alone, yet the call took ${took.toFixed(0)} ms`);
      await sleep(50);
    }
    // Asked again once its second is over: it answers now.
    await poll(async () => (await selection.getSelection()).text === 'at last', 'its selection');
    const readAfter = performance.now() - silent;
    assert.ok(readAfter >= 950 && readAfter < 1500, `read ${readAfter.toFixed(0)} ms after it did not answer`);
    await client.quit();
  });

  test('a PRIMARY owner that sends INCR parts without end: each call bounded, the host\'s memory too, the owner then left alone', async (t) => {
    const client = await startClient('incr-endless', 'endless');
    try {
      await poll(async () => (await selection.getFrontProcessID()) === client.pid, 'the client in front');
      const none = { message: `no valid selection, pid:${client.pid}` };
      const before = process.memoryUsage().rss;
      let peak = before;
      const times = [];
      for (const until = performance.now() + 3000; performance.now() < until;) {
        const { error, elapsed } = await settles(() => selection.getSelection());
        assert.strictEqual(error, none.message);
        times.push(elapsed);
        peak = Math.max(peak, process.memoryUsage().rss);
      }
      const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MB`;
      const { asked } = await client.command({});
      t.diagnostic(`${times.length} calls, the slowest ${Math.max(...times).toFixed(0)} ms; the owner asked ${asked} ` +
        `times; the host ${mb(before)} -> peak ${mb(peak)}`);
      // Given up within the transfer's bounds (1 s, 8 MB), then left alone
      // for a second, then two: asked at most three times in 3 s.
      assert.ok(asked >= 1 && asked <= 3, `asked ${asked} times`);
      assert.ok(Math.max(...times) < 1300, `the slowest took ${Math.max(...times).toFixed(0)} ms`);
      assert.ok(times.length > 10, `only ${times.length} calls in 3 s`);
      assert.ok(peak - before < 100 * 2 ** 20, `the host went from ${mb(before)} to ${mb(peak)}`);
    } finally {
      await client.quit();
    }
  });

  test('a PRIMARY owner that answers with an ATOM or an INTEGER: no text', async (t) => {
    for (const mode of ['atom', 'integer']) {
      await t.test(mode, async () => {
        const client = await startClient(mode, 'not text');
        try {
          await poll(async () => (await selection.getFrontProcessID()) === client.pid, 'the client in front');
          await assert.rejects(selection.getSelection(), { message: `no valid selection, pid:${client.pid}` });
          await client.command({ mode: 'answer' });
          assert.strictEqual((await selection.getSelection()).text, 'not text');
        } finally {
          await client.quit();
        }
      });
    }
  });

  test('the X server dies and another starts on the same display: calls settle in time, and its client is read within 1 s', async () => {
    const { watchSelection } = require('frontmost-selection/watch');
    const first = await startClient('answer', 'before');
    await poll(async () => (await selection.getSelection()).text === 'before', 'the first server\'s client');
    // A watcher, on its safety poll and the X server's events.
    const watcher = watchSelection();
    const seen = [];
    watcher.on('change', (change) => seen.push(change.selection && change.selection.text));
    try {
      await poll(() => seen.includes('before'), 'the watcher\'s first change');

      const server = session.processes.find((child) => child.spawnargs[0] === 'Xvfb' && child.exitCode === null);
      const gone = new Promise((resolve) => server.once('exit', resolve));
      process.kill(-server.pid, 'SIGKILL');
      await gone;
      // No server: nothing is in front, and no call waits past its deadline.
      const outcomes = new Set();
      for (const until = performance.now() + 1500; performance.now() < until;) {
        const [read, front] = await Promise.all([settles(() => selection.getSelection()),
          settles(() => selection.getFrontProcessID())]);
        outcomes.add(read.error || 'a selection').add(front.value);
      }
      assert.ok(outcomes.has('no front process') && outcomes.has(0), [...outcomes].join(', '));
      await poll(() => first.child.exitCode !== null || first.child.signalCode !== null, 'the first client to end');

      session.start('Xvfb', [session.env.DISPLAY, '-screen', '0', '1024x768x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
      // It connects as soon as the server takes clients, and says so once in front.
      const second = await startClient('answer', 'after');
      const appeared = performance.now();
      const calls = [];
      await poll(async () => {
        const call = await settles(() => selection.getSelection());
        calls.push(call);
        return call.value && call.value.text === 'after' && call.value.application.pid === second.pid;
      }, 'the new server\'s client');
      const took = performance.now() - appeared;
      assert.ok(took < 1000, `read ${took.toFixed(0)} ms after it appeared (${calls.length} calls)`);
      await poll(() => seen.includes('after'), 'the watcher to read the new server', 3000);
      await second.quit();
    } finally {
      watcher.close();
    }
  });
});
