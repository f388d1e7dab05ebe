#!/usr/bin/env node
'use strict';
// The watcher with its default safety poll on, on a real Linux desktop (Xvfb,
// the accessibility bus, the GTK 3 test application of test/e2e): a GTK
// entry's selection changed at random moments (gaps of 50 to 300 ms, so at
// every phase of the once-a-second poll), each timed from the command that
// changes it to the watcher's 'change' reporting it; against the expected
// wait of the safety poll alone (half its interval).
//
//   node bench/watch-poll-linux.js [changes, default 150]
const { performance } = require('node:perf_hooks');
const { poll } = require('../test/e2e/session');
const { stats, printRow, onLinuxDesktop } = require('./common');

const CHANGES = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 150;
const SAFETY_POLL_MS = 1000; // the watcher's default interval
const FAST_MS = 10;
const TEXT = 'Hello, world';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function main() {
  return onLinuxDesktop(async ({ session, selection }) => {
    const { watchSelection } = require('frontmost-selection/watch');
    const app = await session.startApp();
    await app.command({ show: 'entry', text: TEXT, start: 0, end: 5 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the entry in front');

    const watcher = watchSelection({ interval: SAFETY_POLL_MS });
    if (watcher.mode !== 'events') throw new Error(`the watcher is in ${watcher.mode} mode`);
    const times = [];
    try {
      await new Promise((resolve) => watcher.once('change', resolve));
      for (let i = 0; i < CHANGES; i++) {
        await sleep(50 + Math.random() * 250);
        // Alternately 1 to 6 and 7 to 12 characters, another length each time.
        const end = i % 2 === 0 ? 1 + (i % 6) : 7 + (i % 6);
        const text = TEXT.slice(0, end);
        const start = performance.now();
        const heard = new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`change ${i} not heard within 5 s`)), 5000);
          const onChange = ({ selection: current }) => {
            if (!current || current.text !== text) return;
            clearTimeout(timer);
            watcher.off('change', onChange);
            resolve(performance.now() - start);
          };
          watcher.on('change', onChange);
        });
        await app.command({ select: [0, end] });
        times.push(await heard);
      }
    } finally {
      watcher.close();
    }
    const slow = times.filter((ms) => ms > FAST_MS).length;
    console.log(`The watcher beside its safety poll (${SAFETY_POLL_MS} ms), a GTK 3 entry, ${CHANGES} changes at random moments`);
    printRow('selection changed, to its change', stats(times), 36);
    console.log(`over ${FAST_MS} ms: ${slow} of ${CHANGES}; the p95 against the safety poll alone ` +
      `(expected wait ${SAFETY_POLL_MS / 2} ms): ${(stats(times).p95 / (SAFETY_POLL_MS / 2)).toFixed(4)}x`);
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
