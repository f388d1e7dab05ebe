#!/usr/bin/env node
'use strict';
// The first call of a fresh process on a busy desktop: getFrontProcessID()
// and then getSelection() in a new Node.js process that loads the module,
// with a GTK 3 application in front beside N accessible applications (the
// hostile application of test/e2e, well behaved: one window each, none
// active), and the same with none beside it. No window manager: the front
// is found by asking the applications.
//
//   node bench/first-call-linux.js [applications, default 100] [--runs N, default 5]
const { spawnSync } = require('node:child_process');
const { poll } = require('../test/e2e/session');
const { argValue, median, onLinuxDesktop } = require('./common');

const APPLICATIONS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 100;
const RUNS = argValue('--runs', 5);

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
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    const env = { ...process.env };
    console.log(`The first call of a fresh process, ${RUNS} runs per row`);
    const alone = row('a GTK application alone', Array.from({ length: RUNS }, () => fresh(env)), app.pid);
    const others = [];
    for (let i = 0; i < APPLICATIONS; i++) others.push(session.startFakeApp({ announce: false, active: null }));
    const started = await Promise.all(others);
    const crowded = row(`beside ${APPLICATIONS} other applications`, Array.from({ length: RUNS }, () => fresh(env)), app.pid);
    console.log(`\nwith ${APPLICATIONS} others / alone: ${(crowded / alone).toFixed(2)}x`);
    for (const other of started) await other.quit();
    await app.quit();
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
