#!/usr/bin/env node
'use strict';
// What the text around the selection costs a read on Linux: readSelection()
// with context 200/200 against one without, interleaved in the same run,
// against the GTK 3 test application's entry and text view and a paragraph
// of a web page in Firefox ESR (where it is on PATH), under a window manager.
// The desktop is the end-to-end tests' own, started and ended here.
//
//   node bench/context-linux.js [calls per row, default 300]
const fs = require('node:fs');
const path = require('node:path');
const { Session, skipReason, poll, onPath } = require('../test/e2e/session');
const { stats, printRow: row, sequential } = require('./common');

const CALLS = Number(process.argv[2] || 300);
const TURNS = 6;
const PARAGRAPH = 'Grüße aus Köln, wo der Dom steht und der Rhein fließt. '.repeat(40);

// A page of one paragraph, characters [start, end) of it selected once loaded.
function page(dir, start, end) {
  const file = path.join(dir, 'context-bench.html');
  fs.writeFileSync(file, `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Context bench page</title></head>
<body><p id="p">${PARAGRAPH}</p><script>
  const text = document.getElementById('p').firstChild;
  const range = document.createRange();
  range.setStart(text, ${start});
  range.setEnd(text, ${end});
  window.getSelection().addRange(range);
</script></body></html>`);
  return file;
}

async function timeReads(session, selection, readSelection, pid, label, text, activate = ['--pid', String(pid)]) {
  await session.activate(activate);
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
    if (onPath('firefox-esr')) {
      const child = session.startBrowser('firefox-esr', `file://${page(session.dir, start, start + 5)}`);
      await timeReads(session, selection, readSelection, child.pid, 'Firefox ESR paragraph', PARAGRAPH.slice(start, start + 5),
        ['--all', '--pid', String(child.pid), '--name', 'Context bench page']);
      await session.end(child);
    } else {
      console.log('Firefox ESR row skipped: no firefox-esr');
    }
  } finally {
    await session.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
