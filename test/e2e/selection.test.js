'use strict';
// The module on a real desktop: a virtual display, a session bus, the
// accessibility bus and real GTK 3 applications with text selected.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const { Session, skipReason, poll, nextChange } = require('./session');

const reason = skipReason();

/** The app command that shows `text` in a `widget` with `selected` (a part of `text`) selected. */
function show(widget, text, selected = '') {
  const at = selected === '' ? 0 : text.indexOf(selected);
  assert.ok(at >= 0, `"${selected}" is part of "${text}"`);
  const start = [...text.slice(0, at)].length;  // offsets in characters, as GTK counts them
  return { show: widget, text, start, end: start + [...selected].length };
}

// What getSelection() reads from each widget in front.
const SELECTIONS = [
  { name: 'an entry', command: show('entry', 'Hello, world', 'Hello'), text: 'Hello', editable: true },
  { name: 'a text view, across lines', command: show('textview', 'first line\nsecond line', 'line\nsecond'),
    text: 'line\nsecond', editable: true },
  { name: 'a selectable label', command: show('label', 'Read only text', 'only'), text: 'only', editable: false },
  { name: 'non-ASCII text in an entry', command: show('entry', 'Grüße, 世界 🌍 ok', 'Grüße, 世界 🌍'),
    text: 'Grüße, 世界 🌍', editable: true },
  { name: 'non-ASCII text in a text view', command: show('textview', 'ǅemal — naïve\n日本語 🎉 end', 'naïve\n日本語 🎉'),
    text: 'naïve\n日本語 🎉', editable: true },
  { name: 'non-ASCII text in a label', command: show('label', 'Ελληνικά ✓', 'Ελληνικά ✓'),
    text: 'Ελληνικά ✓', editable: false },
  { name: 'an entry with nothing selected', command: show('entry', 'Hello'), text: '', editable: true },
  { name: 'a password entry, whose text is never read', command: show('password', 'secret', 'secret'),
    text: '', editable: true },
];

describe('a real GTK 3 application', { skip: reason || false }, () => {
  let session;
  let selection;
  let app;

  // Shows `command` in `target` and waits until that application is in front.
  async function bringToFront(target, command) {
    await target.command(command);
    await poll(async () => (await selection.getFrontProcessID()) === target.pid, `pid ${target.pid} in front`);
  }

  function expected(target, text, editable) {
    return { text, editable, application: { pid: target.pid, name: target.executableName } };
  }

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    session.adopt();
    await session.startAccessibilityBus();
    selection = require('frontmost-selection');
    app = await session.startApp();
  });

  after(async () => {
    if (session) await session.stop();
  });

  test('reads the selection, its editability and the application', async (t) => {
    for (const { name, command, text, editable } of SELECTIONS) {
      await t.test(name, async () => {
        await bringToFront(app, command);
        assert.deepStrictEqual(await selection.getSelection(), expected(app, text, editable));
      });
    }
  });

  test("reads go to the application's own socket, not through the bus", async () => {
    await bringToFront(app, show('entry', 'Hello, world', 'Hello'));
    assert.strictEqual((await selection.getSelection()).text, 'Hello');
    const monitor = await session.monitorAccessibilityBus('org.a11y.atspi.Text', 'GetText', 'method_call');
    try {
      for (const [start, end, text] of [[0, 5, 'Hello'], [7, 12, 'world'], [0, 12, 'Hello, world']]) {
        await app.command({ select: [start, end] });
        await poll(async () => (await selection.getSelection()).text === text, `${JSON.stringify(text)} read`);
      }
      assert.strictEqual(monitor.count(), 0, 'GetText sent over the accessibility bus');
    } finally {
      monitor.end();
    }
  });

  test('an entry whose text is hidden while it stays focused is read as a password field from then on', async () => {
    await bringToFront(app, show('entry', 'secret', 'secret'));
    assert.deepStrictEqual(await selection.getSelection(), expected(app, 'secret', true));
    await app.command({ visible: false });
    try {
      assert.deepStrictEqual(await selection.getSelection(), expected(app, '', true));
    } finally {
      await app.command({ visible: true });
    }
  });

  test('every function answers for the application in front', async () => {
    assert.deepStrictEqual(Object.keys(selection), Object.keys(require('frontmost-selection/desktop').selection),
      'the nine functions of the simulated build, in the same order');
    await bringToFront(app, show('entry', 'Hello, world', 'world'));
    const answers = {
      checkAccessibilityPermissions: await selection.checkAccessibilityPermissions(false),
      prompted: await selection.checkAccessibilityPermissions(true),
      checkInputMonitoringPermissions: await selection.checkInputMonitoringPermissions(),
      askForInputMonitoringAccess: await selection.askForInputMonitoringAccess(),
      getFrontProcessID: await selection.getFrontProcessID(),
      getFrontApplicationName: await selection.getFrontApplicationName(),
      getFrontApplicationPosition: await selection.getFrontApplicationPosition(),
      getFrontApplicationCursorType: await selection.getFrontApplicationCursorType(),
      hasTextSelected: await selection.hasTextSelected(),
      getSelection: await selection.getSelection(),
    };
    assert.deepStrictEqual(answers, {
      checkAccessibilityPermissions: true,
      prompted: true,
      checkInputMonitoringPermissions: 'authorized',
      askForInputMonitoringAccess: 'authorized',
      getFrontProcessID: app.pid,
      getFrontApplicationName: app.executableName,
      getFrontApplicationPosition: '1,1',
      getFrontApplicationCursorType: 'arrow',
      hasTextSelected: '0',
      getSelection: expected(app, 'world', true),
    });
  });

  test('calls made at once are all answered, each in full', async () => {
    await bringToFront(app, show('textview', 'one two three', 'two'));
    const calls = Array.from({ length: 24 }, (_, i) => (i % 3 === 0
      ? selection.getFrontProcessID()
      : i % 3 === 1 ? selection.checkAccessibilityPermissions(false) : selection.getSelection()));
    const answers = await Promise.all(calls);
    answers.forEach((answer, i) => {
      const want = [app.pid, true, expected(app, 'two', true)][i % 3];
      assert.deepStrictEqual(answer, want, `call ${i}`);
    });
  });

  test('calls in flight while the selection changes: each answer is no older than its call, each settles once', async () => {
    const text = 'abcdefghijklmnopqrstuvwxyz';
    await bringToFront(app, show('entry', text, 'a'));
    // The selection grows by a character before each round of calls; the
    // calls before stay in flight, and richer reads that are not shared
    // (each with a timeout of its own) keep the backend's thread busy, so
    // that calls are made while reads are queued and running.
    const { readSelection } = require('frontmost-selection/read');
    const calls = [];
    const settlements = [];
    const busy = [];
    for (let end = 1; end <= text.length; end++) {
      await app.command({ select: [0, end] });
      busy.push(readSelection({ timeout: 2000 + end }), readSelection({ timeout: 3000 + end }));
      for (let i = 0; i < 8; i++) {
        const index = calls.length;
        settlements[index] = 0;
        calls.push(selection.getSelection().then((answer) => {
          settlements[index]++;
          return { end, seen: answer.text.length };
        }));
      }
    }
    for (const { end, seen } of await Promise.all(calls)) {
      assert.ok(seen >= end, `a call made with ${end} characters selected was answered with ${seen}`);
    }
    await Promise.all(busy);
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepStrictEqual(settlements, Array(calls.length).fill(1));
  });

  test('follows the front application from one application to another and back', async () => {
    const other = await session.startApp();
    await bringToFront(app, show('textview', 'first application', 'first'));
    // The other application selects nothing: selecting would take the X
    // selection, and GTK then clears the first one's.
    await bringToFront(other, show('button', 'Press'));
    assert.strictEqual(await selection.getFrontApplicationName(), other.executableName);
    // A focused element without text is no valid selection, and is asked
    // nothing of a Text interface it does not declare (GTK would log a
    // failed assertion for each such request).
    await assert.rejects(selection.getSelection(), { message: `no valid selection, pid:${other.pid}` });
    await assert.rejects(selection.getSelection(), { message: `no valid selection, pid:${other.pid}` });
    assert.doesNotMatch(other.stderr(), /ATK_IS_TEXT/);
    await bringToFront(app, { present: true });
    assert.deepStrictEqual(await selection.getSelection(), expected(app, 'first', true));
    await other.quit();
  });

  test("a fresh process's first call amid 40 other applications: the one whose window has the keyboard focus, the bus daemon asked for few of their processes", async () => {
    const startOthers = (count) => Promise.all(Array.from({ length: count },
      () => session.startFakeApp({ announce: false, active: null })));
    const others = await startOthers(20);
    const middle = await session.startApp();
    others.push(...await startOthers(20));
    // Presented with no window manager, its window takes the X server's input focus.
    await middle.command(show('entry', 'amid the others', 'amid'));
    const asked = await session.monitorAccessibilityBus('org.freedesktop.DBus', 'GetConnectionUnixProcessID', 'method_call');
    try {
      const script = `require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'index.js'))}).getSelection()
        .then((read) => console.log(JSON.stringify(read)), (error) => console.log(JSON.stringify(error.message)));`;
      const child = spawnSync(process.execPath, ['-e', script], { env: session.env, encoding: 'utf8', timeout: 15000 });
      assert.deepStrictEqual(JSON.parse(child.stdout), expected(middle, 'amid', true), child.stderr);
      // Fewer than half of the 43 on the bus (all of them, asked at once, before).
      await poll(() => asked.count() > 0, 'the requests seen');
      assert.ok(asked.count() < 22, `${asked.count()} processes asked`);
    } finally {
      asked.end();
      await middle.quit();
      for (const other of others) await other.quit();
    }
  });

  describe('the watcher, driven by AT-SPI events (its safety poll off)', () => {
    const { watchSelection } = require('frontmost-selection/watch');

    const withText = (text) => ({ selection: current }) => current !== null && current.text === text;

    test('reports selections changed in place and by a new window, a switch of the front application and its quitting', async () => {
      await bringToFront(app, show('entry', 'Hello, world', 'Hello'));
      const watcher = watchSelection({ interval: 0 });
      try {
        assert.strictEqual(watcher.mode, 'events');
        assert.deepStrictEqual((await nextChange(watcher, () => true)).selection, expected(app, 'Hello', true));
        // Changed in place, as a user's keys or mouse change it.
        for (const [start, end, text] of [[0, 12, 'Hello, world'], [0, 11, 'Hello, worl'], [0, 0, '']]) {
          const change = nextChange(watcher, withText(text));
          await app.command({ select: [start, end] });
          assert.deepStrictEqual((await change).selection, expected(app, text, true), `${start}..${end}`);
        }
        let change = nextChange(watcher, withText('world'));
        await app.command(show('entry', 'Hello, world', 'world'));
        assert.deepStrictEqual((await change).selection, expected(app, 'world', true), 'selected by the application');

        const other = await session.startApp();
        try {
          change = nextChange(watcher, ({ error }) => error !== null && error.pid === other.pid);
          await other.command(show('button', 'Press'));
          assert.strictEqual((await change).error.message, `no valid selection, pid:${other.pid}`);
          change = nextChange(watcher, ({ error }) => error !== null && error.message === 'no front process');
          await other.quit();
          await change;
          change = nextChange(watcher, withText('world'));
          await app.command({ present: true });
          assert.deepStrictEqual((await change).selection, expected(app, 'world', true), 'back in front');
        } finally {
          await other.quit();
        }
      } finally {
        watcher.close();
      }
    });

    test('subscribes to text selection events only while watching', async () => {
      await bringToFront(app, show('entry', 'Hello, world', 'Hello'));
      const monitor = await session.monitorAccessibilityBus('org.a11y.atspi.Event.Object', 'TextSelectionChanged');
      const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      // The application sends the event only while some client listens for it.
      let end = 12;
      const sentOnSelect = async () => {
        const before = monitor.count();
        await app.command({ select: [0, --end] });
        await sleep(300);
        return monitor.count() - before;
      };
      try {
        assert.strictEqual(await sentOnSelect(), 0, 'before watching');
        const watcher = watchSelection({ interval: 0 });
        await nextChange(watcher, () => true);
        await poll(async () => (await sentOnSelect()) > 0, 'the event sent while watching');
        watcher.close();
        await poll(async () => (await sentOnSelect()) === 0, 'no event sent after close');
      } finally {
        monitor.end();
      }
    });

    test('a process that closes its watcher exits', async () => {
      await bringToFront(app, show('entry', 'Hello, world', 'Hello'));
      const script = `
        const { watchSelection } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'watch.js'))});
        const watcher = watchSelection({ interval: 0 });
        watcher.once('change', ({ selection, error }) => {
          console.log(JSON.stringify(error ? error.message : selection.text));
          watcher.close();
        });`;
      const started = performance.now();
      const child = spawnSync(process.execPath, ['-e', script], { env: session.env, encoding: 'utf8', timeout: 15000 });
      assert.strictEqual(child.error, undefined, `it exited by itself (${(performance.now() - started).toFixed(0)} ms)`);
      assert.deepStrictEqual([child.status, child.stdout], [0, '"Hello"\n'], child.stderr);
    });

    test("the command-line tool's --watch says it is in events mode, then prints the selection", async () => {
      await bringToFront(app, show('entry', 'Hello, world', 'Hello'));
      const tool = path.join(__dirname, '..', '..', 'bin', 'frontmost-selection.js');
      const { signal, stdout } = spawnSync(process.execPath, [tool, '--watch'],
        { env: session.env, encoding: 'utf8', timeout: 3000, killSignal: 'SIGINT' });
      assert.strictEqual(signal, 'SIGINT', 'it watches until interrupted');
      const lines = stdout.trim().split('\n');
      assert.match(lines[0], /^watching \(events: /);
      assert.match(lines[1], new RegExp(`Z \\{"text":"Hello","editable":true,"application":\\{"pid":${app.pid},`));
    });
  });

  test('no application in front', async () => {
    await bringToFront(app, show('entry', 'Hello', 'Hello'));
    await app.command({ hide: true });
    await poll(async () => (await selection.getFrontProcessID()) === 0, 'no application in front');
    assert.strictEqual(await selection.getFrontApplicationName(), '');
    assert.strictEqual(await selection.getFrontApplicationPosition(), '0,0');
    await assert.rejects(selection.getSelection(), { message: 'no front process' });
  });

  test('a front application that stops answering: calls fail in bounded time, and read again once it answers', async () => {
    await bringToFront(app, show('entry', 'Hello, world', 'Hello'));
    process.kill(app.pid, 'SIGSTOP');
    try {
      const started = Date.now();
      const outcomes = await Promise.allSettled([selection.getSelection(), selection.getFrontProcessID()]);
      const elapsed = Date.now() - started;
      // Its window is still the active one: it is in front, but its text cannot be read.
      assert.deepStrictEqual(outcomes, [
        { status: 'rejected', reason: Object.assign(new Error(`no valid selection, pid:${app.pid}`),
          { code: 'ERR_NO_VALID_SELECTION', pid: app.pid }) },
        { status: 'fulfilled', value: app.pid },
      ]);
      assert.ok(elapsed < 2500, `answered after ${elapsed} ms`);
    } finally {
      process.kill(app.pid, 'SIGCONT');
    }
    await poll(async () => (await selection.getSelection()).text === 'Hello', 'the application answering again');
    assert.deepStrictEqual(await selection.getSelection(), expected(app, 'Hello', true));
  });

  test('100 calls pending on a stopped front application hold nothing of the host', async (t) => {
    await bringToFront(app, show('entry', 'Hello, world', 'Hello'));
    process.kill(app.pid, 'SIGSTOP');
    try {
      const started = performance.now();
      const calls = Array.from({ length: 100 }, (_, i) => (i % 2 ? selection.getSelection() : selection.getFrontApplicationName()));
      const read = fs.promises.readFile(__filename).then(() => performance.now() - started);
      const readMs = await read;
      assert.ok(readMs < 100, `fs.readFile waited ${readMs.toFixed(1)} ms`);
      const outcomes = await Promise.allSettled(calls);
      const elapsed = performance.now() - started;
      outcomes.forEach((outcome, i) => {
        if (i % 2) assert.strictEqual(outcome.reason.message, `no valid selection, pid:${app.pid}`, `call ${i}`);
        else assert.strictEqual(outcome.value, app.executableName, `call ${i}`);
      });
      assert.ok(elapsed < 2500, `the last call settled after ${elapsed.toFixed(0)} ms`);
      t.diagnostic(`fs.readFile ${readMs.toFixed(1)} ms; the last of 100 calls ${elapsed.toFixed(0)} ms`);
    } finally {
      process.kill(app.pid, 'SIGCONT');
    }
    await poll(async () => (await selection.getSelection()).text === 'Hello', 'the application answering again');
  });

  test('a stopped application in the background costs the call in front nothing', async () => {
    const other = await session.startApp();
    await bringToFront(other, show('button', 'Press'));
    await bringToFront(app, show('entry', 'Hello, world', 'world'));
    process.kill(other.pid, 'SIGSTOP');
    try {
      for (let i = 0; i < 20; i++) {
        const started = performance.now();
        assert.deepStrictEqual(await selection.getSelection(), expected(app, 'world', true));
        const elapsed = performance.now() - started;
        assert.ok(elapsed < 50, `call ${i} took ${elapsed.toFixed(1)} ms`);
      }
    } finally {
      process.kill(other.pid, 'SIGCONT');
    }
    await other.quit();
  });

  test('a focused entry in a window of 10,000 labels reads in milliseconds', async () => {
    await bringToFront(app, { ...show('entry', 'among labels', 'among'), labels: 10000 });
    await poll(async () => (await selection.getSelection()).text === 'among', 'the entry read');
    const started = performance.now();
    assert.deepStrictEqual(await selection.getSelection(), expected(app, 'among', true));
    const elapsed = performance.now() - started;
    assert.ok(elapsed < 50, `read in ${elapsed.toFixed(1)} ms`);
    await app.command(show('entry', 'small again', 'small'));  // the next tests' window is small
  });

  test('accessibility off; asking turns it on again', async () => {
    await bringToFront(app, show('entry', 'Hello, world', 'Hello'));
    session.setAccessibility(false);
    await poll(async () => (await selection.checkAccessibilityPermissions(false)) === false, 'accessibility off');
    assert.strictEqual(await selection.checkAccessibilityPermissions(false), false, 'checking changes nothing');
    assert.strictEqual(session.accessibilityEnabled(), false);
    await assert.rejects(selection.getSelection(), { message: 'permission not enabled' });
    assert.strictEqual(await selection.checkAccessibilityPermissions(true), true, 'asking turns it on');
    assert.strictEqual(session.accessibilityEnabled(), true);
    assert.deepStrictEqual(await selection.getSelection(), expected(app, 'Hello', true));
  });

  test('the command-line tool with --ask turns accessibility on and says what needs a restart', () => {
    const tool = path.join(__dirname, '..', '..', 'bin', 'frontmost-selection.js');
    session.setAccessibility(false);
    const run = (...args) => spawnSync(process.execPath, [tool, ...args], { env: session.env, encoding: 'utf8', timeout: 30000 });
    const without = run();
    assert.match(without.stdout, /`frontmost-selection --ask`/);
    assert.strictEqual(session.accessibilityEnabled(), false, 'without --ask nothing changes');
    const asked = run('--ask');
    assert.strictEqual(asked.status, 0, asked.stderr);
    assert.match(asked.stdout, /checkAccessibilityPermissions:\s+true/);
    assert.match(asked.stdout, /are read only after a restart/);
    assert.strictEqual(session.accessibilityEnabled(), true);
  });
});
