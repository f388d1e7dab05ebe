#!/usr/bin/env node
'use strict';
// What the text around the selection costs a read on Linux: readSelection()
// with context 200/200 against one without, interleaved in the same run,
// against the GTK 3 test application's entry and text view, under a window
// manager. The desktop is the end-to-end tests' own, started and ended here.
//
//   node bench/context-linux.js [calls per row, default 300]
const { Session, skipReason, poll, onPath } = require('../test/e2e/session');
const { stats, printRow: row, sequential } = require('./common');

const CALLS = Number(process.argv[2] || 300);
const TURNS = 6;
const PARAGRAPH = 'Grüße aus Köln, wo der Dom steht und der Rhein fließt. '.repeat(40);

async function timeReads(session, selection, readSelection, pid, label, text) {
  await session.activate(['--pid', String(pid)]);
  await poll(async () => (await selection.getFrontProcessID()) === pid, 'the application in front');
  const around = { context: { before: 200, after: 200 } };
  const first = await poll(async () => {
    const read = await readSelection(around).catch(() => null);
    return read && read.text === text && read.context ? read : null;
  }, `${label} read`);
  if ([...first.context.before].length !== 200) throw new Error(`${label}: ${[...first.context.before].length} characters before`);
  const calls = { readSelection: () => readSelection(), 'readSelection, context 200/200': () => readSelection(around) };
  const rows = Object.fromEntries(Object.keys(calls).map((name) => [name, []]));
  for (let turn = 0; turn < TURNS; turn++) {
    for (const [name, call] of Object.entries(calls)) rows[name].push(...await sequential(call, Math.ceil(CALLS / TURNS)));
  }
  const base = stats(rows.readSelection).p50;
  for (const [name, samples] of Object.entries(rows)) {
    const figures = stats(samples);
    row(`${name}, ${label}`, figures, 60);
    console.log(`${''.padEnd(60)} ${(figures.p50 / base).toFixed(2)}x`);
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
    console.log(`readSelection over AT-SPI, ${CALLS} calls per row (p50 ratios to a read without context)`);
    const app = await session.startApp();
    const start = 1000;
    for (const [label, show] of [['GTK 3 entry', 'entry'], ['GTK 3 text view', 'textview']]) {
      await app.command({ show, text: PARAGRAPH, start, end: start + 5 });
      await timeReads(session, selection, readSelection, app.pid, label, [...PARAGRAPH].slice(start, start + 5).join(''));
    }
    await session.end(app);
  } finally {
    await session.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
