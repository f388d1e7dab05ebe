#!/usr/bin/env node
'use strict';
// The Linux backend's memory over many calls: getSelection() of a GTK 3
// entry, one call after another, with the host's resident memory and the
// JavaScript heap (each after a garbage collection) every tenth of the way,
// and how many answers were wrong. The entry's selection moves every 1,000
// calls, so that what is read changes as it goes.
//
//   node --expose-gc bench/calls-memory-linux.js [calls, default 100000]
const { poll } = require('../test/e2e/session');
const { onLinuxDesktop } = require('./common');

const CALLS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 100000;
const TEXT = 'Hello, world';

const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MB`;
function memory() {
  if (global.gc) global.gc();
  const { rss, heapUsed } = process.memoryUsage();
  return { rss, heapUsed };
}

function main() {
  if (!global.gc) console.log('(run with node --expose-gc for figures after a garbage collection)');
  return onLinuxDesktop(async ({ session, selection }) => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: TEXT, start: 0, end: 5 });
    await poll(async () => (await selection.getSelection().catch(() => ({}))).text === 'Hello', 'the entry read');
    for (let i = 0; i < 1000; i++) await selection.getSelection();
    const first = memory();
    console.log(`${CALLS} calls of getSelection() of a GTK 3 entry, its selection moved every 1,000 calls`);
    console.log(`${'calls'.padStart(8)}  ${'host rss'.padStart(9)}  ${'heap used'.padStart(9)}  wrong`);
    const print = (calls, { rss, heapUsed }, wrong) =>
      console.log(`${String(calls).padStart(8)}  ${mb(rss).padStart(9)}  ${mb(heapUsed).padStart(9)}  ${wrong}`);
    print(0, first, 0);
    let wrong = 0;
    let expected = 'Hello';
    let last = first;
    for (let done = 1; done <= CALLS; done++) {
      if (done % 1000 === 0) {
        const end = 1 + ((done / 1000) % (TEXT.length - 1));
        await app.command({ select: [0, end] });
        expected = TEXT.slice(0, end);
        await poll(async () => (await selection.getSelection()).text === expected, 'the new selection read');
      }
      const { text } = await selection.getSelection();
      if (text !== expected) wrong += 1;
      if (done % (CALLS / 10) === 0) {
        last = memory();
        print(done, last, wrong);
      }
    }
    console.log(`growth after ${CALLS} calls: host ${mb(last.rss - first.rss)}, heap ${mb(last.heapUsed - first.heapUsed)}`);
    await app.quit();
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
