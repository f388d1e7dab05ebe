#!/usr/bin/env node
'use strict';
// Time per getSelection() against a real GTK 3 application on Linux, over
// AT-SPI: a virtual display, a session bus, the accessibility bus and the
// test application of test/e2e, started and ended by this script.
//
//   node bench/get-selection-linux.js [calls per row, default 300]
const { performance } = require('node:perf_hooks');
const { poll } = require('../test/e2e/session');
const { stats, printRow: row, sequential, onLinuxDesktop } = require('./common');

const CALLS = Number(process.argv[2] || 300);

function main() {
  return onLinuxDesktop(async ({ session, selection }) => {
    const app = await session.startApp();
    const inFront = () => poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');

    console.log(`getSelection() against a GTK 3 application over AT-SPI, ${CALLS} calls per row`);
    const scenes = [
      ['entry, 5 characters selected', { show: 'entry', text: 'Hello, world', start: 0, end: 5 }, 5],
      ['text view, 10,000 characters selected', { show: 'textview', text: 'x'.repeat(10000), start: 0, end: 10000 }, 10000],
      ['text view, 100,000 characters selected', { show: 'textview', text: 'y'.repeat(100000), start: 0, end: 100000 }, 100000],
    ];
    for (const [label, command, length] of scenes) {
      await app.command(command);
      await inFront();
      const first = await selection.getSelection();
      if (first.text.length !== length) throw new Error(`${label}: read ${first.text.length} characters`);
      row(`getSelection, ${label}`, stats(await sequential(() => selection.getSelection(), CALLS)));
    }

    await app.command(scenes[0][1]);
    await inFront();
    row('getFrontProcessID', stats(await sequential(() => selection.getFrontProcessID(), CALLS)));
    row('checkAccessibilityPermissions(false)',
      stats(await sequential(() => selection.checkAccessibilityPermissions(false), CALLS)));

    // Eight callers at once: the calls run one at a time on the backend's thread,
    // so this is the time per call seen by one of eight waiting callers.
    const concurrent = [];
    for (let round = 0; round < Math.ceil(CALLS / 8); round++) {
      const start = performance.now();
      await Promise.all(Array.from({ length: 8 }, () => selection.getSelection()));
      concurrent.push((performance.now() - start) / 8);
    }
    row('getSelection, 8 at once (wall time / 8)', stats(concurrent));
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
