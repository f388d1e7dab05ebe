#!/usr/bin/env node
'use strict';
// Reports what every function of the module answers, and which backend
// answers: the real desktop where the module reads it, else the simulated
// desktop's demo scene.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const USAGE = `usage: frontmost-selection [--json] [--watch] [--ask] [--demo]
       frontmost-selection --replace TEXT [--paste] [--json] [--demo]

  (no option)  print a report of every function's answer
  --json       print the same report as JSON; with --watch, one JSON object
               per change and per line (NDJSON)
  --watch      print the selection each time it changes, until interrupted
               (from the system's notifications where it has them, and a
               read twice a second)
  --demo       answer from the simulated desktop's demo scene
  --ask        ask for what is missing: on macOS Input Monitoring (the
               system may show its request or open System Settings), on
               Linux toolkit accessibility, which it turns on (applications
               started before then need a restart to be read)
  --replace TEXT
               replace the selection of the focused text element of the
               application in front with TEXT (at the caret: insert it),
               and print how it was written and whether it read back
  --paste      with --replace: where the element cannot be written
               directly, paste TEXT (the clipboard is put back after)
  --version    print the package's version
  --help       print this
`;

// The options, or { wrong } naming the first argument that is none.
function parseOptions(argv) {
  const options = { json: false, watch: false, ask: false, demo: false, paste: false };
  for (let i = 0; i < argv.length; ++i) {
    const argument = argv[i];
    if (argument === '--replace' && i + 1 < argv.length) options.replace = argv[++i];
    else if (argument.startsWith('--replace=')) options.replace = argument.slice('--replace='.length);
    else if (argument === '--paste') options.paste = true;
    else if (argument === '--json') options.json = true;
    else if (argument === '--watch') options.watch = true;
    else if (argument === '--ask') options.ask = true;
    else if (argument === '--demo') options.demo = true;
    else if (argument === '--help' || argument === '-h') options.help = true;
    else if (argument === '--version' || argument === '-v') options.version = true;
    else return { wrong: argument };
  }
  if (options.paste && options.replace === undefined) return { wrong: '--paste' };
  if (options.replace !== undefined && options.watch) return { wrong: '--watch' };
  return options;
}

// The module, the backend that answers it ({ name, reason, fix? }), this
// machine's backend, and whether the report answers from the simulated
// desktop's demo scene: where the module answers from the simulated desktop,
// or anywhere with --demo.
function openModule(options) {
  const { backend: machine } = require('../lib/addons').selection();
  if (options.demo || machine.name === 'simulated') {
    const desktop = require('frontmost-selection/desktop');
    desktop.load(require('../lib/demo-scene'));
    const backend = machine.name === 'simulated' ? machine
      : { name: 'simulated', reason: `the demo scene (--demo); this machine's backend: ${machine.name}` };
    return { selection: desktop.selection, backend, machine, simulated: true };
  }
  return { selection: require('frontmost-selection'), backend: machine, machine, simulated: false };
}

// A Promise's outcome as a plain value: { value }, or { error } with the
// rejection's code (and pid) where it has them.
async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    const result = { error: error.message };
    if (error.code !== undefined) result.code = error.code;
    if (error.pid !== undefined) result.pid = error.pid;
    return result;
  }
}

async function collect(selection, options) {
  const report = {};
  report.checkAccessibilityPermissions = await outcome(selection.checkAccessibilityPermissions(false));
  // On Linux, asking turns toolkit accessibility on.
  if (options.ask && !options.simulated && process.platform === 'linux' &&
      report.checkAccessibilityPermissions.value !== true) {
    report.checkAccessibilityPermissions = await outcome(selection.checkAccessibilityPermissions(true));
    report.accessibilityTurnedOn = report.checkAccessibilityPermissions.value === true;
  }
  report.checkInputMonitoringPermissions = await outcome(selection.checkInputMonitoringPermissions());
  const authorized = report.checkInputMonitoringPermissions.value === 'authorized';
  if (authorized || options.ask || options.simulated) {
    report.askForInputMonitoringAccess = await outcome(selection.askForInputMonitoringAccess());
  }
  report.getFrontProcessID = await outcome(selection.getFrontProcessID());
  report.getFrontApplicationName = await outcome(selection.getFrontApplicationName());
  report.getFrontApplicationPosition = await outcome(selection.getFrontApplicationPosition());
  report.getFrontApplicationCursorType = await outcome(selection.getFrontApplicationCursorType());
  report.getSelection = await outcome(selection.getSelection());
  report.hasTextSelected = await outcome(selection.hasTextSelected());
  return report;
}

function shown(result) {
  if (result === undefined) return 'not asked (run with --ask to ask for it)';
  if ('error' in result) return `rejected: ${result.error}`;
  return JSON.stringify(result.value);
}

function row(name, value) {
  return `  ${(name + ':').padEnd(34)}${value}`;
}

function describeSelection(result) {
  if ('error' in result) return [row('getSelection', `rejected: ${result.error}`)];
  const { text, editable, application } = result.value;
  const app = application
    ? [application.name, `pid ${application.pid}`, application.bundleIdentifier].filter(Boolean).join(', ')
    : 'none';
  return [row('text', JSON.stringify(text)), row('editable', editable), row('application', app)];
}

// The first lines of the report: which backend answers, and why.
function header(machine, simulated) {
  if (!simulated) return [`frontmost-selection — backend: ${machine.name} (${machine.reason})`];
  if (machine.name !== 'simulated') {
    return [`frontmost-selection — backend: simulated, demo scene (--demo; this machine's backend: ${machine.name})`];
  }
  return [`frontmost-selection — backend: simulated, demo scene (${machine.reason})`, ...(machine.fix ? [`  ${machine.fix}`] : [])];
}

// One D-Bus call on the session bus, with gdbus or dbus-send: its reply, or
// null when it failed; undefined when neither tool is there.
function sessionBusCall(destination, objectPath, method, ...args) {
  const gdbus = spawnSync('gdbus', ['call', '--session', '--timeout', '2', '--dest', destination,
    '--object-path', objectPath, '--method', method, ...args.map((arg) => arg.value)], { encoding: 'utf8', timeout: 5000 });
  if (!gdbus.error) return gdbus.status === 0 ? gdbus.stdout : null;
  const dbusSend = spawnSync('dbus-send', ['--session', '--print-reply', '--reply-timeout=2000', `--dest=${destination}`,
    objectPath, method, ...args.map((arg) => `${arg.type}:${arg.value}`)], { encoding: 'utf8', timeout: 5000 });
  if (!dbusSend.error) return dbusSend.status === 0 ? dbusSend.stdout : null;
  return undefined;
}

// Where at-spi2-core installs the accessibility bus's launcher (Debian, Ubuntu, Fedora; Arch).
const BUS_LAUNCHERS = ['/usr/libexec/at-spi-bus-launcher', '/usr/lib/at-spi2-core/at-spi-bus-launcher'];

const TOOLKIT_REMEDY = [
  'Turn it on: run this with --ask, or gsettings set org.gnome.desktop.interface toolkit-accessibility true',
  '(or your desktop\'s accessibility setting), or from your application: checkAccessibilityPermissions(true).',
  'Applications such as Firefox, Chromium and Qt 6 applications that were started before it was',
  'turned on need a restart. Run with --ask to turn it on from here.',
];

// Why AT-SPI does not answer on Linux, with what to do: no session bus, no
// accessibility bus on it, or toolkit accessibility off.
function linuxAccessibilityHint() {
  const runtimeDir = process.env.XDG_RUNTIME_DIR;
  if (!process.env.DBUS_SESSION_BUS_ADDRESS && !(runtimeDir && fs.existsSync(path.join(runtimeDir, 'bus')))) {
    return [
      'No session bus: DBUS_SESSION_BUS_ADDRESS is not set, and there is no $XDG_RUNTIME_DIR/bus.',
      'Run this inside your desktop session (a shell over ssh, under sudo or in a service has none).',
    ];
  }
  const string = (value) => ({ type: 'string', value });
  const owner = sessionBusCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
    string('org.a11y.Bus'));
  if (owner === undefined) {
    return [
      'Accessibility is off: it needs the session bus, the accessibility bus (at-spi2-core) on it, and',
      'toolkit accessibility on. To tell which is missing, install gdbus (sudo apt-get install libglib2.0-bin).',
      ...TOOLKIT_REMEDY,
    ];
  }
  if (owner === null) {
    return [
      'The session bus does not answer: DBUS_SESSION_BUS_ADDRESS names a bus that is gone.',
      'Run this inside your desktop session.',
    ];
  }
  if (!/true/.test(owner)) {
    const launcher = BUS_LAUNCHERS.find((file) => fs.existsSync(file));
    if (launcher) {
      return [
        'No accessibility bus: nothing on the session bus owns org.a11y.Bus. at-spi2-core is installed, but',
        'its bus is not running on this session bus. Desktops start it with the session: log in to one,',
        `or start it in this session: ${launcher} --launch-immediately &`,
      ];
    }
    return [
      'No accessibility bus: nothing on the session bus owns org.a11y.Bus. Install at-spi2-core',
      '(sudo apt-get install at-spi2-core); desktops start it with the session.',
    ];
  }
  const enabled = sessionBusCall('org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties.Get',
    string('org.a11y.Status'), string('IsEnabled'));
  if (enabled && /false/.test(enabled)) return ['Toolkit accessibility is off (org.a11y.Status.IsEnabled is false).', ...TOOLKIT_REMEDY];
  return [
    'The accessibility bus is there and toolkit accessibility is on, yet AT-SPI does not answer:',
    'start the application again, or log out and in, so that it reaches the accessibility bus.',
  ];
}

// The answers that never depend on the desktop, and what they stand for.
const FIXED = {
  getFrontApplicationPosition: '(fixed: "1,1" with an application in front, "0,0" without; never coordinates)',
  getFrontApplicationCursorType: '(fixed: always "arrow")',
  hasTextSelected: '(fixed: always "0", whatever is selected)',
};

function fixedRow(report, name) {
  const result = report[name];
  return row(name, 'value' in result ? `${shown(result)}  ${FIXED[name]}` : shown(result));
}

// What to do when Accessibility is missing, as indented lines (none when it is there).
function accessibilityHint(trusted, machine, simulated) {
  if (trusted) return [];
  if (machine.name === 'atspi' && !simulated) return linuxAccessibilityHint();
  return [
    'Accessibility is missing: open System Settings > Privacy & Security > Accessibility',
    'and turn on the application that runs this (your terminal, or your app).',
  ];
}

function printReport(report, machine, simulated) {
  const lines = header(machine, simulated);
  lines.push('', 'Permissions');
  const trusted = report.checkAccessibilityPermissions.value === true;
  lines.push(row('checkAccessibilityPermissions', shown(report.checkAccessibilityPermissions)));
  if (report.accessibilityTurnedOn) {
    lines.push('    Toolkit accessibility was off and is on now. Applications started before then');
    lines.push('    (Firefox, Chromium and Qt applications among them) are read only after a restart.');
  } else {
    lines.push(...accessibilityHint(trusted, machine, simulated).map((line) => `    ${line}`));
  }
  lines.push(row('checkInputMonitoringPermissions', shown(report.checkInputMonitoringPermissions)));
  lines.push(row('askForInputMonitoringAccess', shown(report.askForInputMonitoringAccess)));
  if (report.checkInputMonitoringPermissions.value !== 'authorized') {
    lines.push('    Input Monitoring is missing: open System Settings > Privacy & Security > Input Monitoring');
    lines.push('    and turn on the application that runs this, then start it again.');
  }
  lines.push('', 'Front application');
  lines.push(row('getFrontProcessID', shown(report.getFrontProcessID)));
  lines.push(row('getFrontApplicationName', shown(report.getFrontApplicationName)));
  lines.push(fixedRow(report, 'getFrontApplicationPosition'));
  lines.push(fixedRow(report, 'getFrontApplicationCursorType'));
  lines.push('', 'Selection');
  lines.push(...describeSelection(report.getSelection));
  lines.push(fixedRow(report, 'hasTextSelected'));
  process.stdout.write(lines.join('\n') + '\n');
}

// A change as a plain value: { time, selection, error }, the error as
// { message, code, pid? }.
function changeRecord({ selection, error }) {
  const shownError = error && { message: error.message, code: error.code, ...(typeof error.pid === 'number' ? { pid: error.pid } : {}) };
  return { time: new Date().toISOString(), selection, error: shownError };
}

// Prints each change that the watcher reports: as text after a line that says
// what answers and which mode it is in (events: the system's notifications,
// with the safety poll behind them; polling: the poll alone), or with --json
// as one JSON object per line, those first lines going to stderr. Where
// Accessibility is missing it first says what to do.
async function watch({ selection, backend, machine, simulated }, options) {
  const { watchSelection } = require('frontmost-selection/watch');
  const info = options.json ? process.stderr : process.stdout;
  const trusted = await selection.checkAccessibilityPermissions(false);
  const watcher = watchSelection({ desktop: selection, interval: 500 });
  stopOnClosedOutput(() => watcher.close());
  const mode = watcher.mode === 'events'
    ? "events: the system's notifications, and a read twice a second behind them"
    : 'polling: a read twice a second';
  const what = simulated ? 'the simulated desktop\'s demo scene' : `the desktop, backend ${backend.name}`;
  info.write(`watching (${mode}) ${what}; Ctrl-C to stop\n`);
  for (const line of accessibilityHint(trusted, machine, simulated)) info.write(`  ${line}\n`);
  watcher.on('change', (change) => {
    if (options.json) {
      process.stdout.write(`${JSON.stringify(changeRecord(change))}\n`);
      return;
    }
    const { selection: value, error } = change;
    const shown = error ? `rejected: ${error.message}` : JSON.stringify(value);
    process.stdout.write(`${new Date().toISOString()} ${shown}\n`);
  });
}

// Where what reads the output has gone (\`| head -n 2\`), stops quietly.
function stopOnClosedOutput(stop = () => {}) {
  for (const stream of [process.stdout, process.stderr]) {
    stream.on('error', (error) => {
      if (error.code !== 'EPIPE') throw error;
      stop();
      process.exit(0);
    });
  }
}

// --replace TEXT: one write, its result or its rejection (status 1).
async function replace({ selection, backend }, options) {
  const { replaceSelection } = require('frontmost-selection/write');
  const result = await outcome(replaceSelection(options.replace, { desktop: selection, paste: options.paste }));
  if (options.json) {
    process.stdout.write(JSON.stringify({ backend: { name: backend.name, reason: backend.reason }, replaceSelection: result }, null, 2) + '\n');
  } else if (result.value) {
    const { application, method, verified } = result.value;
    const name = application.name ?? `process ${application.pid}`;
    process.stdout.write(`replaced the selection in ${name} (${method}); ${verified ? 'read back in place' : 'not verified: the element did not show the text when read back'}\n`);
  } else {
    process.stdout.write(`not replaced: ${result.code ?? 'error'}: ${result.error}\n`);
  }
  if (result.error !== undefined) process.exitCode = 1;
}

async function main() {
  const options = parseOptions(process.argv.slice(2));
  if (options.wrong !== undefined) {
    process.stderr.write(`frontmost-selection: unknown option ${JSON.stringify(options.wrong)}\n\n${USAGE}`);
    process.exitCode = 2;
    return;
  }
  stopOnClosedOutput();
  if (options.help) {
    process.stdout.write(USAGE);
    return;
  }
  if (options.version) {
    process.stdout.write(`${require('../package.json').version}\n`);
    return;
  }
  const opened = openModule(options);
  if (options.replace !== undefined) {
    await replace(opened, options);
    return;
  }
  if (options.watch) {
    await watch(opened, options);
    return;
  }
  const { selection, backend, machine, simulated } = opened;
  const report = await collect(selection, { ...options, simulated });
  if (options.json) {
    const { name, reason } = backend;
    process.stdout.write(JSON.stringify({ backend: { name, reason }, simulated, ...report }, null, 2) + '\n');
  } else {
    printReport(report, machine, simulated);
  }
}

main();
