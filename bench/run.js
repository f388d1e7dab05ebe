'use strict';
// npm run bench: every exported function timed against the baseline addon (a
// Promise-returning call whose worker does nothing), in the same process, on
// the reference scene, interleaved round by round.
//
//   node bench/run.js [--batch N] [--rounds R] [--quick]
//
// Each round runs, for the baseline and for each function in a rotating order,
// a few batches of N calls started at once and awaited together; the figure of
// a round is the time of those batches over the number of calls. The table
// gives the median over the rounds and the median of the per-round ratios to
// the baseline. A second table times one call at a time (start, await, next),
// interleaved call by call. The last line is the worst in-flight ratio among
// the eight functions other than getSelection, whose time is mostly the
// simulated desktop's (its platform calls are counted and printed).
const os = require('os');
const common = require('./common');

const desktop = common.loadDesktop();
const baseline = common.loadBaseline();

const quick = common.hasFlag('--quick');
const batchSize = common.argValue('--batch', 256);
const rounds = common.argValue('--rounds', quick ? 7 : 25);
const batchesPerRound = 4;
const sequentialSamples = common.argValue('--samples', quick ? 500 : 3000);

const functions = common.calls(desktop.selection);
const names = ['baseline', ...Object.keys(functions)];
const call = { baseline: () => baseline.nothing(), ...functions };
const trivial = Object.keys(functions).filter((name) => name !== 'getSelection');

async function batch(fn, n) {
  const pending = new Array(n);
  for (let i = 0; i < n; i++) pending[i] = fn();
  await Promise.all(pending);
}

// The same names in a different order each round, so that no function is
// always timed right after the same neighbour.
function rotated(list, by) {
  const k = by % list.length;
  return [...list.slice(k), ...list.slice(0, k)];
}

async function inFlight() {
  const perCall = Object.fromEntries(names.map((name) => [name, []]));
  const ratio = Object.fromEntries(names.map((name) => [name, []]));
  const warmup = 2;
  for (let round = 0; round < warmup + rounds; round++) {
    const times = {};
    for (const name of rotated(names, round)) {
      desktop.clearCalls();
      const start = common.now();
      for (let b = 0; b < batchesPerRound; b++) await batch(call[name], batchSize);
      times[name] = common.elapsedNs(start) / (batchesPerRound * batchSize);
    }
    if (round < warmup) continue;
    for (const name of names) {
      perCall[name].push(times[name]);
      ratio[name].push(times[name] / times.baseline);
    }
  }
  desktop.clearCalls();
  return { perCall, ratio };
}

async function oneAtATime() {
  const samples = Object.fromEntries(names.map((name) => [name, []]));
  const warmup = Math.min(200, sequentialSamples >> 2);
  for (let i = 0; i < warmup + sequentialSamples; i++) {
    for (const name of rotated(names, i)) {
      const start = common.now();
      await call[name]();
      const ns = common.elapsedNs(start);
      if (i >= warmup) samples[name].push(ns);
    }
    if (i % 256 === 0) desktop.clearCalls();
  }
  desktop.clearCalls();
  return samples;
}

async function platformCallsOfGetSelection() {
  desktop.load(common.referenceScene());
  const answer = await desktop.selection.getSelection();
  const records = desktop.calls();
  desktop.clearCalls();
  const byOp = new Map();
  for (const record of records) {
    const key = record.attribute ? `${record.op} ${record.attribute}` : record.op;
    byOp.set(key, (byOp.get(key) || 0) + 1);
  }
  return { answer, total: records.length, byOp };
}

async function main() {
  const { pad, padLeft, formatNs, median, quantile } = common;
  console.log('frontmost-selection bench: each function against the baseline (a worker that does nothing)');
  console.log(`node ${process.version}, ${os.cpus().length} cores, UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE || '4 (default)'}`);

  const { answer, total, byOp } = await platformCallsOfGetSelection();
  console.log('');
  console.log(`reference scene: trusted editor in front, focused AXTextArea with 2 children (one with 2 of its own)`);
  console.log(`getSelection() answers ${JSON.stringify(answer)}`);
  console.log(`platform calls per getSelection(): ${total}`);
  for (const [key, count] of byOp) console.log(`  ${padLeft(count, 3)}  ${key}`);

  // Every function once, so that a broken build is seen before it is timed.
  for (const name of Object.keys(functions)) await call[name]();
  await baseline.nothing();
  desktop.clearCalls();

  console.log('');
  console.log(`${batchSize} calls in flight per batch, ${batchesPerRound} batches per function per round, ${rounds} rounds (after 2 warm-up rounds)`);
  const flight = await inFlight();
  const header = `${pad('function', 32)}${padLeft('per call', 11)}${padLeft('ratio', 8)}${padLeft('ratio p10..p90', 17)}`;
  console.log(header);
  for (const name of names) {
    const ratios = flight.ratio[name];
    console.log(`${pad(name, 32)}${padLeft(formatNs(median(flight.perCall[name])), 11)}` +
      `${padLeft(median(ratios).toFixed(2), 8)}` +
      `${padLeft(`${quantile(ratios, 0.1).toFixed(2)}..${quantile(ratios, 0.9).toFixed(2)}`, 17)}`);
  }

  console.log('(a ratio below 1 is the pool, not a gain: the baseline\'s workers finish so fast that they sleep between calls and are');
  console.log(' woken for each one, while a function with a little work on the pool keeps them awake)');

  console.log('');
  console.log(`one call at a time (start, await, next), interleaved call by call, ${sequentialSamples} calls each`);
  const sequential = await oneAtATime();
  console.log(`${pad('function', 32)}${padLeft('median', 11)}${padLeft('ratio', 8)}${padLeft('p90', 11)}`);
  const baseMedian = median(sequential.baseline);
  for (const name of names) {
    const m = median(sequential[name]);
    console.log(`${pad(name, 32)}${padLeft(formatNs(m), 11)}${padLeft((m / baseMedian).toFixed(2), 8)}` +
      `${padLeft(formatNs(quantile(sequential[name], 0.9)), 11)}`);
  }

  console.log('');
  console.log(`after the runs: liveValues() ${desktop.liveValues()}, faults() ${JSON.stringify(desktop.faults())}`);
  let worst = 0;
  let worstName = '';
  for (const name of trivial) {
    const r = median(flight.ratio[name]);
    if (r > worst) {
      worst = r;
      worstName = name;
    }
  }
  console.log(`worst in-flight ratio: ${worstName}; getSelection ratio ${median(flight.ratio.getSelection).toFixed(2)} (not counted: its time is mostly the desktop's)`);
  console.log(`overhead ratio (worst function): ${worst.toFixed(2)}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
