#!/usr/bin/env node
'use strict';
// Reports what every function of the module answers: on macOS from the real
// desktop, on a simulated build from the demo scene.

const USAGE = `usage: frontmost-selection [--json] [--watch] [--ask] [--demo]

  (no option)  print a report of every function's answer
  --json       print the same report as JSON
  --watch      print the selection twice a second, each time it changes,
               until interrupted
  --demo       answer from the simulated desktop's demo scene
  --ask        ask for what is missing: on macOS Input Monitoring (the
               system may show its request or open System Settings), on
               Linux toolkit accessibility, which it turns on (applications
               started before then need a restart to be read)
`;

function parseOptions(argv) {
  const options = { json: false, watch: false, ask: false, demo: false };
  for (const argument of argv) {
    if (argument === '--json') options.json = true;
    else if (argument === '--watch') options.watch = true;
    else if (argument === '--ask') options.ask = true;
    else if (argument === '--demo') options.demo = true;
    else if (argument === '--help' || argument === '-h') options.help = true;
    else return null;
  }
  return options;
}

// The module, and whether it answers from the simulated desktop's demo scene.
// The demo scene is shown where the module is built over the simulated
// desktop, or anywhere with --demo.
function openModule(options) {
  const real = require('frontmost-selection');
  const desktop = options.demo || process.platform !== 'darwin' ? require('frontmost-selection/desktop') : null;
  if (desktop && (options.demo || desktop.selection === real)) {
    desktop.load(require('../lib/demo-scene'));
    return { selection: desktop.selection, simulated: true };
  }
  return { selection: real, simulated: false };
}

// A Promise's outcome as a plain value: { value } or { error }.
async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { error: error.message };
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

function printReport(report, simulated) {
  const lines = [];
  lines.push(simulated ? 'frontmost-selection — simulated desktop (demo scene)' : 'frontmost-selection — this desktop');
  lines.push('', 'Permissions');
  const trusted = report.checkAccessibilityPermissions.value === true;
  lines.push(row('checkAccessibilityPermissions', shown(report.checkAccessibilityPermissions)));
  if (report.accessibilityTurnedOn) {
    lines.push('    Toolkit accessibility was off and is on now. Applications started before then');
    lines.push('    (Firefox, Chromium and Qt applications among them) are read only after a restart.');
  } else if (!trusted && !simulated && process.platform === 'linux') {
    lines.push('    Accessibility is off: it needs the accessibility bus (at-spi2-core) and toolkit accessibility on.');
    lines.push('    Run with --ask to turn it on, then restart the applications to read.');
  } else if (!trusted) {
    lines.push('    Accessibility is missing: open System Settings > Privacy & Security > Accessibility');
    lines.push('    and turn on the application that runs this (your terminal, or your app).');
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
  lines.push(row('getFrontApplicationPosition', shown(report.getFrontApplicationPosition)));
  lines.push(row('getFrontApplicationCursorType', shown(report.getFrontApplicationCursorType)));
  lines.push('', 'Selection');
  lines.push(...describeSelection(report.getSelection));
  lines.push(row('hasTextSelected', shown(report.hasTextSelected)));
  process.stdout.write(lines.join('\n') + '\n');
}

// Polls twice a second, never calling again while a call is still pending.
function watch(selection) {
  let last;
  const poll = async () => {
    const result = await outcome(selection.getSelection());
    const text = JSON.stringify(result);
    if (text !== last) {
      last = text;
      process.stdout.write(`${new Date().toISOString()} ${'error' in result ? `rejected: ${result.error}` : JSON.stringify(result.value)}\n`);
    }
    setTimeout(poll, 500);
  };
  poll();
}

async function main() {
  const options = parseOptions(process.argv.slice(2));
  if (options === null) {
    process.stderr.write(USAGE);
    process.exitCode = 2;
    return;
  }
  if (options.help) {
    process.stdout.write(USAGE);
    return;
  }
  const { selection, simulated } = openModule(options);
  if (options.watch) {
    watch(selection);
    return;
  }
  const report = await collect(selection, { ...options, simulated });
  if (options.json) {
    process.stdout.write(JSON.stringify({ simulated, ...report }, null, 2) + '\n');
  } else {
    printReport(report, simulated);
  }
}

main();
