#!/usr/bin/env node
'use strict';
// The Linux backend's memory under a flood of AT-SPI events, each from an
// object path of its own (focus, active-state and text-selection changes),
// sent by the hostile application (test/e2e/fake_app.py) while a GTK 3
// application is in front and read every 50 ms: the host's resident memory
// before, at its peak during, and after each flood (once a garbage
// collection has run), and how soon a read is right again after its end.
//
//   node --expose-gc bench/flood-linux.js [seconds per flood, default 60] [--rate N, default 30000]
const { performance } = require('node:perf_hooks');
const { poll } = require('../test/e2e/session');
const { argValue, onLinuxDesktop } = require('./common');

const SECONDS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 60;
const RATE = argValue('--rate', 30000);
const KINDS = ['focus', 'active', 'selection'];

const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MB`;
const rss = () => {
  if (global.gc) global.gc();
  return process.memoryUsage().rss;
};

function main() {
  return onLinuxDesktop(async ({ session, selection }) => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    const right = async () => (await selection.getSelection().catch(() => ({}))).text === 'Hello';
    await poll(right, 'the application read');
    console.log(`Event floods of ${SECONDS} s at up to ${RATE}/s, each event from a new object path; ` +
      'a read every 50 ms throughout');
    for (const kind of KINDS) {
      const fake = await session.startFakeApp({ announce: false });
      for (let i = 0; i < 20; i++) await selection.getSelection().catch(() => {});
      const before = rss();
      let peak = before;
      let wrong = 0;
      let reads = 0;
      let slowest = 0;
      let flooded;
      fake.command({ flood: kind, rate: RATE, seconds: SECONDS }, (SECONDS + 60) * 1000)
        .then((reply) => { flooded = reply.flooded; });
      const started = performance.now();
      while (flooded === undefined) {
        const callStarted = performance.now();
        if (!(await right())) wrong += 1;
        slowest = Math.max(slowest, performance.now() - callStarted);
        reads += 1;
        peak = Math.max(peak, process.memoryUsage().rss);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const seconds = (performance.now() - started) / 1000;
      const ended = performance.now();
      await poll(right, 'the right answer after the flood');
      const rightAfter = performance.now() - ended;
      const after = rss();
      console.log(`${kind.padEnd(10)} ${flooded} events (${Math.round(flooded / seconds)}/s); host ${mb(before)} -> ` +
        `peak ${mb(peak)} -> ${mb(after)} (growth ${mb(peak - before)} during, ${mb(after - before)} after); ` +
        `${wrong} of ${reads} reads wrong, slowest ${slowest.toFixed(1)} ms; right ${rightAfter.toFixed(0)} ms after`);
      await fake.quit();
    }
    await app.quit();
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
