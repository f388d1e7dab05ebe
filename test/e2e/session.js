'use strict';
// A desktop session for the end-to-end tests: a virtual X display (Xvfb), a
// D-Bus session bus, the accessibility bus (at-spi-bus-launcher, which starts
// the accessibility bus and its registry) and the GTK 3 test application
// (app.py). Readiness is awaited by polling, never by fixed sleeps, and every
// process started here is ended by its process group id, which is the pid of
// the process that was started (each starts in a group of its own, so that
// what it starts in turn, the bus launcher's bus and registry, ends with it).
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const BUS_LAUNCHER_PATHS = ['/usr/libexec/at-spi-bus-launcher', '/usr/lib/at-spi2-core/at-spi-bus-launcher'];
const APP = path.join(__dirname, 'app.py');
const FAKE_APP = path.join(__dirname, 'fake_app.py');
const WL_CLIENT = path.join(__dirname, 'wl_client.py');
const FORGER = path.join(__dirname, 'forger.py');
const TOOLKIT_APP = path.join(__dirname, 'fixtures', 'toolkit_app.py');
const READY_TIMEOUT_MS = 20000;
// What Flatpak lets a sandboxed application call on the accessibility bus
// through its proxy (replies and calls to the application pass).
const A11Y_PROXY_RULES = [
  '--call=org.a11y.atspi.Registry=org.a11y.atspi.Socket.Embed@/org/a11y/atspi/accessible/root',
  '--call=org.a11y.atspi.Registry=org.a11y.atspi.Socket.Unembed@/org/a11y/atspi/accessible/root',
  '--call=org.a11y.atspi.Registry=org.a11y.atspi.Registry.GetRegisteredEvents@/org/a11y/atspi/registry',
  '--call=org.a11y.atspi.Registry=org.a11y.atspi.DeviceEventController.GetKeystrokeListeners@/org/a11y/atspi/registry/deviceeventcontroller',
  '--call=org.a11y.atspi.Registry=org.a11y.atspi.DeviceEventController.GetDeviceEventListeners@/org/a11y/atspi/registry/deviceeventcontroller',
  '--call=org.a11y.atspi.Registry=org.a11y.atspi.DeviceEventController.NotifyListenersSync@/org/a11y/atspi/registry/deviceeventcontroller',
  '--call=org.a11y.atspi.Registry=org.a11y.atspi.DeviceEventController.NotifyListenersAsync@/org/a11y/atspi/registry/deviceeventcontroller',
];

function onPath(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' }).status === 0;
}

// A Python 3 that has GTK 3 through PyGObject: Debian's first, since another
// Python earlier on PATH (pyenv, a virtualenv) usually lacks it.
let python;
function gtkPython() {
  if (python === undefined) {
    const onSearchPath = spawnSync('sh', ['-c', 'command -v python3'], { encoding: 'utf8' }).stdout.trim();
    python = ['/usr/bin/python3', onSearchPath].find((candidate) => candidate && spawnSync(candidate,
      ['-c', "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"],
      { stdio: 'ignore' }).status === 0) || null;
  }
  return python;
}

function busLauncher() {
  return BUS_LAUNCHER_PATHS.find((file) => fs.existsSync(file));
}

/**
 * Why the end-to-end tests cannot run here, or null when they can: off
 * Linux, over the simulated build, or with a tool missing. With
 * FRONTMOST_SELECTION_E2E=require (as CI sets it) a reason is an error instead.
 */
function skipReason() {
  const reason = whyNot();
  if (reason && process.env.FRONTMOST_SELECTION_E2E === 'require') {
    throw new Error(`the end-to-end tests must run, but cannot: ${reason}`);
  }
  return reason;
}

function whyNot() {
  if (process.platform !== 'linux') return 'the AT-SPI backend is Linux only';
  const backend = require('frontmost-selection/backend');
  if (backend.name !== 'atspi') return `the module answers from the simulated desktop (${backend.reason})`;
  const missing = ['Xvfb', 'dbus-daemon', 'dbus-send', 'dbus-monitor'].filter((command) => !onPath(command));
  if (!busLauncher()) missing.push('at-spi-bus-launcher (at-spi2-core)');
  if (!gtkPython()) {
    missing.push('GTK 3 for Python 3 (python3-gi, gir1.2-gtk-3.0)');
  } else if (spawnSync(gtkPython(), ['-c', 'import dbus.mainloop.glib'], { stdio: 'ignore' }).status !== 0) {
    missing.push('D-Bus for Python 3 (python3-dbus)');
  }
  return missing.length > 0 ? `missing: ${missing.join(', ')}` : null;
}

/** Polls `probe` (sync or async) until it gives a truthy value, which it returns. */
async function poll(probe, what, timeoutMs = READY_TIMEOUT_MS) {
  const start = Date.now();
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() - start > timeoutMs) {
      throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/**
 * The next 'change' of a watcher for which `wanted` holds; fails after
 * `withinMs`. The tests watch with the safety poll off, so only an event can
 * bring it; how soon is the bench's to measure, not theirs.
 */
function nextChange(watcher, wanted, withinMs = 5000) {
  return new Promise((resolve, reject) => {
    const seen = [];
    const timer = setTimeout(() => {
      watcher.off('change', onChange);
      reject(new Error(`no such change within ${withinMs} ms; saw ${JSON.stringify(seen)}`));
    }, withinMs);
    function onChange(change) {
      seen.push(change.error ? change.error.message : change.selection.text);
      if (!wanted(change)) return;
      clearTimeout(timer);
      watcher.off('change', onChange);
      resolve(change);
    }
    watcher.on('change', onChange);
  });
}

/** Reads a line from a stream (the given fd pipe), with a timeout. */
function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), READY_TIMEOUT_MS);
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        stream.removeAllListeners('data');
        resolve(text.slice(0, end).trim());
      }
    });
    stream.on('end', () => {
      clearTimeout(timer);
      reject(new Error(`${what}: the process closed its output`));
    });
  });
}

const SESSION_BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

// The node of sway's tree `node` that has the focus, or null.
function focusedNode(node) {
  if (node.focused) return node;
  for (const child of [...(node.nodes || []), ...(node.floating_nodes || [])]) {
    const found = focusedNode(child);
    if (found) return found;
  }
  return null;
}

// Process groups still running, ended at exit should a test run stop early.
const running = new Set();
process.on('exit', () => {
  for (const group of running) {
    try {
      process.kill(-group, 'SIGKILL');
    } catch (error) {
      // already gone
    }
  }
});

class Session {
  constructor() {
    this.processes = [];  // every process started, ended in reverse order
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-e2e-'));
    this.dirs = [];  // others of the session's own, removed with it
    this.env = null;
  }

  // Starts `command` in a process group of its own and records it.
  start(command, args, options = {}) {
    const child = spawn(command, args, { detached: true, ...options });
    child.on('error', () => {});
    if (child.pid !== undefined) {
      running.add(child.pid);
      child.once('exit', () => running.delete(child.pid));
    }
    this.processes.push(child);
    return child;
  }

  /** Xvfb on a display it picks as free (-displayfd), then the session bus. */
  async startDisplayAndBus() {
    const xvfb = this.start('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    const display = await firstLine(xvfb.stdio[3], 'Xvfb to pick a display');
    fs.writeFileSync(path.join(this.dir, 'session.conf'), SESSION_BUS_CONFIG.replace('@DIR@', this.dir));
    // No service directory: nothing is started on this bus behind the tests' back.
    const bus = this.start('dbus-daemon', ['--nofork', `--config-file=${path.join(this.dir, 'session.conf')}`, '--print-address=3'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    const address = await firstLine(bus.stdio[3], 'the session bus address');
    this.env = {
      ...process.env,
      DISPLAY: `:${display}`,
      DBUS_SESSION_BUS_ADDRESS: address,
      XDG_RUNTIME_DIR: this.dir,
      GSETTINGS_BACKEND: 'memory',
    };
    delete this.env.AT_SPI_BUS_ADDRESS;
    delete this.env.NO_AT_BRIDGE;
    delete this.env.WAYLAND_DISPLAY;
    return this.env;
  }

  /** Points this process at the session, before the module first looks for it. */
  adopt() {
    for (const key of ['AT_SPI_BUS_ADDRESS', 'WAYLAND_DISPLAY']) delete process.env[key];
    for (const key of ['DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', 'GSETTINGS_BACKEND']) {
      if (this.env[key] === undefined) delete process.env[key];
      else process.env[key] = this.env[key];
    }
  }

  /** The accessibility bus: ready once its address is published on the session bus. */
  async startAccessibilityBus() {
    this.start(busLauncher(), ['--launch-immediately', '--a11y=1'], { stdio: 'ignore', env: this.env });
    await poll(() => this.a11yBusAddress(), 'the accessibility bus');
  }

  /** The session bus's daemon. */
  sessionBusDaemon() {
    return this.processes.find((child) => child.spawnargs[0] === 'dbus-daemon' && child.exitCode === null);
  }

  /** Ends the accessibility bus (the bus launcher, its daemon and registry), as a desktop session's restart does. */
  async stopAccessibilityBus() {
    const launchers = this.processes.filter((child) => child.spawnargs[0] === busLauncher() && child.exitCode === null);
    for (const launcher of launchers) {
      const exited = new Promise((resolve) => launcher.once('exit', resolve));
      process.kill(-launcher.pid, 'SIGTERM');
      await exited;
    }
    await poll(() => this.a11yBusAddress() === null, 'the accessibility bus to go');
  }

  /** The pid of the accessibility bus's daemon (the bus launcher's dbus-daemon). */
  a11yBusDaemonPid() {
    const launchers = this.processes.filter((child) => child.spawnargs[0] === busLauncher() && child.exitCode === null);
    for (const launcher of launchers) {
      const children = fs.readFileSync(`/proc/${launcher.pid}/task/${launcher.pid}/children`, 'utf8').trim().split(/\s+/);
      const daemon = children.find((pid) => pid && fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'dbus-daemon');
      if (daemon) return Number(daemon);
    }
    throw new Error('no accessibility bus daemon');
  }

  // One call on the session bus with dbus-send; its output, or null on failure.
  dbusSend(args) {
    const result = spawnSync('dbus-send', ['--session', '--print-reply', '--reply-timeout=2000', ...args],
      { env: this.env, encoding: 'utf8' });
    return result.status === 0 ? result.stdout : null;
  }

  a11yBusAddress() {
    const reply = this.dbusSend(['--dest=org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress']);
    const match = reply && reply.match(/string "([^"]+)"/);
    return match ? match[1] : null;
  }

  /**
   * Watches the accessibility bus for messages `member` of `iface` of `type`
   * (AT-SPI event signals by default; 'method_call' for requests) with
   * dbus-monitor; resolves once it is watching, with count() of those seen
   * so far and end().
   */
  async monitorAccessibilityBus(iface, member, type = 'signal') {
    const rule = `type='${type}',interface='${iface}',member='${member}'`;
    const monitor = this.start('dbus-monitor', ['--address', this.a11yBusAddress(), rule],
      { env: this.env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    monitor.stdout.on('data', (chunk) => { out += chunk; });
    // It first reports the name the bus gave it.
    await poll(() => out.includes('NameAcquired'), 'dbus-monitor to watch');
    return {
      count: () => out.split(`member=${member}`).length - 1,
      end: () => process.kill(-monitor.pid, 'SIGTERM'),
    };
  }

  /** Whether toolkit accessibility is on (org.a11y.Status.IsEnabled). */
  accessibilityEnabled() {
    const reply = this.dbusSend(['--dest=org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties.Get',
      'string:org.a11y.Status', 'string:IsEnabled']);
    if (reply === null) throw new Error('could not read org.a11y.Status.IsEnabled');
    return /boolean true/.test(reply);
  }

  /** Turns toolkit accessibility on or off (org.a11y.Status.IsEnabled). */
  setAccessibility(enabled) {
    const reply = this.dbusSend(['--dest=org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties.Set',
      'string:org.a11y.Status', 'string:IsEnabled', `variant:boolean:${enabled}`]);
    if (reply === null) throw new Error('could not set org.a11y.Status.IsEnabled');
  }

  /** The GTK 3 test application; resolves once it is up, with a handle to drive it. */
  async startApp(args = [], env = this.env) {
    const app = await this.startLineProgram(APP, args, env);
    /** The file name of the application's executable: the Python interpreter's. */
    app.executableName = path.basename(fs.realpathSync(gtkPython()));
    return app;
  }

  /**
   * weston on its X11 backend, in a window of the session's display, as the
   * Wayland compositor; ready once its socket is there. Resolves with the
   * environment of a Wayland client: no X display.
   */
  async startWaylandCompositor(compositor = 'weston') {
    const socket = 'wayland-frontmost-selection';
    if (compositor === 'mutter') {
      // GNOME's compositor without a screen or Xwayland, on the session's bus.
      this.start('mutter', ['--wayland', '--headless', '--no-x11', '--virtual-monitor', '800x600',
        '--wayland-display', socket], { stdio: 'ignore', env: this.env });
    } else {
      this.start('weston', ['--backend=x11-backend.so', `--socket=${socket}`, '--width=800', '--height=600', '--idle-time=0'],
        { stdio: 'ignore', env: this.env });
    }
    await poll(() => fs.existsSync(path.join(this.dir, socket)), 'the Wayland compositor');
    if (compositor === 'mutter') await this.startLineProgram(path.join(__dirname, 'mutter_keyboard.py'), []);
    const env = { ...this.env, WAYLAND_DISPLAY: socket, GDK_BACKEND: 'wayland' };
    delete env.DISPLAY;
    return env;
  }

  /**
   * A user other than root (nobody, when this runs as root) with a home and
   * a runtime directory of its own, as a user's session has: `home`,
   * `runtime`, `env` (that user's, with no X display nor buses),
   * `run(command, args, options)` to start a process as that user in that
   * home, `readable(file)`: a copy of `file` that user can read (a clone may
   * sit in a folder only root can enter), `startBuses()` and
   * `startApp(args)` (below).
   */
  otherUser(name) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), `frontmost-selection-${name}-`));
    this.dirs.push(home);
    fs.chmodSync(home, 0o755);
    const runtime = path.join(home, 'run');
    fs.mkdirSync(runtime, { mode: 0o700 });
    const as = process.getuid() === 0 ? ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'] : [];
    if (as.length > 0) for (const dir of [home, runtime]) fs.chownSync(dir, 65534, 65534);
    const env = { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: runtime, LANG: 'C.UTF-8' };
    const run = (command, args, options = {}) => this.start([...as, command][0], [...as, command, ...args].slice(1),
      { stdio: 'ignore', cwd: home, ...options, env: { ...env, ...options.env } });
    const readable = (file) => {
      const copy = path.join(home, path.basename(file));
      fs.copyFileSync(file, copy);
      fs.chmodSync(copy, 0o644);
      return copy;
    };
    const user = { home, runtime, env, run, readable };
    /**
     * The user's own session bus (at $XDG_RUNTIME_DIR/bus, as a desktop
     * session's) and accessibility bus, started as that user, with
     * accessibility on; from then on this session's buses (`env`, dbusSend)
     * and those of the processes `run` starts. Its policy lets root in as
     * well, as at-spi2-core's accessibility bus does, so that this process
     * can read that user's desktop when it runs as root.
     */
    user.startBuses = async () => {
      const config = path.join(home, 'session.conf');
      fs.writeFileSync(config, SESSION_BUS_CONFIG.replace('<listen>unix:dir=@DIR@</listen>',
        `<listen>unix:path=${path.join(runtime, 'bus')}</listen>`).replace('<policy context="default">',
        '<policy context="default">\n    <allow user="root"/>'));
      fs.chmodSync(config, 0o644);
      const bus = run('dbus-daemon', ['--nofork', `--config-file=${config}`, '--print-address=3'],
        { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
      env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.stdio[3], 'the user\'s session bus address');
      env.GSETTINGS_BACKEND = 'memory';
      this.env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR: runtime,
        GSETTINGS_BACKEND: 'memory' };
      for (const key of ['DISPLAY', 'WAYLAND_DISPLAY', 'AT_SPI_BUS_ADDRESS', 'NO_AT_BRIDGE']) delete this.env[key];
      run(busLauncher(), ['--launch-immediately', '--a11y=1']);
      await poll(() => this.a11yBusAddress(), 'the user\'s accessibility bus');
      this.setAccessibility(true);
    };
    /** The GTK 3 test application as that user, on Wayland; as startApp's. */
    user.startApp = async (args = []) => {
      const app = await this.startLineProgram(readable(APP), args, { ...env, GDK_BACKEND: 'wayland' }, as, { cwd: home });
      app.executableName = path.basename(fs.realpathSync(gtkPython()));
      return app;
    };
    return user;
  }

  /**
   * sway on its headless backend as the Wayland compositor, run as another
   * user (otherUser's); ready once its IPC answers. Resolves with that user
   * and what a client of it needs: `module` (the variables that point this
   * process at it), `swaymsg(args)` (its parsed answer) and `focused()`
   * (the node of its tree that has the focus, or null).
   */
  async startSway(width = 800, height = 600) {
    const user = this.otherUser('sway');
    const { home, runtime, env, run } = user;
    fs.writeFileSync(path.join(home, 'config'), `output HEADLESS-1 resolution ${width}x${height}\ndefault_border none\n`);
    Object.assign(env, { WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman' });
    const sway = run('sway', ['-c', path.join(home, 'config')], { stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    sway.stderr.on('data', (chunk) => { said = (said + chunk).slice(-2000); });
    let ipc;
    try {
      ipc = await poll(() => {
        const found = fs.readdirSync(runtime).find((name) => name.startsWith('sway-ipc.'));
        return found && fs.readdirSync(runtime).includes('wayland-1') && path.join(runtime, found);
      }, 'sway');
    } catch (error) {
      error.message += `; sway ${sway.exitCode === null ? 'runs' : `exited with ${sway.exitCode}`}, said: ${said}`;
      throw error;
    }
    const swaymsg = (args) => {
      const result = spawnSync('swaymsg', ['-s', ipc, '-r', ...args], { encoding: 'utf8', timeout: 5000 });
      if (result.status !== 0) throw new Error(`swaymsg ${args.join(' ')}: ${result.stderr}${result.stdout}`);
      return JSON.parse(result.stdout);
    };
    await poll(() => swaymsg(['-t', 'get_version']).major >= 1, 'sway to answer');
    Object.assign(env, { WAYLAND_DISPLAY: 'wayland-1', SWAYSOCK: ipc });
    const focused = () => focusedNode(swaymsg(['-t', 'get_tree']));
    return Object.assign(user, { module: { WAYLAND_DISPLAY: path.join(runtime, 'wayland-1'), SWAYSOCK: ipc }, swaymsg, focused });
  }

  /**
   * KWin (kwin_wayland) on its virtual backend as the Wayland compositor,
   * run as another user (otherUser's) with that user's session bus, where
   * its scripting interface is; ready once its socket is there. Run from a
   * copy of its executable: Debian's carries the file capability
   * cap_sys_resource, and a container that may not grant it (its bounding
   * set lacks it) refuses to run the file at all. Resolves with that user
   * and `module` (the variables that point this process at it).
   */
  async startKWin(width = 800, height = 600) {
    const user = this.otherUser('kwin');
    const { home, runtime, env, run } = user;
    await user.startBuses();
    const executable = path.join(home, 'kwin_wayland');
    fs.copyFileSync(spawnSync('sh', ['-c', 'command -v kwin_wayland'], { encoding: 'utf8' }).stdout.trim(), executable);
    fs.chmodSync(executable, 0o755);
    const kwin = run(executable, ['--virtual', '--socket', 'wayland-kwin', '--width', String(width), '--height', String(height)],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    kwin.stderr.on('data', (chunk) => { said = (said + chunk).slice(-2000); });
    try {
      await poll(() => fs.existsSync(path.join(runtime, 'wayland-kwin')) && this.dbusSend(['--dest=org.kde.KWin', '/Scripting',
        'org.freedesktop.DBus.Peer.Ping']) !== null, 'KWin');
    } catch (error) {
      error.message += `; kwin_wayland ${kwin.exitCode === null ? 'runs' : `exited with ${kwin.exitCode}`}, said: ${said}`;
      throw error;
    }
    env.WAYLAND_DISPLAY = 'wayland-kwin';
    return Object.assign(user, { module: { WAYLAND_DISPLAY: path.join(runtime, 'wayland-kwin') } });
  }

  /**
   * A desktop as a user's: the display and session bus (adopted by this
   * process), the accessibility bus with accessibility on (Qt and the
   * browsers look for it as they start), and openbox.
   */
  async startDesktop() {
    await this.startDisplayAndBus();
    this.adopt();
    await this.startAccessibilityBus();
    this.setAccessibility(true);
    await this.startWindowManager();
  }

  /**
   * Firefox ESR or Chromium (`browser`: their commands) showing `url`, with a
   * home and profile of its own (Chromium with its accessibility flag).
   */
  startBrowser(browser, url) {
    const home = fs.mkdtempSync(path.join(this.dir, 'home-'));
    const profile = path.join(home, 'profile');
    if (browser === 'firefox-esr') {
      fs.mkdirSync(profile);
      // No first-run pages, no update checks: only the page.
      fs.writeFileSync(path.join(profile, 'user.js'), [
        'user_pref("browser.aboutwelcome.enabled", false);',
        'user_pref("browser.startup.homepage_override.mstone", "ignore");',
        'user_pref("startup.homepage_welcome_url", "");',
        'user_pref("datareporting.policy.dataSubmissionEnabled", false);',
        'user_pref("browser.shell.checkDefaultBrowser", false);',
        'user_pref("app.update.enabled", false);',
      ].join('\n'));
      return this.start('firefox-esr', ['--no-remote', '--profile', profile, url],
        { stdio: 'ignore', env: { ...this.env, HOME: home } });
    }
    const args = ['--force-renderer-accessibility', `--user-data-dir=${profile}`, '--no-first-run',
      '--no-default-browser-check', '--password-store=basic', '--disable-gpu'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    return this.start(browser, [...args, url], { stdio: 'ignore', env: { ...this.env, HOME: home } });
  }

  /**
   * openbox as the window manager; ready once it manages the screen (it names
   * a current desktop). Its log is the session's own (openbox truncates
   * $XDG_CACHE_HOME/openbox/openbox.log at every start); one that exits before
   * it is ready, as openbox now and then does when many start at once, is
   * started again, twice at most.
   */
  async startWindowManager() {
    const env = { ...this.env, XDG_CACHE_HOME: path.join(this.dir, 'cache') };
    const log = path.join(env.XDG_CACHE_HOME, 'openbox', 'openbox.log');
    for (let attempt = 1; ; attempt++) {
      const openbox = this.start('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'], env });
      let said = '';
      openbox.stderr.on('data', (chunk) => { said = (said + chunk).slice(-2000); });
      const exited = () => openbox.exitCode !== null || openbox.signalCode !== null;
      let failure = null;
      try {
        // Ends at once where openbox has exited.
        await poll(() => exited() || this.xdotool(['get_desktop']) !== null, 'the window manager');
        if (!exited()) return;
        if (attempt < 3) continue;
        failure = new Error('openbox did not start');
      } catch (error) {
        failure = error;
      }
      const logged = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').slice(-2000) : '';
      failure.message += `; openbox ${exited() ? `exited with ${openbox.exitCode ?? openbox.signalCode}` : 'runs'}, said: ${said}${logged}`;
      throw failure;
    }
  }

  // One xdotool command on the session's display; its output, or null on failure.
  xdotool(args) {
    const result = spawnSync('xdotool', args, { env: this.env, encoding: 'utf8', timeout: 5000 });
    return result.status === 0 ? result.stdout.trim() : null;
  }

  /**
   * Window `window`'s rectangle on the screen, as the X server tells it
   * (xwininfo: xdotool getwindowgeometry counts the window manager's frame in twice).
   */
  windowGeometry(window) {
    const said = spawnSync('xwininfo', ['-id', window], { env: this.env, encoding: 'utf8', timeout: 5000 }).stdout;
    const field = (name) => Number(said.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
    return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
  }

  /** Activates the first visible window that `search` (xdotool search's arguments) finds, once there is one. */
  async activate(search) {
    const window = await poll(() => {
      const found = this.xdotool(['search', '--onlyvisible', ...search]);
      return found && found.split('\n')[0];
    }, `a window (${search.join(' ')})`);
    if (this.xdotool(['windowactivate', '--sync', window]) === null) throw new Error(`could not activate window ${window}`);
    return window;
  }

  /**
   * A line edit of `toolkit` (gtk4, qt6, qt5) showing `text` with [start, end)
   * selected, started with `env` added; resolves once its window is shown.
   */
  async startToolkitApp(toolkit, text, start, end, env = {}) {
    const app = await this.startLineProgram(TOOLKIT_APP, [toolkit, text, String(start), String(end)], { ...this.env, ...env });
    app.executableName = path.basename(fs.realpathSync(gtkPython()));
    return app;
  }

  /** The hostile accessible application (fake_app.py) as `config` describes it, once it is on the bus. */
  startFakeApp(config = {}) {
    return this.startLineProgram(FAKE_APP, [JSON.stringify(config)]);
  }

  /** A client of the accessibility bus that eavesdrops and forges answers (forger.py), once it listens. */
  startForger() {
    return this.startLineProgram(FORGER, []);
  }

  /**
   * The GTK 3 test application as Flatpak runs one: in a pid namespace of its
   * own (unshare), on the accessibility bus through xdg-dbus-proxy with the
   * filter rules Flatpak gives that bus, its runtime folder a tmpfs of its own
   * mount namespace (so that its own accessibility socket cannot be reached
   * from outside). Resolves with its handle: `pid` as this process sees it,
   * `pidInside` as it sees itself, `proxy` the proxy's process.
   */
  // `beside`, when given, is another one's handle: this one shares its proxy.
  async startSandboxedApp(beside = null) {
    const sandbox = fs.mkdtempSync(path.join(this.dir, 'sandbox-'));
    const socket = beside ? beside.socket : path.join(sandbox, 'a11y-bus');
    const proxy = beside ? { pid: beside.proxy } : this.start('xdg-dbus-proxy', [this.a11yBusAddress(), socket,
      '--filter', '--sloppy-names', ...A11Y_PROXY_RULES], { stdio: 'ignore', env: this.env });
    await poll(() => fs.existsSync(socket), 'the accessibility bus proxy');
    const runtime = path.join(sandbox, 'run');
    fs.mkdirSync(runtime, { mode: 0o700 });
    const env = { ...this.env, AT_SPI_BUS_ADDRESS: `unix:path=${socket}`, XDG_RUNTIME_DIR: runtime };
    const app = await this.startLineProgram(APP, [], env, ['unshare', '--pid', '--fork', '--mount-proc',
      'sh', '-c', 'mount -t tmpfs sandbox "$XDG_RUNTIME_DIR" && exec "$0" "$@"']);
    const unshare = app.child.pid;
    const inside = fs.readFileSync(`/proc/${unshare}/task/${unshare}/children`, 'utf8').trim().split(/\s+/);
    assert.strictEqual(inside.length, 1, 'unshare started one process');
    app.executableName = path.basename(fs.realpathSync(gtkPython()));
    return { ...app, pid: Number(inside[0]), pidInside: app.pid, proxy: proxy.pid, socket };
  }

  // A Python program that speaks one JSON line per command and answer, and
  // first says {"pid": ...}; resolves with a handle once it has. What it
  // writes to stderr is passed on, and kept for its handle's stderr().
  // `launcher`, when given, is the command that runs the Python interpreter;
  // `options`, spawn's further options (its folder).
  async startLineProgram(file, args, env = this.env, launcher = [], options = {}) {
    const [command, ...rest] = [...launcher, gtkPython(), file, ...args];
    const child = this.start(command, rest, { stdio: ['pipe', 'pipe', 'pipe'], env, ...options });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      process.stderr.write(chunk);
    });
    const lines = readline.createInterface({ input: child.stdout });
    const queue = [];
    const waiting = [];
    lines.on('line', (line) => {
      const message = JSON.parse(line);
      if (waiting.length > 0) waiting.shift()(message);
      else queue.push(message);
    });
    const next = (timeoutMs = READY_TIMEOUT_MS) => new Promise((resolve, reject) => {
      if (queue.length > 0) return resolve(queue.shift());
      const timer = setTimeout(() => reject(new Error(`${path.basename(file)} did not answer`)), timeoutMs);
      waiting.push((message) => {
        clearTimeout(timer);
        resolve(message);
      });
    });
    const first = await next();
    return {
      ...first,
      child,
      /** What it has written to stderr so far. */
      stderr: () => stderr,
      /** Sends one command and waits for the program's answer. */
      async command(command, timeoutMs) {
        child.stdin.write(`${JSON.stringify(command)}\n`);
        const reply = await next(timeoutMs);
        if (reply.error || reply.ready === false) {
          throw new Error(`${path.basename(file)} failed: ${JSON.stringify(reply)}`);
        }
        return reply;
      },
      /** Ends it (end of input) and waits until it has exited. */
      async quit() {
        if (child.exitCode !== null || child.signalCode !== null) return;
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.stdin.end();
        await exited;
      },
    };
  }

  /** Ends `child` (one started here) by its group id, and waits until it has exited. */
  async end(child) {
    if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch (error) {
      if (error.code !== 'ESRCH') throw error;
    }
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch (error) {
        // already gone
      }
    }, 3000);
    await exited;
    clearTimeout(timer);
  }

  /** Ends every process started here, by its group id, newest first, and waits for each. */
  async stop() {
    for (const child of this.processes.reverse()) await this.end(child);
    this.processes = [];
    for (const dir of [this.dir, ...this.dirs]) fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A line program of wl_client.py's (`args`), as the compositor's user
// (`user`, a Session's otherUser); resolves once
// it says "ready", with send(line) (which resolves with its next line) and lines().
async function startWaylandClient(user, args) {
  const child = user.run(gtkPython(), [user.readable(WL_CLIENT), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const seen = [];
  const waiting = [];
  lines.on('line', (line) => {
    seen.push(line);
    if (waiting.length > 0) waiting.shift().resolve(line);
  });
  let exited = null;
  child.once('exit', (code) => {
    exited = new Error(`wl_client.py ${args[0]} exited with ${code}`);
    for (const waiter of waiting.splice(0)) waiter.reject(exited);
  });
  const next = () => new Promise((resolve, reject) => {
    if (exited) reject(exited);
    else waiting.push({ resolve, reject });
  });
  assert.strictEqual(await next(), 'ready');
  return {
    child,
    seen,
    send: (line) => {
      child.stdin.write(`${line}\n`);
      return next();
    },
  };
}

/**
 * Reads `app`'s entry, which selects 'world' of 'Hello, world', over and over
 * while a fake application floods window activations and deactivations
 * (3 s at 5,000 a second); every read must be right, and there must be more
 * than 50 of them.
 */
async function readsRightThroughWindowFlood(session, selection, app) {
  const fake = await session.startFakeApp({ announce: false });
  try {
    const expected = { text: 'world', editable: true, application: { pid: app.pid, name: app.executableName } };
    let flooded;
    fake.command({ flood: 'windows', rate: 5000, seconds: 3 }, 30000).then((reply) => { flooded = reply.flooded; });
    let reads = 0;
    while (flooded === undefined) {
      assert.deepStrictEqual(await selection.getSelection(), expected, `read ${reads}`);
      reads += 1;
    }
    assert.ok(reads > 50, `only ${reads} reads`);
  } finally {
    await fake.quit();
  }
}

module.exports = {
  Session, skipReason, poll, nextChange, onPath, gtkPython, startWaylandClient, readsRightThroughWindowFlood,
};
