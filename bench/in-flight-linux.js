#!/usr/bin/env node
'use strict';
// Many calls in flight at once against a GTK 3 entry on a real Linux desktop
// (Xvfb, the accessibility bus, the test application of test/e2e):
// 1. 1, 10, 100 and 1,000 getSelection() at once (Promise.all), in turn with
//    as many getFrontProcessID() at once, the mark (no round trip to the
//    application): each round's wall time, the calls per second and the 99th
//    percentile of each call's time from being made to settling; the ratio of
//    the median round times;
// 2. 10 worker threads each making 1,000 getSelection(), one after another and
//    all at once: the calls per second of the whole.
//
//   node bench/in-flight-linux.js [rounds per row, default 21]
const { performance } = require('node:perf_hooks');
const { Worker } = require('node:worker_threads');
const { poll } = require('../test/e2e/session');
const { median, quantile, onLinuxDesktop } = require('./common');

const ROUNDS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 21;
const SIZES = [1, 10, 100, 1000];
const WORKERS = 10;
const WORKER_CALLS = 1000;

// One round of `count` calls of `call` at once: its wall time and each call's time, in ms.
async function round(call, count) {
  const times = new Array(count);
  const start = performance.now();
  await Promise.all(Array.from({ length: count }, (_, i) => {
    const made = performance.now();
    return call().then(() => { times[i] = performance.now() - made; });
  }));
  return { wall: performance.now() - start, times };
}

// The calls per second of WORKERS threads each making WORKER_CALLS calls,
// `atOnce` or one after another, and how many of them failed.
async function workers(atOnce) {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const selection = require('frontmost-selection');
    let failed = 0;
    const call = () => selection.getSelection().catch(() => { failed++; });
    parentPort.once('message', async () => {
      if (workerData.atOnce) {
        await Promise.all(Array.from({ length: workerData.calls }, call));
      } else {
        for (let i = 0; i < workerData.calls; i++) await call();
      }
      parentPort.postMessage(failed);
    });
    selection.getSelection().then(() => parentPort.postMessage('ready'));`;
  const threads = Array.from({ length: WORKERS }, () =>
    new Worker(source, { eval: true, workerData: { atOnce, calls: WORKER_CALLS } }));
  const next = (thread) => new Promise((resolve, reject) => {
    thread.once('message', resolve);
    thread.once('error', reject);
  });
  await Promise.all(threads.map(next));
  const start = performance.now();
  const done = Promise.all(threads.map(next));
  for (const thread of threads) thread.postMessage('go');
  const failed = (await done).reduce((sum, n) => sum + n, 0);
  const wall = performance.now() - start;
  await Promise.all(threads.map((thread) => thread.terminate()));
  return `${Math.round((WORKERS * WORKER_CALLS) / (wall / 1000))} calls/s (${failed} failed)`;
}

function main() {
  return onLinuxDesktop(async ({ session, selection }) => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the entry in front');
    const first = await selection.getSelection();
    if (first.text !== 'Hello') throw new Error(`read ${JSON.stringify(first.text)}`);

    console.log(`Calls in flight against a GTK 3 entry, ${ROUNDS} rounds in turn with the mark (getFrontProcessID)`);
    for (const size of SIZES) {
      const reads = [];
      const marks = [];
      for (let i = 0; i < ROUNDS; i++) {
        reads.push(await round(() => selection.getSelection(), size));
        marks.push(await round(() => selection.getFrontProcessID(), size));
      }
      const wall = (rounds) => median(rounds.map((r) => r.wall));
      const p99 = (rounds) => quantile(rounds.flatMap((r) => r.times), 0.99);
      const perSecond = (rounds) => Math.round(size / (wall(rounds) / 1000));
      console.log(`${String(size).padStart(5)} at once: getSelection ${wall(reads).toFixed(3)} ms a round ` +
        `(${perSecond(reads)} calls/s, p99 ${p99(reads).toFixed(3)} ms), getFrontProcessID ` +
        `${wall(marks).toFixed(3)} ms (${perSecond(marks)} calls/s, p99 ${p99(marks).toFixed(3)} ms): ` +
        `${(wall(reads) / wall(marks)).toFixed(2)}x the mark`);
    }

    const sequentially = await workers(false);
    const atOnce = await workers(true);
    console.log(`${WORKERS} worker threads, ${WORKER_CALLS} getSelection() each: one after another ` +
      `${sequentially}, all at once ${atOnce}`);
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
