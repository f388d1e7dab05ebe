#!/usr/bin/env node
'use strict';
// readSelection against real applications on Linux (the GTK 3 test
// application, a Qt 6 line edit where PyQt6 is there), under a window
// manager (so that the X server names the front window and bounds are read):
// the cost of bounds as a ratio against a read without in the same run, and
// against getSelection(). (How long a read of a hung application takes to
// settle is test/e2e/hostile.test.js's diagnostic.) The desktop is the
// end-to-end tests' own, started and ended by this script.
//
//   node bench/read-linux.js [calls per row, default 300]
const { Session, skipReason, poll, onPath } = require('../test/e2e/session');
const { stats, printRow: row, sequential } = require('./common');

const CALLS = Number(process.argv[2] || 300);
// Rows are timed in turn, this many times each, so that drift in the
// machine's load falls on each alike.
const TURNS = 6;

// Times the three kinds of read of what `pid`'s application has selected
// (`length` characters), in turn, and prints them as rows named after `label`.
async function timeReads(session, selection, readSelection, pid, label, length) {
  await session.activate(['--pid', String(pid)]);
  await poll(async () => (await selection.getFrontProcessID()) === pid, 'the application in front');
  const first = await poll(async () => {
    const read = await readSelection().catch(() => null);
    return read && [...read.text].length === length ? read : null;
  }, `${label} read`);
  if (first.bounds === null) throw new Error(`${label}: no bounds`);
  const calls = {
    getSelection: () => selection.getSelection(),
    'readSelection, bounds: false': () => readSelection({ bounds: false }),
    readSelection: () => readSelection(),
  };
  const rows = Object.fromEntries(Object.keys(calls).map((name) => [name, []]));
  for (let turn = 0; turn < TURNS; turn++) {
    for (const [name, call] of Object.entries(calls)) rows[name].push(...await sequential(call, Math.ceil(CALLS / TURNS)));
  }
  const base = stats(rows['readSelection, bounds: false']).p50;
  for (const [name, samples] of Object.entries(rows)) {
    const figures = stats(samples);
    row(`${name}, ${label}`, figures, 60);
    console.log(`${''.padEnd(60)} ${(figures.p50 / base).toFixed(2)}x`);
  }
}

async function costs(session, selection, readSelection) {
  console.log(`readSelection over AT-SPI, ${CALLS} calls per row (p50 ratios to a read without bounds)`);
  const app = await session.startApp();
  const scenes = [
    ['GTK 3 entry, 5 characters', { show: 'entry', text: 'Hello, world', start: 0, end: 5 }, 5],
    ['GTK 3 text view, 3 lines', { show: 'textview', text: 'one\ntwo\nthree', start: 2, end: 10 }, 8],
    ['GTK 3 text view, 10,000 characters', { show: 'textview', text: 'x'.repeat(10000), start: 0, end: 10000 }, 10000],
  ];
  for (const [label, command, length] of scenes) {
    await app.command(command);
    await timeReads(session, selection, readSelection, app.pid, label, length);
  }
  await session.end(app);
  let qt;
  try {
    qt = await session.startToolkitApp('qt6', 'Grüße aus Qt 6', 0, 5);
  } catch (error) {
    console.log(`Qt 6 skipped: ${error.message}`);
    return;
  }
  try {
    await timeReads(session, selection, readSelection, qt.pid, 'Qt 6 line edit, 5 characters', 5);
  } finally {
    await qt.quit();
  }
}

async function main() {
  const reason = skipReason() || (['openbox', 'xdotool'].every(onPath) ? null : 'missing: openbox or xdotool');
  if (reason) {
    console.log(`bench skipped: ${reason}`);
    return;
  }
  const session = new Session();
  try {
    await session.startDesktop();
    const selection = require('frontmost-selection');
    const { readSelection } = require('frontmost-selection/read');
    await costs(session, selection, readSelection);
  } finally {
    await session.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
