'use strict';
// The command-line tool's report on Linux: it tells apart a missing session
// bus, a missing accessibility bus and toolkit accessibility turned off, each
// with its own remedy (--watch too), and gives no hint once AT-SPI answers.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Session, skipReason, poll } = require('./session');

const reason = skipReason();
const tool = path.join(__dirname, '..', '..', 'bin', 'frontmost-selection.js');

// The report's hint: the indented lines under checkAccessibilityPermissions.
function report(env) {
  const result = spawnSync(process.execPath, [tool], { env, encoding: 'utf8', timeout: 30000 });
  assert.strictEqual(result.status, 0, result.stderr);
  const lines = result.stdout.split('\n');
  const at = lines.findIndex((line) => line.trim().startsWith('checkAccessibilityPermissions:'));
  const hint = [];
  for (let i = at + 1; lines[i].startsWith('    '); i++) hint.push(lines[i].trim());
  return { header: lines[0], trusted: lines[at].trim().split(/\s+/)[1], hint };
}

describe('the report on a Linux desktop', { skip: reason || false }, () => {
  let session;

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
  });

  after(async () => {
    if (session) await session.stop();
  });

  test('names the backend', () => {
    assert.strictEqual(report(session.env).header, 'frontmost-selection — backend: atspi (reads the desktop through AT-SPI)');
  });

  test('without a session bus, says so', (t) => {
    const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-no-bus-'));
    t.after(() => fs.rmSync(empty, { recursive: true, force: true }));
    const env = { ...session.env, XDG_RUNTIME_DIR: empty };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    const { trusted, hint } = report(env);
    assert.strictEqual(trusted, 'false');
    assert.match(hint[0], /^No session bus: DBUS_SESSION_BUS_ADDRESS is not set/);
    assert.match(hint.join(' '), /inside your desktop session/);
  });

  test('with a session bus but no accessibility bus, says how to start it, at-spi2-core being installed', () => {
    const { trusted, hint } = report(session.env);
    assert.strictEqual(trusted, 'false');
    assert.match(hint[0], /^No accessibility bus: nothing on the session bus owns org\.a11y\.Bus\. at-spi2-core is installed/);
    assert.match(hint.join(' '), /start it in this session: \/\S+\/at-spi-bus-launcher --launch-immediately &$/);
  });

  test('--watch without a session bus says so before it watches', (t) => {
    const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-no-bus-'));
    t.after(() => fs.rmSync(empty, { recursive: true, force: true }));
    const env = { ...session.env, XDG_RUNTIME_DIR: empty };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    const { stdout } = spawnSync(process.execPath, [tool, '--watch'], { env, encoding: 'utf8', timeout: 3000, killSignal: 'SIGINT' });
    const lines = stdout.split('\n');
    assert.match(lines[0], /^watching \(events: [^)]*\) the desktop, backend atspi; /);
    assert.match(lines[1], /^ {2}No session bus: DBUS_SESSION_BUS_ADDRESS is not set/);
    assert.match(lines[2], /inside your desktop session/);
    assert.match(lines[3], /rejected: no front process$/);
  });

  test('with toolkit accessibility off, says how to turn it on and what to restart', async () => {
    await session.startAccessibilityBus();
    session.setAccessibility(false);
    const { trusted, hint } = report(session.env);
    assert.strictEqual(trusted, 'false');
    assert.strictEqual(hint[0], 'Toolkit accessibility is off (org.a11y.Status.IsEnabled is false).');
    const text = hint.join(' ');
    assert.match(text, /gsettings set org\.gnome\.desktop\.interface toolkit-accessibility true/);
    assert.match(text, /checkAccessibilityPermissions\(true\)/);
    assert.match(text, /Firefox, Chromium and Qt 6 applications that were started before it was turned on need a restart/);
  });

  test('once AT-SPI answers, gives no hint', async () => {
    session.setAccessibility(true);
    await poll(() => report(session.env).trusted === 'true', 'the report to find AT-SPI answering');
    assert.deepStrictEqual(report(session.env).hint, []);
  });

  test('--json gives a rejection its code', () => {
    const result = spawnSync(process.execPath, [tool, '--json'], { env: session.env, encoding: 'utf8', timeout: 30000 });
    assert.strictEqual(result.status, 0, result.stderr);
    assert.deepStrictEqual(JSON.parse(result.stdout).getSelection, { error: 'no front process', code: 'ERR_NO_FRONT_PROCESS' });
  });
});
