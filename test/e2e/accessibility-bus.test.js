'use strict';
// The module before the accessibility bus exists, while a bus daemon it must
// connect to does not answer, across a restart of the accessibility bus, and
// a watcher hearing accessibility switched off and on and the bus going.
// Its own file, so that this process's module meets a session without the
// bus first.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { performance } = require('node:perf_hooks');
const { Session, skipReason, poll, nextChange } = require('./session');

const reason = skipReason();

// A whole call's deadline is 2 s; what settles later is late.
const CALL_BOUND_MS = 2500;

describe('the accessibility bus', { skip: reason || false }, () => {
  let session;
  let selection;

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    session.adopt();
    selection = require('frontmost-selection');
  });

  after(async () => {
    if (session) await session.stop();
  });

  // With the daemon of `pid` stopped, eight calls and a file read at once:
  // the read is not held, every call settles in bounded time, and each
  // answers as with no bus. The slowest call's time goes to `t`'s diagnostics.
  async function boundedWhileStopped(t, pid) {
    process.kill(pid, 'SIGSTOP');
    try {
      const started = performance.now();
      const calls = [
        ...Array.from({ length: 3 }, () => selection.checkAccessibilityPermissions(false)),
        ...Array.from({ length: 3 }, () => selection.getFrontProcessID()),
        ...Array.from({ length: 2 }, () => selection.getSelection()),
      ].map((call) => call.then((value) => ({ value }), (error) => ({ error: error.message })));
      const readMs = await fs.promises.readFile(__filename).then(() => performance.now() - started);
      const outcomes = await Promise.all(calls);
      const elapsed = performance.now() - started;
      t.diagnostic(`slowest call ${elapsed.toFixed(0)} ms`);
      assert.ok(readMs < 100, `fs.readFile waited ${readMs.toFixed(1)} ms`);
      assert.ok(elapsed < CALL_BOUND_MS, `the last call settled after ${elapsed.toFixed(0)} ms`);
      assert.deepStrictEqual(outcomes, [
        { value: false }, { value: false }, { value: false }, { value: 0 }, { value: 0 }, { value: 0 },
        { error: 'no front process' }, { error: 'no front process' },
      ]);
    } finally {
      process.kill(pid, 'SIGCONT');
    }
  }

  test('the session bus stopped when the module first connects: calls settle in bounded time', async (t) => {
    await boundedWhileStopped(t, session.sessionBusDaemon().pid);
  });

  test('without it nothing is trusted and nothing is in front', async () => {
    const answers = {
      checkAccessibilityPermissions: await selection.checkAccessibilityPermissions(false),
      prompted: await selection.checkAccessibilityPermissions(true),
      getFrontProcessID: await selection.getFrontProcessID(),
      getFrontApplicationName: await selection.getFrontApplicationName(),
      getFrontApplicationPosition: await selection.getFrontApplicationPosition(),
      checkInputMonitoringPermissions: await selection.checkInputMonitoringPermissions(),
      askForInputMonitoringAccess: await selection.askForInputMonitoringAccess(),
    };
    assert.deepStrictEqual(answers, {
      checkAccessibilityPermissions: false,
      prompted: false,
      getFrontProcessID: 0,
      getFrontApplicationName: '',
      getFrontApplicationPosition: '0,0',
      checkInputMonitoringPermissions: 'authorized',
      askForInputMonitoringAccess: 'authorized',
    });
    await assert.rejects(selection.getSelection(), { message: 'no front process' });
  });

  test('once it starts, first with its daemon stopped, then with no application yet, then with one', async (t) => {
    await session.startAccessibilityBus();
    await boundedWhileStopped(t, session.a11yBusDaemonPid());
    await poll(() => selection.checkAccessibilityPermissions(false), 'the module to find the accessibility bus');
    assert.strictEqual(await selection.getFrontProcessID(), 0);
    await assert.rejects(selection.getSelection(), { message: 'no front process' });

    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'late start', start: 0, end: 4 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    assert.deepStrictEqual(await selection.getSelection(),
      { text: 'late', editable: true, application: { pid: app.pid, name: app.executableName } });
    await app.quit();
  });

  test('after the bus restarts, the new one is read within a few calls, and never trusted while unread', async (t) => {
    await session.stopAccessibilityBus();
    assert.strictEqual(await selection.checkAccessibilityPermissions(false), false);
    assert.strictEqual(await selection.getFrontProcessID(), 0);
    await assert.rejects(selection.getSelection(), { message: 'no front process' });

    await session.startAccessibilityBus();
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'new bus', start: 0, end: 3 });
    // Each round: whether access is said to be on, and what a read gives.
    let rounds = 0;
    for (;;) {
      rounds += 1;
      const trusted = await selection.checkAccessibilityPermissions(false);
      const read = await selection.getSelection().then((value) => value, (error) => error.message);
      if (read.text === 'new') break;
      assert.ok(!(trusted && read === 'no front process' && rounds > 3),
        `round ${rounds}: trusted, yet no front process`);
      assert.ok(rounds < 10, `round ${rounds}: still ${JSON.stringify(read)}`);
    }
    t.diagnostic(`read the new bus in ${rounds} rounds`);
    assert.deepStrictEqual(await selection.getSelection(),
      { text: 'new', editable: true, application: { pid: app.pid, name: app.executableName } });

    // The front application is followed from the new bus's events, whatever
    // names the applications got on it.
    const other = await session.startApp();
    for (const [target, command] of [[other, { show: 'button', text: 'Press' }], [app, { present: true }],
      [other, { present: true }], [app, { present: true }]]) {
      await target.command(command);
      await poll(async () => (await selection.getFrontProcessID()) === target.pid, `pid ${target.pid} in front`, 5000);
    }
    assert.strictEqual((await selection.getSelection()).text, 'new');
  });
  test('a watcher, its safety poll off, hears accessibility switched off and on, and the bus going and coming', async () => {
    const { watchSelection } = require('frontmost-selection/watch');
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'watched', start: 0, end: 7 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    const watcher = watchSelection({ interval: 0 });
    const reads = (text) => ({ selection: current }) => current !== null && current.text === text;
    try {
      await nextChange(watcher, reads('watched'));
      let change = nextChange(watcher, ({ error }) => error !== null && error.message === 'permission not enabled');
      session.setAccessibility(false);
      await change;
      change = nextChange(watcher, reads('watched'));
      session.setAccessibility(true);
      await change;
      // Gone: nothing in front, or, while the closed connection is not yet
      // noticed, no toolkit accessibility without the bus launcher.
      change = nextChange(watcher, ({ error }) => error !== null &&
        ['no front process', 'permission not enabled'].includes(error.message));
      await session.stopAccessibilityBus();
      await change;
      change = nextChange(watcher, reads('on the new bus'), 10000);
      await session.startAccessibilityBus();
      const later = await session.startApp();
      await later.command({ show: 'entry', text: 'on the new bus', start: 0, end: 14 });
      await change;
    } finally {
      watcher.close();
    }
  });
});
