'use strict';
// status() on a Linux desktop, each cause made as a user meets it: no session
// bus, one that is gone, no tool to ask it, the accessibility bus not
// running, Wayland with nothing to say which window is in front, toolkit
// accessibility off; and no cause once AT-SPI answers. Each in a process of
// its own, started into that state.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Session, skipReason, poll } = require('./session');

const reason = skipReason();
const root = path.join(__dirname, '..', '..');
const PROGRAM = "require('frontmost-selection/backend').status().then((s) => console.log(JSON.stringify(s)))";

/**
 * status() in a process with `env`: its causes as [code, blocks], and the whole answer. With `withoutLauncher`,
 * in a mount namespace of its own where an empty /usr/libexec hides at-spi2-core's bus launcher.
 */
function statusIn(env, withoutLauncher = false) {
  const [file, args] = withoutLauncher
    ? ['unshare', ['--mount', '--propagation', 'private', 'sh', '-c', 'mount -t tmpfs none /usr/libexec && exec "$0" -e "$1"', process.execPath, PROGRAM]]
    : [process.execPath, ['-e', PROGRAM]];
  const result = spawnSync(file, args, { env, cwd: root, encoding: 'utf8', timeout: 30000 });
  assert.strictEqual(result.status, 0, result.stderr);
  const answer = JSON.parse(result.stdout);
  return { codes: answer.causes.map(({ code, blocks }) => [code, blocks]), answer };
}

describe('status() on a Linux desktop', { skip: reason || false }, () => {
  let session;
  let empty;

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    empty = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-no-bus-'));
  });

  after(async () => {
    if (empty) fs.rmSync(empty, { recursive: true, force: true });
    if (session) await session.stop();
  });

  test('each missing part of accessibility by its own code, before the accessibility bus starts', () => {
    const noBus = { ...session.env, XDG_RUNTIME_DIR: empty };
    delete noBus.DBUS_SESSION_BUS_ADDRESS;
    const wayland = { ...session.env, WAYLAND_DISPLAY: 'wayland-0' };
    delete wayland.DISPLAY;
    // A PATH with node alone: neither gdbus nor dbus-send to ask the bus.
    const bin = fs.mkdtempSync(path.join(empty, 'bin-'));
    fs.symlinkSync(process.execPath, path.join(bin, 'node'));
    const toolless = { ...session.env, PATH: bin };
    const cases = [
      ['no session bus', noBus, [['NO_SESSION_BUS', true]]],
      ['a session bus that is gone', { ...session.env, DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(empty, 'gone')}` },
        [['SESSION_BUS_GONE', true]]],
      ['no tool to ask the bus', toolless, [['ACCESSIBILITY_UNKNOWN', true]]],
      ['at-spi2-core installed, its bus not running', session.env, [['ACCESSIBILITY_BUS_NOT_RUNNING', true]]],
      ['Wayland without it', wayland, [['ACCESSIBILITY_BUS_NOT_RUNNING', true], ['WAYLAND_NO_FRONT_WINDOW', true]]],
    ];
    for (const [name, env, codes] of cases) {
      const { codes: found, answer } = statusIn(env);
      assert.deepStrictEqual(found, codes, name);
      assert.deepStrictEqual([answer.ready, answer.trusted, answer.backend.name], [false, false, 'atspi'], name);
    }
    const { answer } = statusIn(session.env);
    assert.match(answer.causes[0].hint, /start it in this session: \/\S+\/at-spi-bus-launcher --launch-immediately &$/);
  });

  test('at-spi2-core not installed: its own code, with what to install', (t) => {
    // Its launcher hidden as root can (a mount namespace); elsewhere the case cannot be made.
    const probe = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', 'mount -t tmpfs none /usr/libexec'], { stdio: 'ignore' });
    if (probe.status !== 0) {
      if (process.env.FRONTMOST_SELECTION_E2E === 'require') assert.fail('unshare --mount cannot hide the bus launcher here');
      t.skip('unshare --mount is not allowed here');
      return;
    }
    const { codes, answer } = statusIn(session.env, true);
    assert.deepStrictEqual(codes, [['NO_ACCESSIBILITY_BUS', true]]);
    assert.match(answer.causes[0].hint, /sudo apt-get install at-spi2-core/);
  });

  test('toolkit accessibility off, then on: its cause, then none; the command-line tool\'s --json has the same', async () => {
    await session.startAccessibilityBus();
    session.setAccessibility(false);
    const off = statusIn(session.env);
    assert.deepStrictEqual(off.codes, [['TOOLKIT_ACCESSIBILITY_OFF', true]]);
    assert.match(off.answer.causes[0].hint, /checkAccessibilityPermissions\(true\).*gsettings set org\.gnome\.desktop\.interface toolkit-accessibility true/);
    const tool = spawnSync(process.execPath, [path.join(root, 'bin', 'frontmost-selection.js'), '--json'],
      { env: session.env, encoding: 'utf8', timeout: 30000 });
    assert.deepStrictEqual(JSON.parse(tool.stdout).status, off.answer);
    session.setAccessibility(true);
    await poll(() => statusIn(session.env).answer.ready, 'status() to find AT-SPI answering');
    assert.deepStrictEqual(statusIn(session.env).answer, {
      ready: true, backend: { name: 'atspi', reason: 'reads the desktop through AT-SPI' }, trusted: true, inputMonitoring: 'authorized', causes: [],
    });
  });
});
