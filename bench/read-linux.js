#!/usr/bin/env node
'use strict';
// readSelection against a real GTK 3 application on Linux, under a window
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

async function costs(session, selection, readSelection) {
  const app = await session.startApp();
  const scenes = [
    ['entry, 5 characters', { show: 'entry', text: 'Hello, world', start: 0, end: 5 }, 5],
    ['text view, 3 lines', { show: 'textview', text: 'one\ntwo\nthree', start: 2, end: 10 }, 8],
    ['text view, 10,000 characters', { show: 'textview', text: 'x'.repeat(10000), start: 0, end: 10000 }, 10000],
  ];
  console.log(`readSelection against a GTK 3 application over AT-SPI, ${CALLS} calls per row (p50 ratios to a read without bounds)`);
  for (const [label, command, length] of scenes) {
    await app.command(command);
    await session.activate(['--pid', String(app.pid)]);
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    const first = await readSelection();
    if (first.text.length !== length || first.bounds === null) throw new Error(`${label}: read ${JSON.stringify({ ...first, text: first.text.length })}`);
    const rows = { getSelection: [], 'readSelection, bounds: false': [], readSelection: [] };
    const calls = {
      getSelection: () => selection.getSelection(),
      'readSelection, bounds: false': () => readSelection({ bounds: false }),
      readSelection: () => readSelection(),
    };
    for (let turn = 0; turn < TURNS; turn++) {
      for (const [name, call] of Object.entries(calls)) rows[name].push(...await sequential(call, Math.ceil(CALLS / TURNS)));
    }
    const base = stats(rows['readSelection, bounds: false']).p50;
    for (const [name, samples] of Object.entries(rows)) {
      const figures = stats(samples);
      row(`${name}, ${label}`, figures, 52);
      console.log(`${''.padEnd(52)} ${(figures.p50 / base).toFixed(2)}x`);
    }
  }
  await session.end(app);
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
