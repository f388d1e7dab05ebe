'use strict';
// The module on a wlroots compositor: headless sway, run as a user other
// than root, with foot (a terminal that does not join AT-SPI) as its client,
// and the module in a process given no X display. The front application
// comes from sway's IPC (or, without it, from the foreign-toplevel list);
// foot's selection, made with a virtual pointer, is read over data-control
// without the focus moving.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Session, skipReason, poll, nextChange, onPath, startWaylandClient: startClient } = require('./session');

let reason = skipReason();
if (!reason) {
  const missing = ['sway', 'swaymsg', 'foot', 'setpriv'].filter((command) => !onPath(command));
  if (missing.length > 0) reason = `missing: ${missing.join(', ')}`;
  if (reason && process.env.FRONTMOST_SELECTION_E2E === 'require') {
    throw new Error(`the sway end-to-end tests must run, but cannot: ${reason}`);
  }
}

async function settles(call) {
  const start = performance.now();
  try {
    return { value: await call(), ms: performance.now() - start };
  } catch (error) {
    return { error: error.message, ms: performance.now() - start };
  }
}

describe('foot under headless sway', { skip: reason || false }, () => {
  let session;
  let sway;
  let selection;
  let foot;
  let pointer;

  // Selects foot's first line from column `from` to column `to` (its cells
  // are 8 by 18 pixels at the font size it is given), as a drag does.
  async function select(from, to, beforeRelease = () => {}) {
    await pointer.send(`move ${from * 8 + 2} 8`);
    await pointer.send('press');
    await pointer.send(`move ${to * 8 + 2} 8`);
    beforeRelease();
    await pointer.send('release');
  }

  before(async () => {
    session = new Session();
    sway = await session.startSway();
    await sway.startBuses();
    session.adopt();
    delete process.env.DISPLAY;
    Object.assign(process.env, sway.module);
    selection = require('frontmost-selection');
    pointer = await startClient(sway, ['pointer', '800', '600']);
    foot = sway.run('foot', ['-o', 'font=monospace:pixelsize=13', 'sh', '-c', 'printf "hello wayland world\\n"; exec sleep 1000']);
    await poll(() => {
      const node = sway.focused();
      return node && node.pid === foot.pid;
    }, 'foot focused');
  });

  after(async () => {
    if (session) await session.stop();
  });

  test('the front process and its name from sway', async () => {
    assert.strictEqual(await selection.getFrontProcessID(), foot.pid);
    assert.strictEqual(await selection.getFrontApplicationName(), 'foot');
  });

  test('without sway\'s IPC, from the foreign-toplevel list: foot\'s app id is its one process\'s name', () => {
    assertFrontWithoutSwayIpc(foot.pid);
  });

  test('a process that takes KWin\'s name on the session bus, not being the compositor, is not asked', async () => {
    const impostor = await session.startLineProgram(path.join(__dirname, 'fake_kwin.py'), []);
    assertFrontWithoutSwayIpc(foot.pid);
    assert.deepStrictEqual(await impostor.command({}), { loaded: 0, told: 0 });
    await impostor.quit();
  });

  test('an IPC socket that never answers costs 1 s once, then the foreign-toplevel list answers at once', () => {
    const script = `
      const net = require('node:net');
      const server = net.createServer(() => {}).listen(process.argv[1], async () => {
        const selection = require('frontmost-selection');
        const times = [];
        let pid;
        for (let i = 0; i < 4; i++) {
          const start = performance.now();
          pid = await selection.getFrontProcessID();
          times.push(performance.now() - start);
        }
        process.stdout.write(JSON.stringify({ pid, times }));
        process.exit(0);
      });`;
    const socket = path.join(session.dir, 'silent-sway.sock');
    const said = spawnSync(process.execPath, ['-e', script, socket],
      { env: { ...process.env, SWAYSOCK: socket }, encoding: 'utf8', timeout: 20000 });
    const { pid, times } = JSON.parse(said.stdout || '{}');
    assert.strictEqual(pid, foot.pid, said.stderr);
    assert.ok(times[0] >= 900 && times[0] < 1500, `first call ${times[0].toFixed(0)} ms`);
    for (const ms of times.slice(1)) assert.ok(ms < 100, `then ${times.map((t) => t.toFixed(0)).join(', ')} ms`);
  });

  test('foot\'s selection is read over data-control, and the focus does not move', async () => {
    const focused = sway.focused().id;
    await select(0, 12);
    const expected = { text: 'hello wayland', editable: false, application: { pid: foot.pid, name: 'foot' } };
    await poll(async () => (await settles(() => selection.getSelection())).value?.text === 'hello wayland', 'the selection');
    assert.deepStrictEqual(await selection.getSelection(), expected);
    const { readSelection } = require('frontmost-selection/read');
    assert.deepStrictEqual(await readSelection(), { ...expected, bounds: null, source: 'primary' });
    assert.strictEqual(sway.focused().id, focused);
  });

  test('the watcher reports foot\'s new selection within 100 ms of its release', async () => {
    const { watchSelection } = require('frontmost-selection/watch');
    const watcher = watchSelection({ interval: 0 });
    try {
      await nextChange(watcher, (change) => change.selection?.text === 'hello wayland');
      let released;
      const changed = nextChange(watcher, (change) => change.selection?.text === 'wayland world');
      await select(6, 18, () => { released = performance.now(); });
      await changed;
      const took = performance.now() - released;
      assert.ok(took < 100, `reported ${took.toFixed(0)} ms after the release`);
    } finally {
      watcher.close();
    }
  });

  test('an owner of the primary selection that never sends costs at most 1 s once, then nothing', async () => {
    const owner = await startClient(sway, ['silent-primary', 'text/plain;charset=utf-8']);
    const first = await settles(() => selection.getSelection());
    assert.strictEqual(first.error, `no valid selection, pid:${foot.pid}`);
    assert.ok(first.ms >= 900 && first.ms < 1300, `${first.ms.toFixed(0)} ms`);
    for (let i = 0; i < 3; i++) {
      const again = await settles(() => selection.getSelection());
      assert.strictEqual(again.error, `no valid selection, pid:${foot.pid}`);
      assert.ok(again.ms < 100, `${again.ms.toFixed(0)} ms`);
    }
    assert.deepStrictEqual(owner.seen.filter((line) => line === 'asked'), ['asked']);
    // A selection made after it is read at once.
    await select(0, 4);
    await poll(async () => (await settles(() => selection.getSelection())).value?.text === 'hello', 'foot\'s new selection', 2000);
    owner.child.stdin.end();
  });

  test('a GTK 3 application of the same user is read through AT-SPI, its pid from sway', async () => {
    const keyboard = await startClient(sway, ['keyboard']);
    const app = await sway.startApp();
    await app.command({ show: 'entry', text: 'Hello, sway', start: 7, end: 11 });
    await poll(() => sway.focused()?.pid === app.pid, 'the application focused');
    const expected = { text: 'sway', editable: true, application: { pid: app.pid, name: app.executableName } };
    assert.strictEqual(await selection.getFrontProcessID(), app.pid);
    assert.deepStrictEqual(await selection.getSelection(), expected);
    const { readSelection } = require('frontmost-selection/read');
    assert.deepStrictEqual(await readSelection(), { ...expected, bounds: null, source: 'accessibility' });
    // Its window gone, foot is in front again, and its selection is foot's no more.
    await app.quit();
    await poll(async () => (await selection.getFrontProcessID()) === foot.pid, 'foot in front again');
    await assert.rejects(selection.getSelection(), { message: `no valid selection, pid:${foot.pid}` });
    keyboard.child.stdin.end();
  });
});

// A fresh process without sway's IPC names `pid` as the front process.
function assertFrontWithoutSwayIpc(pid) {
  const env = { ...process.env };
  delete env.SWAYSOCK;
  const said = spawnSync(process.execPath, ['-e',
    "require('frontmost-selection').getFrontProcessID().then((pid) => process.stdout.write(String(pid)))"],
  { env, encoding: 'utf8', timeout: 10000 });
  assert.strictEqual(said.stdout, String(pid), said.stderr);
}
