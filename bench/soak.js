#!/usr/bin/env node
'use strict';
// Soak: many random scenes, every exported function run in turn on each, every
// outcome checked as test/js/random-scenes.test.js checks it.
//
//   node bench/soak.js [count=100000] [seed]
//
// Prints what it ran and the seed (random unless given), then every failure
// with the scene that made it and that scene minimized; exits 1 on failure.
const { performance } = require('node:perf_hooks');
const { FUNCTIONS, sceneProblem, failsIn } = require('../test/js/outcomes');
const { generateScene, minimize } = require('../test/js/scene-generator');

const MINIMIZED = 5; // failures shown with their scene minimized; the rest are counted

function parseArguments(argv) {
  const [countText = '100000', seedText] = argv;
  const count = Number(countText);
  if (!Number.isSafeInteger(count) || count < 1) throw new Error(`count must be a positive integer, not ${countText}`);
  const seed = seedText === undefined ? Math.floor(Math.random() * 2 ** 32) : Number(seedText);
  if (!Number.isInteger(seed) || seed < 0 || seed >= 2 ** 32) throw new Error(`seed must be an integer in [0, 2^32), not ${seedText}`);
  return { count, seed };
}

async function main() {
  const { count, seed } = parseArguments(process.argv.slice(2));
  const hex = `0x${seed.toString(16)}`;
  console.log(`soak: ${count} random scenes from seed ${hex} (node bench/soak.js ${count} ${hex}),`);
  console.log(`  each running in turn: ${FUNCTIONS.map((fn) => fn.label).join(', ')}`);

  const tally = {};
  const seen = (fn, outcome) => {
    if (fn.name !== 'getSelection') return;
    const kind = outcome.status === 'fulfilled' ? 'resolved' : outcome.value.message.replace(/-?\d+$/, 'N');
    tally[kind] = (tally[kind] || 0) + 1;
  };
  const failures = [];
  const start = performance.now();
  const step = Math.max(1, Math.round(count / 10));
  for (let i = 0; i < count; i++) {
    const scene = generateScene(seed, i);
    const found = await sceneProblem(scene, seen);
    if (found) {
      failures.push(found.problem);
      console.log(`\nFAIL scene #${i} of seed ${hex}: ${found.problem}`);
      if (failures.length <= MINIMIZED) {
        console.log(`  scene:     ${JSON.stringify(scene)}`);
        const small = await minimize(scene, failsIn(found.fn));
        console.log(`  minimized: ${JSON.stringify(small)}`);
      }
    }
    if ((i + 1) % step === 0 && i + 1 < count) {
      console.log(`  ${i + 1} scenes, ${((performance.now() - start) / 1000).toFixed(1)} s, ${failures.length} failures`);
    }
  }
  const seconds = (performance.now() - start) / 1000;
  const calls = count * FUNCTIONS.length;
  console.log(`ran ${count} scenes, ${calls} calls in ${seconds.toFixed(1)} s ` +
    `(${Math.round(calls / seconds)} calls/s), seed ${hex}`);
  console.log(`getSelection: ${Object.entries(tally).map(([kind, n]) => `${kind} ${n}`).join(', ')}`);
  console.log(failures.length === 0 ? 'no failures' : `${failures.length} scenes failed`);
  process.exitCode = failures.length === 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 2;
});
