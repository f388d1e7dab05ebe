'use strict';
// Random scenes: a few thousand scenes from a fixed seed (RANDOM_SCENES_SEED
// overrides it), every function run in turn on each. Every call must end in
// one of its function's outcomes with every platform value released and no
// misuse seen; a failure is reported with its scene, minimized.
const test = require('node:test');
const assert = require('node:assert');
const { sceneProblem, failsIn } = require('./outcomes');
const { generateScene, minimize, MANUAL_ACCESSIBILITY } = require('./scene-generator');

const SEED = Number(process.env.RANDOM_SCENES_SEED || 0x5eed5eed) >>> 0;
const COUNT = 3000;
const hex = (n) => `0x${n.toString(16)}`;

// What a getSelection outcome is: resolving, or which message.
function kindOf(outcome) {
  if (outcome.status === 'fulfilled') return 'resolves';
  return outcome.value.message.replace(/-?\d+$/, 'N');
}

test(`random scenes: ${COUNT} from seed ${hex(SEED)}`, async () => {
  const failures = [];
  const reached = new Set();
  const seen = (fn, outcome) => {
    if (fn.name === 'getSelection') reached.add(kindOf(outcome));
  };
  for (let i = 0; i < COUNT && failures.length < 3; i++) {
    const scene = generateScene(SEED, i);
    const found = await sceneProblem(scene, seen);
    if (found) {
      const small = await minimize(scene, failsIn(found.fn));
      failures.push(`scene #${i} of seed ${hex(SEED)}: ${found.problem}\n  minimized: ${JSON.stringify(small)}`);
    }
  }
  assert.deepStrictEqual(failures, []);
  // The scenes reach every outcome of getSelection, resolving among them.
  assert.deepStrictEqual([...reached].sort(),
    ['no front process', 'no valid selection, pid:N', 'permission not enabled', 'resolves']);
});

test('the generator is deterministic and makes every form it promises', () => {
  assert.deepStrictEqual(generateScene(SEED, 7), generateScene(SEED, 7));
  assert.notDeepStrictEqual(generateScene(SEED, 7), generateScene(SEED, 8));
  assert.notDeepStrictEqual(generateScene(SEED, 7), generateScene(SEED + 1, 7));

  const seen = new Set();
  const visit = (value, depth) => {
    if (Array.isArray(value)) {
      if (value.length > 8) seen.add('an array wider than the walk');
      if (value.includes(null)) seen.add('a hole');
      if (value.some((entry) => entry !== null && (typeof entry !== 'object' || '$range' in entry || Array.isArray(entry)))) {
        seen.add('an entry of another kind');
      }
    } else if (value && typeof value === 'object') {
      for (const form of ['$error', '$leaves', '$sequence', '$range']) if (form in value) seen.add(form);
      if ('AXChildren' in value && depth > 8) seen.add('a tree deeper than the walk');
    }
    if (value && typeof value === 'object') {
      for (const entry of Object.values(value)) visit(entry, depth + (Array.isArray(value) ? 0 : 1));
    }
  };
  for (let i = 0; i < 300; i++) {
    const scene = generateScene(SEED, i);
    for (const app of scene.applications) {
      if (MANUAL_ACCESSIBILITY.includes(app.bundleIdentifier)) seen.add('manual accessibility');
      for (const field of ['running', 'element', 'asleepUntil', 'writes']) if (field in app) seen.add(field);
      visit(app.attributes, 0);
    }
    if (scene.trusted === false) seen.add('untrusted');
    if (scene.frontmost === null) seen.add('nothing in front');
  }
  assert.deepStrictEqual([...seen].sort(), [
    '$error', '$leaves', '$range', '$sequence', 'a hole', 'a tree deeper than the walk',
    'an array wider than the walk', 'an entry of another kind', 'asleepUntil', 'element',
    'manual accessibility', 'nothing in front', 'running', 'untrusted', 'writes',
  ]);
});

test('minimize takes away all that the failure does not need', async () => {
  const scene = generateScene(SEED, 3);
  scene.applications.push({ pid: 8, attributes: { AXFocusedUIElement: { AXSelectedText: 'needle' } } });
  const needs = async (candidate) => JSON.stringify(candidate).includes('"needle"');
  assert.deepStrictEqual(await minimize(scene, needs),
    { applications: [{ attributes: { AXFocusedUIElement: { AXSelectedText: 'needle' } } }] });
});
