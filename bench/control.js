'use strict';
// The simulated desktop's control: the time of desktop.load() of the README's
// example scene, and of calls() over a log of a few thousand records.
//
//   node bench/control.js [--against DIR] [--rounds R] [--loads N] [--records N]
//
// With --against, DIR is another checkout of this package, built (`npm
// install`): both desktops are loaded into this process and timed round by
// round, alternating which goes first, and each figure comes with the median
// of the per-round ratios (this checkout over DIR's).
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const common = require('./common');

const rounds = common.argValue('--rounds', 25);
const loadsPerRound = common.argValue('--loads', 2000);
const recordsWanted = common.argValue('--records', 5000);
const callsPerRound = 20;
const againstIndex = process.argv.indexOf('--against');
const against = againstIndex >= 0 ? process.argv[againstIndex + 1] : null;

// The scene of the README's example test, read from that test
// (test/js/example/my-app.test.js), so that the figure is always the one of
// the scene the README shows: its first desktop.load() argument.
function readmeScene() {
  const source = fs.readFileSync(path.join(__dirname, '..', 'test', 'js', 'example', 'my-app.test.js'), 'utf8');
  const start = source.indexOf('desktop.load(') + 'desktop.load('.length;
  const end = source.indexOf('\n  });', start);
  return vm.runInNewContext(`(${source.slice(start, end + '\n  }'.length)})`);
}
const scene = readmeScene();

const builds = [{ name: 'this checkout', desktop: common.loadDesktop() }];
if (against) builds.push({ name: path.resolve(against), desktop: common.loadDesktop(path.resolve(against)) });

// Fills each desktop's log with at least `recordsWanted` records of
// getSelection() on the reference scene; returns how many it holds.
async function fillLog(desktop) {
  desktop.load(common.referenceScene());
  while (desktop.calls().length < recordsWanted) await desktop.selection.getSelection();
  return desktop.calls().length;
}

function timeLoads(desktop) {
  const start = common.now();
  for (let i = 0; i < loadsPerRound; i++) desktop.load(scene);
  return common.elapsedNs(start) / loadsPerRound;
}

function timeCalls(desktop) {
  const start = common.now();
  for (let i = 0; i < callsPerRound; i++) desktop.calls();
  return common.elapsedNs(start) / callsPerRound;
}

// Per round and build, the time of `measure`; the first build of a round
// alternates.
function alternate(measure, prepare = () => {}) {
  const times = builds.map(() => []);
  const warmup = 2;
  for (let round = 0; round < warmup + rounds; round++) {
    const order = round % 2 === 0 ? builds.map((_, i) => i) : builds.map((_, i) => i).reverse();
    for (const i of order) {
      prepare(builds[i].desktop);
      const t = measure(builds[i].desktop);
      if (round >= warmup) times[i].push(t);
    }
  }
  return times;
}

function report(title, times) {
  const { pad, padLeft, formatNs, median } = common;
  console.log(title);
  builds.forEach((build, i) => {
    const ratio = i === 0 ? '' :
      `   this checkout's time / this one's: ${median(times[0].map((t, round) => t / times[i][round])).toFixed(2)}`;
    console.log(`  ${pad(build.name, 40)}${padLeft(formatNs(median(times[i])), 12)}${ratio}`);
  });
}

async function main() {
  console.log(`frontmost-selection desktop control: node ${process.version}; medians over ${rounds} rounds`);
  report(`desktop.load(README scene), per load (${loadsPerRound} loads a round)`, alternate(timeLoads));

  const held = [];
  for (const build of builds) held.push(await fillLog(build.desktop));
  const title = `calls() of ${held.map((n) => n.toLocaleString('en-US')).join(' / ')} records, per call`;
  report(title, alternate(timeCalls));

  for (const build of builds) {
    const live = build.desktop.liveValues();
    const faults = build.desktop.faults();
    if (live !== 0 || faults.length !== 0) {
      console.log(`${build.name}: liveValues() ${live}, faults() ${JSON.stringify(faults)}`);
      process.exitCode = 1;
    }
    build.desktop.reset();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
