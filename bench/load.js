'use strict';
// Load and memory, on the simulated desktop:
//
//  1. 100,000 calls mixed over all nine functions, 1,000 in flight at every
//     moment, while the scene switches every 10,000 calls between the
//     reference scene and one whose front application is not trusted (so
//     calls in flight see the desktop change under them and getSelection also
//     rejects). Every Promise must settle exactly once, with one of its
//     function's outcomes; each call id counts its resolutions and rejections.
//  2. 1,000,000 getSelection() calls on the reference scene with the resident
//     set size sampled; the growth after warm-up and liveValues() at the end.
//
//   node bench/load.js [--quick]
//
// --quick runs 20,000 mixed calls and 100,000 getSelection() calls.
const childProcess = require('child_process');
const { mulberry32 } = require('../test/js/scene-generator');
const common = require('./common');

// Resident memory is read after a full collection, so that it tells what the
// process keeps, not where the collector happens to be: rerun with --expose-gc.
if (typeof global.gc !== 'function') {
  const rerun = childProcess.spawnSync(process.execPath, ['--expose-gc', __filename, ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(rerun.status === null ? 1 : rerun.status);
}

const desktop = common.loadDesktop();
const { selection } = desktop;
const quick = common.hasFlag('--quick');
const mixedTotal = common.argValue('--mixed', quick ? 20000 : 100000);
const inFlight = common.argValue('--in-flight', 1000);
const switchEvery = 10000;
const selectionTotal = common.argValue('--calls', quick ? 100000 : 1000000);
const selectionInFlight = 256;

const reference = common.referenceScene();
// The other scene: a terminal in front, this process not trusted, Input
// Monitoring denied.
const untrusted = {
  trusted: false,
  inputMonitoring: 1,
  frontmost: 502,
  applications: [{ pid: 502, executable: '/System/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal', bundleIdentifier: 'com.apple.Terminal' }],
};

const isPid = (v) => Number.isInteger(v) && v >= 0;
const selectionMessages = /^(no front process|permission not enabled|no valid selection, pid:-?\d+)$/;

function isSelection(v) {
  if (v === null || typeof v !== 'object') return false;
  const keys = Object.keys(v);
  if (keys.join() !== 'text,editable,application') return false;
  if (typeof v.text !== 'string' || typeof v.editable !== 'boolean') return false;
  const app = v.application;
  if (app === null || typeof app !== 'object' || !isPid(app.pid)) return false;
  for (const key of Object.keys(app)) {
    if (!['pid', 'name', 'bundleIdentifier'].includes(key)) return false;
    if (key !== 'pid' && typeof app[key] !== 'string') return false;
  }
  return true;
}

// Each function, and the outcomes it may settle with on either scene, or on a
// desktop that changes while it runs.
const mix = [
  { name: 'checkAccessibilityPermissions', call: () => selection.checkAccessibilityPermissions(false), resolves: (v) => typeof v === 'boolean' },
  { name: 'checkInputMonitoringPermissions', call: () => selection.checkInputMonitoringPermissions(), resolves: (v) => ['authorized', 'denied', 'not determined'].includes(v) },
  { name: 'askForInputMonitoringAccess', call: () => selection.askForInputMonitoringAccess(), resolves: (v) => ['authorized', 'denied'].includes(v) },
  { name: 'getSelection', call: () => selection.getSelection(), resolves: isSelection, rejects: (e) => e instanceof Error && selectionMessages.test(e.message) },
  { name: 'getFrontProcessID', call: () => selection.getFrontProcessID(), resolves: (v) => [0, 501, 502].includes(v) },
  { name: 'hasTextSelected', call: () => selection.hasTextSelected(), resolves: (v) => v === '0' },
  { name: 'getFrontApplicationName', call: () => selection.getFrontApplicationName(), resolves: (v) => ['Editor', 'Terminal', ''].includes(v) },
  { name: 'getFrontApplicationCursorType', call: () => selection.getFrontApplicationCursorType(), resolves: (v) => v === 'arrow' },
  { name: 'getFrontApplicationPosition', call: () => selection.getFrontApplicationPosition(), resolves: (v) => v === '1,1' || v === '0,0' },
];


function mixedLoad(seed) {
  const random = mulberry32(seed);
  const resolved = new Uint8Array(mixedTotal);
  const rejected = new Uint8Array(mixedTotal);
  const which = new Uint8Array(mixedTotal);
  const perFunction = mix.map((f) => ({ name: f.name, calls: 0, resolved: 0, rejected: 0, bad: 0 }));
  const badSamples = [];
  const rejections = new Map();
  let started = 0;
  let settled = 0;
  let pending = 0;
  let maxPending = 0;
  let scenes = 0;
  const start = common.now();

  return new Promise((done) => {
    const noteBad = (id, what) => {
      perFunction[which[id]].bad++;
      if (badSamples.length < 5) badSamples.push(`#${id} ${mix[which[id]].name}: ${what}`);
    };
    const settle = (id, ok, value) => {
      if (ok) resolved[id]++;
      else rejected[id]++;
      const f = mix[which[id]];
      const stats = perFunction[which[id]];
      if (ok) {
        stats.resolved++;
        if (!f.resolves(value)) noteBad(id, `resolved with ${JSON.stringify(value)}`);
      } else {
        stats.rejected++;
        const message = value && value.message;
        rejections.set(`${f.name}: ${message}`, (rejections.get(`${f.name}: ${message}`) || 0) + 1);
        if (!f.rejects || !f.rejects(value)) noteBad(id, `rejected with ${message}`);
      }
      pending--;
      settled++;
      if (settled % 5000 === 0) desktop.clearCalls();
      if (started < mixedTotal) launch();
      else if (pending === 0) finish();
    };
    const launch = () => {
      if (started % switchEvery === 0) {
        desktop.load(scenes % 2 === 0 ? reference : untrusted);
        scenes++;
      }
      const id = started++;
      const index = Math.floor(random() * mix.length);
      which[id] = index;
      perFunction[index].calls++;
      pending++;
      if (pending > maxPending) maxPending = pending;
      mix[index].call().then((value) => settle(id, true, value), (error) => settle(id, false, error));
    };
    const finish = () => {
      const ns = common.elapsedNs(start);
      // Anything settling twice, or late, would show up after a pause.
      setTimeout(() => {
        let once = 0;
        let never = 0;
        let twice = 0;
        for (let id = 0; id < mixedTotal; id++) {
          const n = resolved[id] + rejected[id];
          if (n === 1) once++;
          else if (n === 0) never++;
          else twice++;
        }
        done({ ns, perFunction, badSamples, rejections, maxPending, scenes, once, never, twice });
      }, 200);
    };
    for (let i = 0; i < inFlight && started < mixedTotal; i++) launch();
  });
}

function rssNow() {
  global.gc();
  return process.memoryUsage();
}

function selectionLoad() {
  desktop.load(reference);
  const sampleEvery = Math.max(1, Math.floor(selectionTotal / 20));
  const warmup = Math.floor(selectionTotal / 10);
  const samples = [];
  let started = 0;
  let settled = 0;
  let failures = 0;
  let pending = 0;
  const start = common.now();
  const before = rssNow();

  return new Promise((done) => {
    const next = () => {
      if (started < selectionTotal) launch();
      else if (pending === 0) {
        const ns = common.elapsedNs(start);
        desktop.clearCalls();
        setImmediate(() => done({ ns, samples, failures, before, after: rssNow(), warmup }));
      }
    };
    const settle = (ok, value) => {
      if (!ok || value.text !== 'Hello') failures++;
      pending--;
      settled++;
      if (settled % 1000 === 0) desktop.clearCalls();
      if (settled % sampleEvery === 0) {
        const m = rssNow();
        samples.push({ calls: settled, rss: m.rss, heapTotal: m.heapTotal, heapUsed: m.heapUsed, external: m.external });
      }
      next();
    };
    const launch = () => {
      started++;
      pending++;
      selection.getSelection().then((v) => settle(true, v), (e) => settle(false, e));
    };
    for (let i = 0; i < selectionInFlight && started < selectionTotal; i++) launch();
  });
}

async function main() {
  const { pad, padLeft, formatNs, formatBytes } = common;
  const seed = common.argValue('--seed', 20261231);
  console.log(`frontmost-selection load and memory${quick ? ' (--quick)' : ''}: node ${process.version}, ${require('os').cpus().length} cores, UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE || '4 (default)'}`);
  console.log('');
  console.log(`1. ${mixedTotal.toLocaleString('en-US')} calls mixed over the nine functions (seed ${seed}), ${inFlight} in flight; the scene switches every ${switchEvery.toLocaleString('en-US')} calls between the reference scene and an untrusted one`);
  const m = await mixedLoad(seed);
  console.log(`   took ${formatNs(m.ns)} (${formatNs(m.ns / mixedTotal)} per call), at most ${m.maxPending} in flight, ${m.scenes} scene loads`);
  console.log(`   ${pad('function', 32)}${padLeft('calls', 8)}${padLeft('resolved', 10)}${padLeft('rejected', 10)}${padLeft('unexpected', 12)}`);
  for (const f of m.perFunction) {
    console.log(`   ${pad(f.name, 32)}${padLeft(f.calls, 8)}${padLeft(f.resolved, 10)}${padLeft(f.rejected, 10)}${padLeft(f.bad, 12)}`);
  }
  for (const [what, count] of m.rejections) console.log(`   rejections  ${padLeft(count, 6)}  ${what}`);
  for (const sample of m.badSamples) console.log(`   UNEXPECTED ${sample}`);
  console.log(`   settled exactly once: ${m.once} of ${mixedTotal}; never: ${m.never}; more than once: ${m.twice}`);
  const mixedLive = desktop.liveValues();
  const mixedFaults = desktop.faults();
  console.log(`   liveValues() ${mixedLive}, faults() ${JSON.stringify(mixedFaults)}`);

  console.log('');
  console.log(`2. ${selectionTotal.toLocaleString('en-US')} getSelection() calls on the reference scene, ${selectionInFlight} in flight; memory read after a full collection`);
  const s = await selectionLoad();
  console.log(`   took ${formatNs(s.ns)} (${formatNs(s.ns / selectionTotal)} per call); failures: ${s.failures}`);
  console.log(`   ${padLeft('calls', 10)}${padLeft('rss', 12)}${padLeft('heapTotal', 12)}${padLeft('heapUsed', 12)}${padLeft('external', 12)}${padLeft('rss - heapTotal', 17)}`);
  const row = (calls, x) => console.log(`   ${padLeft(calls, 10)}${padLeft(formatBytes(x.rss), 12)}${padLeft(formatBytes(x.heapTotal), 12)}${padLeft(formatBytes(x.heapUsed), 12)}` +
    `${padLeft(formatBytes(x.external), 12)}${padLeft(formatBytes(x.rss - x.heapTotal), 17)}`);
  row(0, s.before);
  for (const x of s.samples) row(x.calls, x);
  const afterWarmup = s.samples.filter((x) => x.calls >= s.warmup);
  const first = afterWarmup[0];
  const last = s.samples[s.samples.length - 1];
  const peak = Math.max(...afterWarmup.map((x) => x.rss));
  const growth = last.rss - first.rss;
  const span = last.calls - first.calls;
  console.log(`   rss after warm-up (${first.calls.toLocaleString('en-US')} calls) ${formatBytes(first.rss)}, at the end ${formatBytes(last.rss)}: growth ${formatBytes(growth)} over ${span.toLocaleString('en-US')} calls (${(growth / span).toFixed(2)} B per call), peak ${formatBytes(peak)}`);
  const native = (x) => x.rss - x.heapTotal;
  const nativeGrowth = native(last) - native(first);
  console.log(`   of which V8's heap (heapTotal) ${formatBytes(last.heapTotal - first.heapTotal)}; the rest (rss - heapTotal: native memory, the module's included) ` +
    `${formatBytes(native(first))} -> ${formatBytes(native(last))}: ${formatBytes(nativeGrowth)} (${(nativeGrowth / span).toFixed(2)} B per call)`);
  const live = desktop.liveValues();
  const faults = desktop.faults();
  console.log(`   liveValues() at the end ${live}, faults() ${JSON.stringify(faults)}`);

  const ok = m.once === mixedTotal && m.perFunction.every((f) => f.bad === 0) && mixedLive === 0 && mixedFaults.length === 0 &&
    s.failures === 0 && live === 0 && faults.length === 0;
  console.log('');
  console.log(ok ? 'load: every Promise settled once with an expected outcome; no live values, no faults' : 'load: FAILED (see above)');
  process.exitCode = ok ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
