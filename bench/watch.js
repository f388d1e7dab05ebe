'use strict';
// The watcher on the simulated desktop: what notifications cost in reads.
//
//   node bench/watch.js           the studies below (about 70 s)
//   node bench/watch.js --quick   shorter runs (about 10 s)
//   node bench/watch.js --memory SECONDS   the memory study alone, that long
//
// 1. Coalescing: bursts of notifications posted at once, each after a change
//    of the selection: reads made and changes reported per burst, against the
//    baseline of one read per notification.
// 1b. Latency: from a post that follows a change of the selection to its
//    'change', after a quiet spell of 60 ms (beyond the 50 ms gap between
//    reads): median and 95th percentile, against a poll every 50 ms (the
//    fastest the watcher polls), whose expected wait is half its interval.
// 2. Idle: nothing changes for 10 s (2 s with --quick): reads made by a
//    watcher with the default safety poll, against a poll twice a second
//    (what --watch used to do), and the host's CPU time.
// 3. Memory: notifications at 100/s for 30 s (5 s with --quick), the
//    selected text changing at every second read: resident and heap memory
//    over the run (after the first 500 notifications, as warm-up), and live
//    platform values at the end. Run with --expose-gc for steadier figures.
const common = require('./common');
const path = require('path');

const desktop = common.loadDesktop();
const { watchSelection } = require(path.join(__dirname, '..', 'lib', 'watch.js'));
const quick = process.argv.includes('--quick');
const PID = 501;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const reads = () => desktop.calls().filter((record) => record.op === 'frontmostApplication').length;
const scene = (text) => common.referenceScene({ focused: { AXSelectedText: text } });

// Waits until no read has been made for `quietMs`, longer than the gap
// between two reads.
async function settle(quietMs = 80) {
  let seen = -1;
  while (seen !== reads()) {
    seen = reads();
    await sleep(quietMs);
  }
}

// A watcher of the simulated desktop whose changes are counted.
function counted(interval) {
  const watcher = watchSelection({ desktop: desktop.selection, interval });
  const counter = { watcher, changes: 0 };
  watcher.on('change', () => counter.changes++);
  return counter;
}

async function coalescing() {
  console.log('1. coalescing: a burst of notifications at once, after a change of the selection');
  console.log(`   ${common.pad('notifications', 14)}${common.pad('reads', 8)}${common.pad('changes', 9)}reads / notifications (baseline: one read each, 1.00)`);
  desktop.load(scene('start'));
  const counter = counted(0);
  await settle();
  for (const burst of [1, 10, 100, 1000, 10000]) {
    desktop.load(scene(`burst of ${burst}`));
    const before = counter.changes;
    for (let i = 0; i < burst; i++) desktop.post(PID, 'AXSelectedTextChanged');
    await settle();
    const made = reads();
    const posts = desktop.calls().filter((record) => record.op === 'post').length;
    console.log(`   ${common.pad(String(posts), 14)}${common.pad(String(made), 8)}${common.pad(String(counter.changes - before), 9)}${(made / posts).toFixed(4)}`);
  }
  // The same number spread over a second, one notification a millisecond.
  desktop.load(scene('spread'));
  const before = counter.changes;
  for (let i = 0; i < 1000; i++) {
    desktop.post(PID, 'AXSelectedTextChanged');
    await sleep(1);
  }
  await settle();
  const made = reads();
  console.log(`   ${common.pad('1000 over 1 s', 14)}${common.pad(String(made), 8)}${common.pad(String(counter.changes - before), 9)}${(made / 1000).toFixed(4)}`);
  counter.watcher.close();
}

async function latency() {
  const samples = quick ? 50 : 200;
  console.log(`1b. latency: a post after a change of the selection, to its 'change' (${samples} samples)`);
  desktop.load(scene('latency 0'));
  const watcher = watchSelection({ desktop: desktop.selection, interval: 0 });
  let resolveChange = null;
  watcher.on('change', () => resolveChange && resolveChange());
  await settle();
  const times = [];
  for (let i = 1; i <= samples; i++) {
    await sleep(60);
    const changed = new Promise((resolve) => { resolveChange = resolve; });
    desktop.load(scene(`latency ${i}`));
    const start = common.now();
    desktop.post(PID, 'AXSelectedTextChanged');
    await changed;
    times.push(Number(common.elapsedNs(start)));
  }
  watcher.close();
  const median = common.median(times);
  console.log(`   median ${common.formatNs(median)}, 95th percentile ${common.formatNs(common.quantile(times, 0.95))}; ` +
    `against a 50 ms poll (25 ms on average): ${(median / 25e6).toFixed(3)}`);
}

async function idle() {
  const seconds = quick ? 2 : 10;
  console.log(`2. idle: nothing changes for ${seconds} s`);
  const rows = [['the default safety poll (1000 ms)', 1000], ['baseline: a poll twice a second (500 ms)', 500]];
  const results = [];
  for (const [title, interval] of rows) {
    desktop.load(scene('still'));
    const counter = counted(interval);
    await settle();
    desktop.clearCalls();
    const cpu = process.cpuUsage();
    const start = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const used = process.cpuUsage(cpu);
    const wall = Number(process.hrtime.bigint() - start) / 1e3;
    const made = reads();
    counter.watcher.close();
    results.push(made);
    console.log(`   ${common.pad(title, 44)}${common.pad(`${made} reads`, 11)}CPU ${(((used.user + used.system) / wall) * 100).toFixed(3)}% of one core, ${counter.changes - 1} changes`);
  }
  console.log(`   reads against the baseline: ${(results[0] / results[1]).toFixed(2)}`);
}

const memoryArg = process.argv.indexOf('--memory');

async function memory() {
  const seconds = memoryArg >= 0 ? Number(process.argv[memoryArg + 1]) : quick ? 5 : 30;
  console.log(`3. memory: notifications at 100/s for ${seconds} s, the selected text changing at every second read`);
  desktop.load(common.referenceScene({ focused: { AXSelectedText: { $sequence: Array.from({ length: 100000 }, (_, i) => `text ${Math.floor(i / 2)}`) } } }));
  const counter = counted(1000);
  await settle();
  const samples = [];
  const sample = () => {
    if (global.gc) global.gc();
    const { rss, heapUsed } = process.memoryUsage();
    samples.push({ rss, heapUsed });
  };
  const middle = () => samples[Math.floor(samples.length / 2)];
  let posted = 0;
  let readsMade = 0;
  const start = Date.now();
  sample();
  while (Date.now() - start < seconds * 1000) {
    for (let i = 0; i < 10; i++) {
      desktop.post(PID, 'AXSelectedTextChanged');
      posted++;
      await sleep(10);
    }
    if (posted % 500 === 0) {
      readsMade += reads();
      desktop.clearCalls(); // the log grows with every call
      sample();
    }
  }
  await settle();
  readsMade += reads();
  counter.watcher.close();
  await sleep(50);
  sample();
  const first = samples[1] || samples[0];
  const last = samples[samples.length - 1];
  console.log(`   ${posted} notifications, ${readsMade} reads, ${counter.changes} changes`);
  const half = middle();
  console.log(`   resident ${common.formatBytes(first.rss)} after the first 500 -> ${common.formatBytes(half.rss)} halfway -> ${common.formatBytes(last.rss)} at the end; heap ${common.formatBytes(first.heapUsed)} -> ${common.formatBytes(half.heapUsed)} -> ${common.formatBytes(last.heapUsed)}`);
  console.log(`   live platform values after close: ${desktop.liveValues()}, faults: ${desktop.faults().length}`);
}

(async () => {
  if (memoryArg < 0) {
    await coalescing();
    await latency();
    await idle();
  }
  await memory();
})();
