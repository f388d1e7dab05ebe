'use strict';
// status(): whether reading can work here and, where it cannot, why, one
// stable code per cause with what to do about it. The module itself answers
// whether it is trusted; on Linux the session bus is asked (with gdbus, else
// dbus-send) which part of accessibility is missing.
const { execFile } = require('child_process');
const fs = require('fs');
const path = require('path');
const addons = require('./addons');
const { moduleOf } = require('./desktop-option');
const { checkKnown } = require('./known-options');

// Where at-spi2-core installs the accessibility bus's launcher (Debian, Ubuntu, Fedora; Arch).
const BUS_LAUNCHERS = ['/usr/libexec/at-spi-bus-launcher', '/usr/lib/at-spi2-core/at-spi-bus-launcher'];

const TOOLKIT_REMEDY = 'Turn it on: checkAccessibilityPermissions(true) from the application, `frontmost-selection --ask`, ' +
  'gsettings set org.gnome.desktop.interface toolkit-accessibility true, or the desktop\'s accessibility setting. ' +
  'Applications such as Firefox, Chromium and Qt 6 applications that were started before it was turned on need a restart.';

function cause(code, blocks, message, hint) {
  return { code, blocks, message, hint };
}

// One program's answer: { status, stdout }, or null when it is not there.
function run(file, args) {
  return new Promise((resolve) => {
    execFile(file, args, { encoding: 'utf8', timeout: 5000 }, (error, stdout) => {
      if (error && error.code === 'ENOENT') resolve(null);
      else resolve({ status: error ? 1 : 0, stdout });
    });
  });
}

// One D-Bus call on the session bus, with gdbus or dbus-send: its reply, or
// null when it failed; undefined when neither tool is there.
async function sessionBusCall(destination, objectPath, method, ...args) {
  const gdbus = await run('gdbus', ['call', '--session', '--timeout', '2', '--dest', destination,
    '--object-path', objectPath, '--method', method, ...args]);
  if (gdbus) return gdbus.status === 0 ? gdbus.stdout : null;
  const dbusSend = await run('dbus-send', ['--session', '--print-reply', '--reply-timeout=2000', `--dest=${destination}`,
    objectPath, method, ...args.map((arg) => `string:${arg}`)]);
  if (dbusSend) return dbusSend.status === 0 ? dbusSend.stdout : null;
  return undefined;
}

// Why AT-SPI does not answer on Linux: the first missing part, from the
// session bus down to the registry.
async function accessibilityCause() {
  const runtimeDir = process.env.XDG_RUNTIME_DIR;
  if (!process.env.DBUS_SESSION_BUS_ADDRESS && !(runtimeDir && fs.existsSync(path.join(runtimeDir, 'bus')))) {
    return cause('NO_SESSION_BUS', true,
      'No session bus: DBUS_SESSION_BUS_ADDRESS is not set, and there is no $XDG_RUNTIME_DIR/bus.',
      'Run it inside your desktop session (a shell over ssh, under sudo or in a service has none).');
  }
  const owner = await sessionBusCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
    'org.a11y.Bus');
  if (owner === undefined) {
    return cause('ACCESSIBILITY_UNKNOWN', true,
      'Accessibility is off: it needs the session bus, the accessibility bus (at-spi2-core) on it, and toolkit accessibility on.',
      `To tell which is missing, install gdbus (sudo apt-get install libglib2.0-bin). ${TOOLKIT_REMEDY}`);
  }
  if (owner === null) {
    return cause('SESSION_BUS_GONE', true,
      'The session bus does not answer: DBUS_SESSION_BUS_ADDRESS names a bus that is gone.',
      'Start the application inside your desktop session.');
  }
  if (!/true/.test(owner)) {
    const launcher = BUS_LAUNCHERS.find((file) => fs.existsSync(file));
    if (launcher) {
      return cause('ACCESSIBILITY_BUS_NOT_RUNNING', true,
        'No accessibility bus: nothing on the session bus owns org.a11y.Bus. at-spi2-core is installed, but its bus is not running on this session bus.',
        `Desktops start it with the session: log in to one, or start it in this session: ${launcher} --launch-immediately &`);
    }
    return cause('NO_ACCESSIBILITY_BUS', true,
      'No accessibility bus: nothing on the session bus owns org.a11y.Bus, and at-spi2-core is not installed.',
      'Install at-spi2-core (sudo apt-get install at-spi2-core); desktops start it with the session.');
  }
  const enabled = await sessionBusCall('org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties.Get',
    'org.a11y.Status', 'IsEnabled');
  if (enabled && /false/.test(enabled)) {
    return cause('TOOLKIT_ACCESSIBILITY_OFF', true, 'Toolkit accessibility is off (org.a11y.Status.IsEnabled is false).',
      TOOLKIT_REMEDY);
  }
  return cause('ACCESSIBILITY_NOT_ANSWERING', true,
    'The accessibility bus is there and toolkit accessibility is on, yet AT-SPI does not answer.',
    'Start the application again, or log out and in, so that it reaches the accessibility bus.');
}

function onWayland() {
  return Boolean(process.env.WAYLAND_DISPLAY) || process.env.XDG_SESSION_TYPE === 'wayland';
}

async function linuxCauses(trusted) {
  if (trusted) return [];
  const causes = [await accessibilityCause()];
  if (onWayland()) {
    causes.push(cause('WAYLAND_NO_FRONT_WINDOW', true,
      'On Wayland only AT-SPI\'s events say which window is in front' +
        (process.env.DISPLAY ? ' (Xwayland knows only X clients' + "'" + ' windows)' : ' (there is no X display to ask)') +
        ', and AT-SPI does not answer: no application is ever in front.',
      'Make AT-SPI answer (above); the front window is then known from the next window the user activates.'));
  }
  return causes;
}

function macCauses(trusted, inputMonitoring) {
  const causes = [];
  if (!trusted) {
    causes.push(cause('ACCESSIBILITY_NOT_TRUSTED', true,
      'This application is not trusted for Accessibility: no other application\'s selection can be read.',
      'Open System Settings > Privacy & Security > Accessibility and turn on the application that runs this (the terminal, ' +
        'or the application itself), or ask with checkAccessibilityPermissions(true). Where it is on already, the grant is ' +
        'stale (the application\'s signature changed): remove it from the list with - and add it again.'));
  }
  if (inputMonitoring === 'denied') {
    causes.push(cause('INPUT_MONITORING_DENIED', false, 'Input Monitoring is denied.',
      'Open System Settings > Privacy & Security > Input Monitoring (askForInputMonitoringAccess() opens it) and turn on ' +
        'the application that runs this, then start it again.'));
  } else if (inputMonitoring === 'not determined') {
    causes.push(cause('INPUT_MONITORING_NOT_DETERMINED', false, 'Input Monitoring has not been asked for yet.',
      'askForInputMonitoringAccess() shows the system\'s request, or frontmost-selection --ask.'));
  }
  return causes;
}

/**
 * Whether reading can work and why not: a Promise of { ready, backend:
 * { name, reason }, trusted, inputMonitoring, causes: [{ code, blocks,
 * message, hint }] }, the causes in the order to fix them. `ready` is false
 * where a cause blocks reading. Option: `desktop`, the module to ask (the
 * module itself, the default, or the simulated desktop's `selection`). A
 * wrong or unknown option throws a TypeError at once.
 */
function status(options = {}) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  checkKnown(options, ['desktop']);
  const { selection, simulated: given } = moduleOf(options.desktop);
  return statusOf(selection, given);
}

async function statusOf(selection, given) {
  const machine = addons.selection().backend;
  const backend = given
    ? { name: 'simulated', reason: `the simulated desktop, given as desktop (this machine's backend: ${machine.name})` }
    : { name: machine.name, reason: machine.reason };
  const [trusted, inputMonitoring] = await Promise.all([
    selection.checkAccessibilityPermissions(false), selection.checkInputMonitoringPermissions()]);
  const causes = [];
  if (given) {
    // Given on purpose, it answers as its scene says, as the macOS backend would.
    causes.push(cause('SIMULATED', false, `Answers from the simulated desktop, not from this desktop: ${backend.reason}.`,
      'Its scene answers, as frontmost-selection/desktop scripts it; the causes after this one are the scene\'s, as on macOS.'));
    causes.push(...macCauses(trusted, inputMonitoring));
  } else if (backend.name === 'simulated') {
    // In place of the desktop: nothing real is read.
    causes.push(cause('SIMULATED', true, `Answers from the simulated desktop, not from this desktop: ${backend.reason}.`,
      machine.fix || 'The simulated desktop is for tests; script it through frontmost-selection/desktop.'));
  } else if (backend.name === 'atspi') {
    causes.push(...await linuxCauses(trusted));
  } else if (backend.name === 'macos') {
    causes.push(...macCauses(trusted, inputMonitoring));
  }
  return { ready: !causes.some((each) => each.blocks), backend, trusted, inputMonitoring, causes };
}

module.exports = { status };
