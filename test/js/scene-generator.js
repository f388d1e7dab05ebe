'use strict';
// Random scenes for the simulated desktop, from a seed: applications with odd
// names and bundle identifiers (the manual-accessibility ones among them),
// element trees of random depth and width whose AXChildren arrays have holes
// and entries of other kinds, and answers in every form but $hang. Used by
// test/js/random-scenes.test.js and bench/soak.js; `minimize` shrinks a scene
// that makes a call fail.

/** mulberry32: a small, fast PRNG; the same seed gives the same numbers. */
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The seed of scene `index` of a run seeded with `seed`, so that one scene can be made alone. */
function sceneSeed(seed, index) {
  return (Math.imul((seed ^ 0x9e3779b9) >>> 0, 0x85ebca6b) + Math.imul(index + 1, 0xc2b2ae35)) >>> 0;
}

const MANUAL_ACCESSIBILITY = ['com.google.Chrome', 'org.mozilla.firefox', 'notion.id', 'com.microsoft.edgemac'];
const BUNDLE_IDENTIFIERS = [
  ...MANUAL_ACCESSIBILITY, null, '', 'com.example.editor', 'com.apple.TextEdit', 'COM.GOOGLE.CHROME',
  'com.google.Chrome\u0000.helper', 'notion.id.', '\uD800', 'com.example.\u00e9diteur',
];
const EXECUTABLES = [
  null, '/Applications/Editor.app/Contents/MacOS/Editor', 'Editor', '', '/', '/trailing/slash/',
  '/Applications/\u00c9diteur.app/Contents/MacOS/\u00c9d-\u{1F600}', '/bin/Ed\u0000it', '/bin/\uDC00',
];
const SYSTEMS = ['14.0', '15.1', '10.15', '10.15.7', '10.14.6', '10.9', '11.2.3', '10.16'];
const PIDS = [501, 502, 777, 1, 2, 4242, -1, 0, 2147483647, -2147483648];
const CODES = [-25200, -25201, -25202, -25204, -25205, -25211, -25212, -1, 1];
const ROLES = ['AXTextArea', 'AXTextField', 'AXComboBox', 'AXButton', 'AXStaticText', 'AXWebArea', '', 'axtextarea', 'AXTextArea\u0000'];
const TEXTS = ['', 'Hello', 'caf\u00e9', '\u{1F600}', 'a\u0000b', 'lone \uD800', '\uDC00', 'x'.repeat(300)];
const NUMBERS = [0, 1, -1, 2.5, 1e300];
const ATTRIBUTES = ['AXManualAccessibility', 'AXEnhancedUserInterface', 'AXOther'];

class SceneRandom {
  constructor(seed) {
    this.next = mulberry32(seed);
  }

  int(n) {
    return Math.floor(this.next() * n);
  }

  chance(p) {
    return this.next() < p;
  }

  pick(list) {
    return list[this.int(list.length)];
  }
}

// Makes one scene; `budget` bounds the elements of its trees.
class SceneMaker {
  constructor(random) {
    this.r = random;
    this.budget = 40 + random.int(120);
    this.ids = 0;
  }

  scene() {
    const { r } = this;
    const scene = {};
    if (r.chance(0.5)) scene.system = r.pick(SYSTEMS);
    if (r.chance(0.95)) scene.trusted = r.chance(0.85);
    if (r.chance(0.7)) scene.inputMonitoring = r.pick([0, 1, 2, 7, -1]);
    if (r.chance(0.3)) scene.onInputMonitoringRequest = r.pick([0, 1, 2]);
    const pids = [];
    const count = r.pick([0, 1, 1, 1, 2, 2, 3]);
    while (pids.length < count) {
      const pid = r.pick(PIDS);
      if (!pids.includes(pid)) pids.push(pid);
    }
    if (pids.length > 0 && r.chance(0.8)) scene.frontmost = r.pick(pids);
    else if (r.chance(0.7)) scene.frontmost = r.pick([null, 4242, 0, -1, 31337]);
    scene.applications = pids.map((pid) => this.application(pid));
    return scene;
  }

  application(pid) {
    const { r } = this;
    const app = { pid };
    if (r.chance(0.8)) app.executable = r.pick(EXECUTABLES);
    if (r.chance(0.85)) app.bundleIdentifier = r.chance(0.4) ? r.pick(MANUAL_ACCESSIBILITY) : r.pick(BUNDLE_IDENTIFIERS);
    if (r.chance(0.1)) app.running = false;
    if (r.chance(0.08)) app.element = false;
    if (r.chance(0.12)) app.asleepUntil = r.pick(ATTRIBUTES);
    if (r.chance(0.3)) {
      app.writes = {};
      for (const attribute of ATTRIBUTES) {
        if (r.chance(0.5)) app.writes[attribute] = r.chance(0.5) ? 0 : r.pick(CODES);
      }
    }
    const attributes = {};
    this.put(attributes, 'AXFocusedUIElement', 'element', 12);
    if (r.chance(0.4)) this.put(attributes, 'AXFocusedWindow', 'element', 4);
    if (r.chance(0.1)) this.put(attributes, 'AXRole', 'string', 0);
    app.attributes = attributes;
    return app;
  }

  // Sets `key` to an answer expecting `kind`, or leaves it absent now and then.
  put(object, key, kind, depth) {
    if (this.r.chance(0.05)) return;
    object[key] = this.answer(kind, depth, 2, 0.75);
  }

  // An answer in any form; a value of the kind the reader expects with the
  // odds `faithful`, else a failure, nothing, another kind or a $sequence.
  answer(kind, depth, nesting, faithful = 0.55) {
    const { r } = this;
    if (r.chance(faithful)) return this.value(kind, depth);
    const roll = r.next();
    if (roll < 0.2) return { $error: r.pick(CODES) };
    if (roll < 0.38) return { $error: r.pick(CODES), $leaves: this.value(r.chance(0.5) ? kind : this.kind(), depth) };
    if (roll < 0.54) return null;
    if (roll < 0.8 || nesting === 0) return this.value(this.kind(), depth);
    const length = 1 + r.int(3);
    return { $sequence: Array.from({ length }, () => this.answer(kind, depth, nesting - 1)) };
  }

  kind() {
    return this.r.pick(['element', 'array', 'string', 'number', 'boolean', 'range']);
  }

  value(kind, depth) {
    const { r } = this;
    switch (kind) {
      case 'element': return this.element(depth);
      case 'array': return this.children(depth);
      case 'string': return r.pick(TEXTS);
      case 'role': return r.pick(ROLES);
      case 'number': return r.pick(NUMBERS);
      case 'boolean': return r.chance(0.5);
      default: return { $range: `r${r.int(4)}` };
    }
  }

  element(depth) {
    const { r } = this;
    this.budget -= 1;
    const element = {};
    if (r.chance(0.5)) element.id = r.chance(0.9) ? `e${this.ids++}` : 'same';
    if (this.budget < 0) return element;
    if (r.chance(0.9)) element.AXRole = this.answer('role', 0, 1, 0.8);
    if (r.chance(0.85)) element.AXSelectedText = this.answer('string', 0, 2, 0.7);
    if (r.chance(0.25)) element.AXSelectedTextMarkerRange = this.answer('range', 0, 1);
    if (r.chance(0.25)) element.AXStringForTextMarkerRange = this.answer('string', 0, 1);
    if (depth > 0 && r.chance(0.7)) element.AXChildren = this.answer('array', depth - 1, 1);
    return element;
  }

  // An AXChildren array: elements, with holes and entries of other kinds.
  children(depth) {
    const { r } = this;
    const length = r.pick([0, 1, 1, 2, 2, 3, 4, 9, 10]);
    const entries = [];
    for (let i = 0; i < length && this.budget > 0; i++) {
      const roll = r.next();
      if (roll < 0.72) entries.push(this.element(depth));
      else if (roll < 0.82) entries.push(null);
      else if (roll < 0.88) entries.push(r.pick(TEXTS));
      else if (roll < 0.92) entries.push({ $range: 'entry' });
      else if (roll < 0.96) entries.push(r.pick(NUMBERS));
      else entries.push([this.element(0), null]);
    }
    return entries;
  }
}

/** Scene `index` of a run seeded with `seed`. */
function generateScene(seed, index) {
  return new SceneMaker(new SceneRandom(sceneSeed(seed, index))).scene();
}

// Every place in `value` that can be taken away, as a path of keys.
function* places(value, path = []) {
  if (value === null || typeof value !== 'object') return;
  const keys = Array.isArray(value) ? value.map((_, i) => i) : Object.keys(value);
  for (const key of keys) {
    yield [...path, key];
    yield* places(value[key], [...path, key]);
  }
}

// `value` with the place at `path` taken away.
function without(value, path) {
  const copy = structuredClone(value);
  let parent = copy;
  for (const key of path.slice(0, -1)) parent = parent[key];
  const last = path[path.length - 1];
  if (Array.isArray(parent)) parent.splice(last, 1);
  else delete parent[last];
  return copy;
}

/**
 * Shrinks `scene` while `fails(candidate)` still resolves true: takes away
 * applications, attributes, children and fields one at a time, until none can
 * go. A candidate the desktop refuses counts as not failing.
 */
async function minimize(scene, fails) {
  let current = scene;
  let shrunk = true;
  while (shrunk) {
    shrunk = false;
    for (const path of places(current)) {
      const candidate = without(current, path);
      if (await fails(candidate)) {
        current = candidate;
        shrunk = true;
        break;
      }
    }
  }
  return current;
}

module.exports = { mulberry32, generateScene, minimize, MANUAL_ACCESSIBILITY };
