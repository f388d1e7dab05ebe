#!/usr/bin/env node
'use strict';
// Time per getSelection() against a real GTK 3 application on Linux, over
// AT-SPI: a virtual display, a session bus, the accessibility bus and the
// test application of test/e2e, started and ended by this script.
//
//   node bench/get-selection-linux.js [calls per row, default 300]
const { performance } = require('node:perf_hooks');
const { Session, skipReason, poll } = require('../test/e2e/session');

const CALLS = Number(process.argv[2] || 300);

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = samples.reduce((sum, x) => sum + x, 0) / samples.length;
  return { mean, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

function row(label, { mean, p50, p95, max }) {
  const ms = (x) => `${x.toFixed(3).padStart(8)} ms`;
  console.log(`${label.padEnd(44)} mean ${ms(mean)}  p50 ${ms(p50)}  p95 ${ms(p95)}  max ${ms(max)}`);
}

// `calls` calls of `call`, one after another; the time of each.
async function sequential(call, calls) {
  const samples = [];
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await call();
    samples.push(performance.now() - start);
  }
  return samples;
}

async function main() {
  const reason = skipReason();
  if (reason) {
    console.log(`bench skipped: ${reason}`);
    return;
  }
  const session = new Session();
  try {
    await session.startDisplayAndBus();
    session.adopt();
    await session.startAccessibilityBus();
    const selection = require('frontmost-selection');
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

    // Eight callers at once: the calls are serialized by the backend's lock,
    // so this is the time per call seen by one of eight waiting callers.
    const concurrent = [];
    for (let round = 0; round < Math.ceil(CALLS / 8); round++) {
      const start = performance.now();
      await Promise.all(Array.from({ length: 8 }, () => selection.getSelection()));
      concurrent.push((performance.now() - start) / 8);
    }
    row('getSelection, 8 at once (wall time / 8)', stats(concurrent));
  } finally {
    await session.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
