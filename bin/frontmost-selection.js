#!/usr/bin/env node
'use strict';
// Reports what every function of the module answers, which backend answers
// (the real desktop where the module reads it, else the simulated desktop's
// demo scene), and why reading cannot work where it cannot (status()).

const USAGE = `usage: frontmost-selection [--json] [--watch] [--ask] [--demo] [--version] [--help]
       frontmost-selection [--context N] [--caret] [--window] [--json] [--demo]
       frontmost-selection --watch --settle MS [--json] [--demo]
       frontmost-selection --replace TEXT [--paste] [--json] [--demo]

  (no option)    print a report of every function's answer, with why reading
                 cannot work where it cannot (status())
  --json         print the same report as JSON; with --watch, one JSON object
                 per change and per line (NDJSON)
  --watch        print the selection each time it changes, until interrupted
                 or until what reads the output has gone (from the system's
                 notifications where it has them, and a read twice a second)
  --context N    also read up to N characters (0 to 10000) each side of the
                 selection, from the same element (never of a password field)
  --caret        also read the caret: its offset and where it is on screen
  --window       also read the focused window's title and where it is
  --settle MS    with --watch, also print the selection once it has stayed
                 the same for MS milliseconds (50 to 5000), with where the
                 pointer is then
  --demo         answer from the simulated desktop's demo scene
  --ask          ask for what is missing: on macOS Input Monitoring (the
                 system may show its request or open System Settings), on
                 Linux toolkit accessibility, which it turns on (applications
                 started before then need a restart to be read)
  --replace TEXT replace the selection of the focused text element of the
                 application in front with TEXT (at the caret: insert it),
                 and print how it was written and whether it read back
  --paste        with --replace: where the element cannot be written
                 directly, paste TEXT (the clipboard is put back after)
  -v, --version  print the package's version
  -h, --help     print this
`;

const OPTIONS = ['--json', '--watch', '--ask', '--demo', '--context', '--caret', '--window', '--settle',
  '--replace', '--paste', '--help', '-h', '--version', '-v'];

// The whole number after an option (`--context 200` or `--context=200`) from
// `least` to `most`; null for none or another.
function numberOf(value, least, most) {
  if (typeof value !== 'string' || !/^\d+$/.test(value)) return null;
  const number = Number(value);
  return number >= least && number <= most ? number : null;
}

// The options, or { wrong } naming the first argument that is none, or
// { invalid } saying what is wrong with one that is.
function parseOptions(argv) {
  const options = { json: false, watch: false, ask: false, demo: false, paste: false, context: null, caret: false, window: false, settle: 0 };
  const rest = argv.slice();
  while (rest.length > 0) {
    const argument = rest.shift();
    const [name, attached] = argument.startsWith('--') && argument.includes('=') ? argument.split(/=(.*)/s) : [argument];
    if (name === '--context' || name === '--settle') {
      const value = attached !== undefined ? attached : rest.shift();
      const [least, most, what] = name === '--context' ? [0, 10000, 'characters'] : [50, 5000, 'milliseconds'];
      const number = numberOf(value, least, most);
      if (number === null) return { invalid: `${name} takes a whole number of ${what} from ${least} to ${most}` };
      options[name.slice(2)] = number;
      continue;
    }
    if (name === '--replace') {
      const value = attached !== undefined ? attached : rest.shift();
      if (value === undefined) return { wrong: argument };
      options.replace = value;
      continue;
    }
    if (attached !== undefined) return { wrong: argument };
    if (argument === '--paste') options.paste = true;
    else if (argument === '--caret') options.caret = true;
    else if (argument === '--window') options.window = true;
    else if (argument === '--json') options.json = true;
    else if (argument === '--watch') options.watch = true;
    else if (argument === '--ask') options.ask = true;
    else if (argument === '--demo') options.demo = true;
    else if (argument === '--help' || argument === '-h') options.help = true;
    else if (argument === '--version' || argument === '-v') options.version = true;
    else return { wrong: argument };
  }
  if (options.settle && !options.watch) return { invalid: '--settle goes with --watch' };
  if (options.watch && (options.context !== null || options.caret || options.window)) {
    return { invalid: '--context, --caret and --window go with a one-off read, not --watch' };
  }
  if (options.paste && options.replace === undefined) return { wrong: '--paste' };
  if (options.replace !== undefined && options.watch) return { wrong: '--watch' };
  return options;
}

// What the one-off read asks beyond the selection.
function aroundOptions({ context, caret, window }) {
  return { ...(context !== null ? { context: { before: context, after: context } } : {}), ...(caret ? { caret } : {}), ...(window ? { window } : {}) };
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
// rejection's code and the numbers beside it (pid, timeout, retryAfterMs)
// where it has them.
async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    const result = { error: error.message };
    for (const key of ['code', 'pid', 'timeout', 'retryAfterMs']) {
      if (error[key] !== undefined) result[key] = error[key];
    }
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
  // The richer read: where the selection came from and where it is.
  report.readSelection = await outcome(require('frontmost-selection/read').readSelection({ desktop: selection, ...aroundOptions(options) }));
  report.hasTextSelected = await outcome(selection.hasTextSelected());
  // Whether reading can work and why not, after --ask had its say.
  report.status = await require('frontmost-selection/backend').status({ desktop: selection });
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

// Where a reading came from, in words.
const SOURCES = {
  accessibility: 'accessibility (the focused element, through the accessibility API)',
  primary: "primary (X11's PRIMARY selection: the application is not read through AT-SPI, so editable is not known)",
  copy: "copy (the application's own Copy)",
};

function describeSelection(result, reading) {
  if ('error' in result) return [row('getSelection', `rejected: ${result.error}`)];
  const { text, editable, application } = result.value;
  const app = application
    ? [application.name, `pid ${application.pid}`, application.bundleIdentifier].filter(Boolean).join(', ')
    : 'none';
  const lines = [row('text', JSON.stringify(text)), row('editable', editable), row('application', app)];
  if (reading && 'value' in reading) {
    lines.push(row('source', SOURCES[reading.value.source] || reading.value.source));
    lines.push(row('bounds', reading.value.bounds ? JSON.stringify(reading.value.bounds) : 'null (the application does not say)'));
    const { context, caret, window } = reading.value;
    if (context !== undefined) {
      lines.push(row('context', context ? `${JSON.stringify(context.before)} before, ${JSON.stringify(context.after)} after` : 'null (not known, or a password field)'));
    }
    if (caret !== undefined) {
      lines.push(row('caret', caret ? `offset ${caret.offset}, ${caret.bounds ? JSON.stringify(caret.bounds) : 'nowhere known'}` : 'null (not known)'));
    }
    if (window !== undefined) {
      lines.push(row('window', window ? `${window.title === null ? 'no title' : JSON.stringify(window.title)}, ${window.bounds ? JSON.stringify(window.bounds) : 'nowhere known'}` : 'null (no focused window)'));
    }
  }
  return lines;
}

// The first lines of the report: which backend answers, and why.
function header(machine, simulated) {
  if (!simulated) return [`frontmost-selection — backend: ${machine.name} (${machine.reason})`];
  if (machine.name !== 'simulated') {
    return [`frontmost-selection — backend: simulated, demo scene (--demo; this machine's backend: ${machine.name})`];
  }
  return [`frontmost-selection — backend: simulated, demo scene (${machine.reason})`, ...(machine.fix ? [`  ${machine.fix}`] : [])];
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

// Lines of at most `width` characters, broken between words, never inside a `quoted command`.
function wrap(text, width = 96) {
  const lines = [];
  let line = '';
  for (const word of text.match(/`[^`]*`\S*|\S+/g) || []) {
    if (line && line.length + 1 + word.length > width) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  if (line) lines.push(line);
  return lines;
}

// What status() found, as lines: each cause's message, then its hint. The
// simulated desktop's own cause is left to the header, which says it.
function causeLines(causes) {
  return causes.filter(({ code }) => code !== 'SIMULATED').flatMap(({ message, hint }) => [...wrap(message), ...wrap(hint)]);
}

const isInputMonitoring = ({ code }) => code.startsWith('INPUT_MONITORING_');

function printReport(report, machine, simulated) {
  const lines = header(machine, simulated);
  lines.push('', 'Permissions');
  const causes = report.status.causes;
  lines.push(row('checkAccessibilityPermissions', shown(report.checkAccessibilityPermissions)));
  if (report.accessibilityTurnedOn) {
    lines.push('    Toolkit accessibility was off and is on now. Applications started before then');
    lines.push('    (Firefox, Chromium and Qt applications among them) are read only after a restart.');
  } else {
    lines.push(...causeLines(causes.filter((each) => !isInputMonitoring(each))).map((line) => `    ${line}`));
  }
  lines.push(row('checkInputMonitoringPermissions', shown(report.checkInputMonitoringPermissions)));
  lines.push(row('askForInputMonitoringAccess', shown(report.askForInputMonitoringAccess)));
  lines.push(...causeLines(causes.filter(isInputMonitoring)).map((line) => `    ${line}`));
  lines.push('', 'Front application');
  lines.push(row('getFrontProcessID', shown(report.getFrontProcessID)));
  lines.push(row('getFrontApplicationName', shown(report.getFrontApplicationName)));
  lines.push(fixedRow(report, 'getFrontApplicationPosition'));
  lines.push(fixedRow(report, 'getFrontApplicationCursorType'));
  lines.push('', 'Selection');
  lines.push(...describeSelection(report.getSelection, report.readSelection));
  lines.push(fixedRow(report, 'hasTextSelected'));
  process.stdout.write(lines.join('\n') + '\n');
}

// A change as a plain value: { time, selection, error }, the error as
// { message, code, pid?, timeout?, retryAfterMs? }.
function changeRecord({ selection, error }) {
  const numbers = (keys) => Object.fromEntries(keys.filter((key) => typeof error[key] === 'number').map((key) => [key, error[key]]));
  const shownError = error && { message: error.message, code: error.code, ...numbers(['pid', 'timeout', 'retryAfterMs']) };
  return { time: new Date().toISOString(), selection, error: shownError };
}

// Prints each change that the watcher reports: as text after a line that says
// what answers and which mode it is in (events: the system's notifications,
// with the safety poll behind them; polling: the poll alone), or with --json
// as one JSON object per line, those first lines going to stderr. Where
// Accessibility is missing it first says what to do.
async function watch({ selection, backend, simulated }, options) {
  const { watchSelection } = require('frontmost-selection/watch');
  const info = options.json ? process.stderr : process.stdout;
  const { causes } = await require('frontmost-selection/backend').status({ desktop: selection });
  const watcher = watchSelection({ desktop: selection, interval: 500, ...(options.settle ? { settle: options.settle } : {}) });
  stopOnClosedOutput(() => watcher.close());
  endWithReader(() => watcher.close());
  const mode = watcher.mode === 'events'
    ? "events: the system's notifications, and a read twice a second behind them"
    : 'polling: a read twice a second';
  const what = simulated ? 'the simulated desktop\'s demo scene' : `the desktop, backend ${backend.name}`;
  info.write(`watching (${mode}) ${what}; Ctrl-C to stop\n`);
  for (const line of causeLines(causes)) info.write(`  ${line}\n`);
  watcher.on('change', (change) => {
    if (options.json) {
      process.stdout.write(`${JSON.stringify(changeRecord(change))}\n`);
      return;
    }
    const { selection: value, error } = change;
    const shown = error ? `rejected: ${error.message}` : JSON.stringify(value);
    process.stdout.write(`${new Date().toISOString()} ${shown}\n`);
  });
  // A settled selection: with --json, { time, settled: { selection, pointer } }.
  watcher.on('settled', ({ selection: value, pointer }) => {
    const time = new Date().toISOString();
    if (options.json) {
      process.stdout.write(`${JSON.stringify({ time, settled: { selection: value, pointer } })}\n`);
      return;
    }
    const where = pointer ? `pointer at ${pointer.x},${pointer.y}` : 'pointer not known';
    process.stdout.write(`${time} settled (${where}) ${JSON.stringify(value)}\n`);
  });
}

// Where what reads the output (a pipe, a socket) has gone, stops quietly
// within a fifth of a second, whether or not anything is written meanwhile
// (where the watch addon can tell: Linux; elsewhere the next write tells).
function endWithReader(stop) {
  if (process.stdout.isTTY) return;
  const { outputClosed } = require(require('../lib/addons').file('watch'));
  setInterval(() => {
    if (!outputClosed(1)) return;
    stop();
    process.exit(0);
  }, 200).unref();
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
    const { unknownOption } = require('../lib/known-options');
    process.stderr.write(`frontmost-selection: ${unknownOption(options.wrong, OPTIONS)}\n\n${USAGE}`);
    process.exitCode = 2;
    return;
  }
  if (options.invalid !== undefined) {
    process.stderr.write(`frontmost-selection: ${options.invalid}\n\n${USAGE}`);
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
  let opened;
  try {
    opened = openModule(options);
  } catch (error) {
    // No build, or one that does not load here: one line, no stack.
    process.stderr.write(`frontmost-selection: ${String(error.message).split('\n')[0]}\n`);
    process.exitCode = 1;
    return;
  }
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
