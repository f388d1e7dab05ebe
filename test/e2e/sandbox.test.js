'use strict';
// A sandboxed application, connected as Flatpak connects one (its own pid
// namespace, the accessibility bus only through xdg-dbus-proxy, its own
// socket out of reach): in front with its own pid and name, never the
// proxy's, and read through AT-SPI, without and then with a window manager.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { Session, skipReason, poll, onPath } = require('./session');

const missing = ['xdg-dbus-proxy', 'unshare', 'openbox', 'xdotool', 'xwininfo'].filter((command) => !onPath(command));
const unprivileged = process.getuid && process.getuid() !== 0 ? 'unshare --pid and mount need root here' : null;
if ((missing.length > 0 || unprivileged) && process.env.FRONTMOST_SELECTION_E2E === 'require') {
  throw new Error(`the sandbox tests must run, but cannot: ${unprivileged || `missing ${missing.join(', ')}`}`);
}
const reason = skipReason() || (missing.length > 0 ? `missing: ${missing.join(', ')}` : unprivileged);

describe('an application behind a D-Bus proxy in a pid namespace of its own', { skip: reason || false }, () => {
  let session;
  let selection;
  let readSelection;
  let app;

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    session.adopt();
    await session.startAccessibilityBus();
    session.setAccessibility(true);
    selection = require('frontmost-selection');
    ({ readSelection } = require('frontmost-selection/read'));
    app = await session.startSandboxedApp();
  });

  after(async () => {
    if (session) await session.stop();
  });

  const reads = (text) => poll(async () => {
    const read = await readSelection().catch(() => null);
    return read && read.text === text ? read : null;
  }, `the selection ${JSON.stringify(text)}`);

  // Bounds are given where the X server names the front window (as for any application).
  async function assertReadThroughAccessibility(text, withBounds) {
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, `pid ${app.pid} in front`);
    const read = await reads(text);
    assert.deepStrictEqual({ ...read, bounds: undefined }, {
      text, editable: true, application: { pid: app.pid, name: app.executableName }, source: 'accessibility', bounds: undefined,
    });
    if (withBounds) assert.ok(read.bounds && read.bounds.height > 0, JSON.stringify(read.bounds));
    assert.deepStrictEqual(await selection.getSelection(), { text, editable: true, application: { pid: app.pid, name: app.executableName } });
    assert.notStrictEqual(app.pid, app.proxy);
    assert.notStrictEqual(app.pid, app.pidInside, 'its own pid namespace');
  }

  test('without a window manager: its activation names it', async () => {
    await app.command({ show: 'entry', text: 'Hello, sandbox', start: 7, end: 14 });
    await assertReadThroughAccessibility('sandbox', false);
  });

  test('two processes behind one proxy, without a window manager: the one whose connection cannot be told is unknown, never the proxy', async () => {
    const second = await session.startSandboxedApp(app);
    await second.command({ show: 'entry', text: 'other', start: 0, end: 5 });
    await poll(async () => (await selection.getFrontProcessID().catch(() => 0)) !== app.pid, 'the first out of front');
    const front = await selection.getFrontProcessID().catch(() => 0);
    // Unknown, unless the X server's keyboard focus names its window (as it
    // does where the window took it): never the proxy, never the other.
    assert.ok(front === 0 || front === second.pid, `front ${front}, proxy ${second.proxy}, second ${second.pid}`);
    // Where Flatpak records the second as its instance's process, it is that one at any rate.
    const instance = path.join(process.env.XDG_RUNTIME_DIR, '.flatpak', '1234567890');
    fs.mkdirSync(instance, { recursive: true });
    fs.writeFileSync(path.join(instance, 'bwrapinfo.json'), `{\n    "child-pid": ${second.pid},\n    "mnt-namespace": 4026532401\n}\n`);
    await second.command({ select: [1, 3] });
    await poll(async () => (await selection.getFrontProcessID().catch(() => 0)) === second.pid, 'the recorded one in front');
    assert.deepStrictEqual(await selection.getSelection(), { text: 'th', editable: true, application: { pid: second.pid, name: second.executableName } });
    fs.rmSync(path.join(process.env.XDG_RUNTIME_DIR, '.flatpak'), { recursive: true });
    await session.end(second.child);
    await app.command({ present: true });
  });

  test('under openbox: its X window names it', async () => {
    await session.startWindowManager();
    await app.command({ select: [0, 5] });
    // Its _NET_WM_PID is its pid inside its namespace; the X server knows the real one.
    await session.activate(['--pid', String(app.pidInside)]);
    await assertReadThroughAccessibility('Hello', true);
  });
});
