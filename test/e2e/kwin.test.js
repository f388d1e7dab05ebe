'use strict';
// The module under KWin: kwin_wayland on its virtual backend, run as a user
// other than root with that user's session bus, weston-terminal (a terminal
// that does not join AT-SPI) as its client, and the module in a process given
// no X display nor sway. The front application comes from KWin's scripting
// interface; the primary selection over data-control.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { Session, skipReason, poll, nextChange, onPath, startWaylandClient } = require('./session');

let reason = skipReason();
if (!reason) {
  const missing = ['kwin_wayland', 'weston-terminal', 'setpriv'].filter((command) => !onPath(command));
  if (missing.length > 0) reason = `missing: ${missing.join(', ')}`;
  if (reason && process.env.FRONTMOST_SELECTION_E2E === 'require') {
    throw new Error(`the KWin end-to-end tests must run, but cannot: ${reason}`);
  }
}

describe('weston-terminal under KWin', { skip: reason || false }, () => {
  let session;
  let kwin;
  let selection;
  let first;

  before(async () => {
    session = new Session();
    kwin = await session.startKWin();
    session.adopt();
    for (const key of ['DISPLAY', 'SWAYSOCK']) delete process.env[key];
    Object.assign(process.env, kwin.module);
    selection = require('frontmost-selection');
    first = kwin.run('weston-terminal', []);
    await poll(async () => (await selection.getFrontProcessID()) === first.pid, 'the terminal in front');
  });

  after(async () => {
    if (session) await session.stop();
  });

  test('the front process and its name from KWin\'s script, and the next window activated as KWin tells it', async () => {
    assert.strictEqual(await selection.getFrontApplicationName(), 'weston-terminal');
    const { watchSelection } = require('frontmost-selection/watch');
    const watcher = watchSelection({ interval: 0 });
    try {
      await nextChange(watcher, () => true);
      const second = kwin.run('weston-terminal', []);
      // Heard from KWin's call back: the watcher does not poll.
      await nextChange(watcher, (change) => change.error?.message === `no valid selection, pid:${second.pid}`);
      assert.strictEqual(await selection.getFrontProcessID(), second.pid);
      await session.end(second);
      await poll(async () => (await selection.getFrontProcessID()) === first.pid, 'the first terminal in front again');
    } finally {
      watcher.close();
    }
  });

  test('the primary selection over data-control, as the front application\'s', async () => {
    const owner = await startWaylandClient(kwin, ['primary', 'hello kwin']);
    const expected = { text: 'hello kwin', editable: false, application: { pid: first.pid, name: 'weston-terminal' } };
    await poll(async () => {
      try {
        return (await selection.getSelection()).text === 'hello kwin';
      } catch (error) {
        return false;
      }
    }, 'the selection');
    assert.deepStrictEqual(await selection.getSelection(), expected);
    const { readSelection } = require('frontmost-selection/read');
    assert.deepStrictEqual(await readSelection(), { ...expected, bounds: null, source: 'primary' });
    owner.child.stdin.end();
  });
});
