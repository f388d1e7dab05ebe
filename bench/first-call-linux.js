#!/usr/bin/env node
'use strict';
// The first call of a fresh process on a busy desktop: getFrontProcessID()
// and then getSelection() in a new Node.js process that loads the module,
// with a GTK 3 application in front beside N accessible applications (the
// hostile application of test/e2e, well behaved: one window each, none
// active), and the same with none beside it. No window manager unless
// --window-manager (openbox) is given: the front is the application of the
// window with the keyboard focus. The GTK application starts before the
// others, or amid them with --amid (half of them start before it).
//
//   node bench/first-call-linux.js [applications, default 100] [--runs N, default 5] [--window-manager] [--amid]
const { spawnSync } = require('node:child_process');
const { poll } = require('../test/e2e/session');
const { argValue, hasFlag, median, onLinuxDesktop } = require('./common');

const APPLICATIONS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 100;
const RUNS = argValue('--runs', 5);
const WINDOW_MANAGER = hasFlag('--window-manager');
const AMID = hasFlag('--amid');

// A fresh process's first two calls, each timed in it.
const FRESH = `
const { performance } = require('node:perf_hooks');
const selection = require(process.argv[1]);
(async () => {
  let started = performance.now();
  const pid = await selection.getFrontProcessID();
  const front = performance.now() - started;
  started = performance.now();
  const text = await selection.getSelection().then((value) => value.text, (error) => error.message);
  console.log(JSON.stringify({ pid, front, read: performance.now() - started, text }));
})();`;

function fresh(env) {
  const result = spawnSync(process.execPath, ['-e', FRESH, require.resolve('frontmost-selection')], { env, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(result.stderr);
  return JSON.parse(result.stdout);
}

function row(label, runs, pid) {
  for (const run of runs) {
    if (run.pid !== pid || run.text !== 'Hello') throw new Error(`${label}: ${JSON.stringify(run)}`);
  }
  const front = median(runs.map((run) => run.front));
  const read = median(runs.map((run) => run.read));
  console.log(`${label.padEnd(40)} first getFrontProcessID ${front.toFixed(1)} ms, then getSelection ${read.toFixed(2)} ms (medians of ${runs.length})`);
  return front;
}

function main() {
  return onLinuxDesktop(async ({ session, selection }) => {
    if (WINDOW_MANAGER) await session.startWindowManager();
    const startOthers = (count) => Promise.all(Array.from({ length: count },
      () => session.startFakeApp({ announce: false, active: null })));
    const before = AMID ? await startOthers(APPLICATIONS >> 1) : [];
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    const env = { ...process.env };
    console.log(`The first call of a fresh process, ${RUNS} runs per row, ${WINDOW_MANAGER ? 'openbox' : 'no window manager'}`);
    const alone = AMID ? null : row('a GTK application alone', Array.from({ length: RUNS }, () => fresh(env)), app.pid);
    const started = [...before, ...await startOthers(APPLICATIONS - before.length)];
    const crowded = row(`beside ${APPLICATIONS} other applications${AMID ? ` (${before.length} before it)` : ''}`,
      Array.from({ length: RUNS }, () => fresh(env)), app.pid);
    if (alone !== null) console.log(`\nwith ${APPLICATIONS} others / alone: ${(crowded / alone).toFixed(2)}x`);
    for (const other of started) await other.quit();
    await app.quit();
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
