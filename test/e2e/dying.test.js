'use strict';
// The desktop going away under a host that reads all the time with a
// watcher running (fixtures/reader.js, a process of its own, so that its
// stderr is seen): the accessibility registry killed, the accessibility bus
// ended and started again, the session bus killed, the X server killed. Every call settles within
// its bound throughout, the watcher keeps running, a new application is
// read within a second of appearing, and nothing reaches the host's stderr.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { Session, skipReason, poll } = require('./session');

const reason = skipReason();

// A whole call's deadline is 2 s; what settles later is late.
const CALL_BOUND_MS = 2500;
const READER = path.join(__dirname, 'fixtures', 'reader.js');

// The pid of the process that owns `name` on the bus at `address`, or null.
function ownerPid(address, name) {
  const result = spawnSync('dbus-send', [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', `string:${name}`], { encoding: 'utf8' });
  const match = /uint32 (\d+)/.exec(result.stdout || '');
  return match ? Number(match[1]) : null;
}

describe('a dying desktop', { skip: reason || false }, () => {
  let session;
  let reader;
  let stderr = '';
  const records = [];

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    session.adopt();
    await session.startAccessibilityBus();
    reader = session.start(process.execPath, [READER], { stdio: ['pipe', 'pipe', 'pipe'], env: session.env });
    readline.createInterface({ input: reader.stdout }).on('line', (line) => records.push(JSON.parse(line)));
    reader.stderr.on('data', (chunk) => { stderr += chunk; });
  });

  after(async () => {
    if (reader) reader.stdin.end();
    if (session) await session.stop();
  });

  // The slowest call recorded since record `mark`.
  const slowestSince = (mark) => Math.max(0, ...records.slice(mark).filter((record) => record.call).map((record) => record.ms));
  // Waits for a read of `text` after record `mark`; the time it took.
  async function readSince(mark, text, timeoutMs = 20000) {
    const started = Date.now();
    await poll(() => records.slice(mark).some((record) => record.call === 'getSelection' && record.text === text),
      `the host to read ${JSON.stringify(text)}`, timeoutMs);
    return Date.now() - started;
  }
  const changesSince = (mark) => records.slice(mark).filter((record) => record.change !== undefined).length;

  test('a GTK application is read, and the watcher tells', async () => {
    const mark = records.length;
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await readSince(mark, 'Hello');
    await poll(() => records.slice(mark).some((record) => record.change === 'Hello'), 'the watcher to tell');
  });

  test('the registry killed: calls stay bounded, and the application is read on', async () => {
    const registry = ownerPid(session.a11yBusAddress(), 'org.a11y.atspi.Registry');
    assert.ok(registry, 'the registry runs');
    const mark = records.length;
    process.kill(registry, 'SIGKILL');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await readSince(records.length, 'Hello', 5000);
    assert.ok(slowestSince(mark) < CALL_BOUND_MS, `a call took ${slowestSince(mark).toFixed(0)} ms`);
  });

  test('the accessibility bus ended and started again: calls stay bounded, and a new application is read within 1 s', async () => {
    const mark = records.length;
    await session.stopAccessibilityBus();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await session.startAccessibilityBus();
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'New bus', start: 0, end: 3 });
    const took = await readSince(records.length, 'New', 5000);
    assert.ok(took < 1000, `read ${took} ms after the application appeared`);
    assert.ok(slowestSince(mark) < CALL_BOUND_MS, `a call took ${slowestSince(mark).toFixed(0)} ms`);
    assert.ok(changesSince(mark) > 0, 'the watcher told of a change');
  });

  test('the session bus killed: calls stay bounded', async () => {
    const mark = records.length;
    process.kill(session.sessionBusDaemon().pid, 'SIGKILL');
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.ok(records.length - mark > 10, 'the host goes on calling');
    assert.ok(slowestSince(mark) < CALL_BOUND_MS, `a call took ${slowestSince(mark).toFixed(0)} ms`);
  });

  test('the X server killed: calls stay bounded, and nothing reached the host\'s stderr', async () => {
    const xvfb = session.processes.find((child) => child.spawnargs[0] === 'Xvfb');
    const mark = records.length;
    process.kill(xvfb.pid, 'SIGKILL');
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.ok(records.length - mark > 10, 'the host goes on calling');
    assert.ok(slowestSince(mark) < CALL_BOUND_MS, `a call took ${slowestSince(mark).toFixed(0)} ms`);
    assert.strictEqual(reader.exitCode, null, 'the host runs');
    assert.strictEqual(stderr, '');
  });
});
