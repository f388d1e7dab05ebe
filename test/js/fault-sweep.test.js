'use strict';
// The fault sweep: every exported function, on a few reference scenes, rerun
// once for every platform call it makes with that call's answer replaced by
// each fault form. Every run must still end in one of the function's own
// outcomes, with every platform value released and no misuse seen.
const test = require('node:test');
const assert = require('node:assert');
const { desktop, editorScene } = require('./helpers');
const { FUNCTIONS, run, problem } = require('./outcomes');

// A tree under the focused element deeper and wider than the walk goes, with
// holes, entries of other kinds and children that cannot be read.
function chain(depth, name) {
  const element = { id: `${name}${depth}`, AXRole: 'AXGroup' };
  if (depth > 0) element.AXChildren = [chain(depth - 1, name)];
  return element;
}
const deepFocus = {
  id: 'canvas',
  AXRole: 'AXTextArea',
  AXSelectedText: 'deep',
  AXChildren: [
    chain(9, 'deep'),
    null,
    'not an element',
    { $range: 'not an element either' },
    { id: 'unreadable', AXChildren: { $error: -25204 } },
    { id: 'wrong-kind', AXChildren: 'not an array' },
    { id: 'pair', AXChildren: [{ id: 'pair-a', AXChildren: [{ id: 'pair-a-a' }] }, { id: 'pair-b', AXChildren: null }] },
    { id: 'leaks', AXChildren: { $error: -25204, $leaves: [{ id: 'left' }] } },
    { id: 'ninth', AXChildren: [{ id: 'never-asked' }] },
  ],
};

const SCENES = {
  'a plain editor': editorScene({ scene: { inputMonitoring: 2, onInputMonitoringRequest: 0 } }),
  'a Chromium-family application': {
    trusted: true,
    inputMonitoring: 1,
    frontmost: 777,
    applications: [{
      pid: 777,
      executable: '/Applications/Google Chrome.app/Contents/MacOS/Google Chrome',
      bundleIdentifier: 'com.google.Chrome',
      asleepUntil: 'AXManualAccessibility',
      writes: { AXEnhancedUserInterface: -25200 },
      attributes: {
        AXFocusedUIElement: {
          id: 'omnibox',
          AXRole: 'AXTextField',
          AXSelectedText: 'chromium',
          AXChildren: [{ id: 'suggestion', AXRole: 'AXStaticText' }],
        },
        AXFocusedWindow: { id: 'window', AXRole: 'AXWindow' },
      },
    }],
  },
  'the text-marker route': {
    system: '10.15',
    trusted: true,
    inputMonitoring: 0,
    frontmost: 601,
    applications: [{
      pid: 601,
      executable: '/Applications/Pages.app/Contents/MacOS/Pages',
      bundleIdentifier: 'com.apple.iWork.Pages',
      attributes: {
        AXFocusedUIElement: {
          id: 'body',
          AXRole: 'AXTextArea',
          AXSelectedText: { $error: -25205 },
          AXSelectedTextMarkerRange: { $range: 'r' },
          AXStringForTextMarkerRange: 'marked',
        },
      },
    }],
  },
  'a deep tree under the focused element': {
    system: '10.14',
    trusted: true,
    frontmost: 901,
    applications: [
      { pid: 901, executable: '/usr/local/bin/canvas', attributes: { AXFocusedUIElement: deepFocus } },
      { pid: 902, bundleIdentifier: 'notion.id', attributes: { AXFocusedUIElement: { AXSelectedText: 'behind' } } },
    ],
  },
};

// A value of each kind, for reads to answer with or leave behind.
const VALUES = {
  element: { id: 'injected', AXRole: 'AXTextField', AXSelectedText: 'injected', AXChildren: [{ id: 'injected-child' }] },
  array: [{ id: 'injected-entry' }, null, 'entry'],
  string: 'injected',
  range: { $range: 'injected' },
  number: 7,
};
// The kind of value the module expects from each attribute it reads.
const EXPECTED_KIND = {
  AXFocusedUIElement: 'element',
  AXFocusedWindow: 'element',
  AXChildren: 'array',
  AXSelectedText: 'string',
  AXSelectedTextMarkerRange: 'range',
  AXStringForTextMarkerRange: 'string',
  AXRole: 'string',
};

// The fault forms of a read of an attribute whose value is of `kind`.
function readFaults(kind) {
  const other = kind === 'string' ? 'element' : 'string';
  return [
    ['fails leaving nothing', { $error: -25204 }],
    [`fails leaving a value of its kind (${kind})`, { $error: -25204, $leaves: VALUES[kind] }],
    [`fails leaving a value of another kind (${other})`, { $error: -25212, $leaves: VALUES[other] }],
    ['succeeds with nothing', null],
    ...Object.keys(VALUES).filter((k) => k !== kind)
      .map((k) => [`succeeds with a value of the wrong kind (${k})`, VALUES[k]]),
  ];
}

// The fault forms of each operation. The workspace and running-application
// queries cannot fail and their answers have one kind: nil is all that can go
// wrong, besides odd values. A write leaves nothing; the trust check and the
// HID calls answer a boolean or a number, whatever it is. Opening a URL answers
// nothing, and reading a string's UTF-16 units only what the string holds, so
// neither has anything to replace.
const FAULTS = {
  AXUIElementCopyAttributeValue: (record) => readFaults(EXPECTED_KIND[record.attribute] || 'string'),
  AXUIElementCopyParameterizedAttributeValue: (record) => readFaults(EXPECTED_KIND[record.attribute] || 'string'),
  frontmostApplication: () => [['none', null], ['pid 0', 0], ['pid -1', -1], ['an unlisted pid', 4242]],
  runningApplicationWithProcessIdentifier: () => [['none', null], ['an unlisted pid', 4242]],
  executableURL: () => [['none', null], ['empty', ''], ['no UTF-8 form', 'Ed\uD800'], ['a NUL inside', 'Ed\u0000it']],
  bundleIdentifier: () => [
    ['none', null], ['empty', ''], ['no UTF-8 form', '\uDC00'],
    ['one that needs manual accessibility', 'com.google.Chrome'],
    ['one that needs it up to a NUL', 'com.google.Chrome\u0000.helper'],
  ],
  AXIsProcessTrustedWithOptions: () => [['not trusted', false], ['trusted', true]],
  AXUIElementCreateApplication: () => [['no element', null]],
  AXUIElementSetAttributeValue: () => [['fails', { $error: -25204 }], ['succeeds', { $error: 0 }]],
  IOHIDCheckAccess: () => [['granted', 0], ['denied', 1], ['not determined', 2], ['another number', -7]],
  IOHIDRequestAccess: () => [['granted', true], ['refused', false]],
  openURL: () => [],
  CFStringGetCharacters: () => [],
};

const show = (answer) => JSON.stringify(answer);

// A value that a failed read leaves is released and never used: no later call
// is made on it or with it, and it is not what the call answers.
function usesLeftValue(answer, outcome, calls, n) {
  if (!answer || typeof answer !== 'object' || !('$leaves' in answer)) return undefined;
  const named = (name) => typeof name === 'string' && name.startsWith('injected');
  const use = calls.slice(n + 1).find((record) => named(record.element) || named(record.parameter));
  if (use) return `the value left was used: ${show(use)}`;
  if (outcome.status === 'fulfilled' && outcome.value && outcome.value.text === 'injected') {
    return 'the value left is the text answered';
  }
  return undefined;
}

for (const [sceneName, scene] of Object.entries(SCENES)) {
  test(`fault sweep: ${sceneName}`, async (t) => {
    for (const fn of FUNCTIONS) {
      await t.test(fn.label, async () => {
        desktop.load(scene);
        const baseline = await run(fn);
        const calls = desktop.calls();
        assert.strictEqual(problem(fn, baseline, calls), undefined);

        const failures = [];
        for (const [n, record] of calls.entries()) {
          const forms = FAULTS[record.op];
          assert.ok(forms, `no fault forms for ${record.op}`);
          for (const [form, answer] of forms(record)) {
            desktop.load(scene);
            desktop.inject(n, answer);
            const outcome = await run(fn);
            const made = desktop.calls();
            const where = `call ${n} (${record.op}${record.attribute ? ` ${record.attribute}` : ''}) ${form} ${show(answer)}`;
            const found = problem(fn, outcome, made) || usesLeftValue(answer, outcome, made, n);
            if (found) failures.push(`${where}: ${found}`);
            else if (!made[n] || made[n].op !== record.op || made[n].injected !== true) {
              failures.push(`${where}: the answer was not replaced: ${show(made[n])}`);
            }
          }
        }
        assert.deepStrictEqual(failures, []);
      });
    }
  });
}

test('inject refuses a bad position or answer with a TypeError naming it, and injects nothing', async (t) => {
  const cases = [
    [-1, null, 'n must be a non-negative integer'],
    [1.5, null, 'n must be a non-negative integer'],
    ['0', null, 'n must be a non-negative integer'],
    [2 ** 53, null, 'n must be a non-negative integer'],
    [0, undefined, 'answer must be a JSON value'],
    [0, NaN, 'answer must be a finite number'],
    [0, { $error: -1, $leaves: { AXValue: Infinity } }, 'answer.$leaves.AXValue must be a finite number'],
    [0, [1, 2n], 'answer[1] must be a JSON value'],
    [0, { $error: 'x' }, 'answer.$error must be an integer'],
    [0, { $sequence: ['a'] }, 'answer must not be a $sequence or a $hang: it answers one call'],
    [0, { AXChildren: [{ $error: 1 }] }, 'answer.AXChildren[0] must be a string, number, boolean, element, array, $range or null'],
  ];
  for (const [n, answer, message] of cases) {
    await t.test(message, async () => {
      desktop.load(SCENES['a plain editor']);
      assert.throws(() => desktop.inject(n, answer), (error) => error.constructor === TypeError && error.message === message);
      assert.deepStrictEqual(await run(FUNCTIONS.find((fn) => fn.name === 'getFrontProcessID')), { status: 'fulfilled', value: 501 });
      assert.deepStrictEqual(desktop.calls(), [{ op: 'frontmostApplication', pid: 501 }]);
    });
  }
  assert.throws(() => desktop.inject(0, null), { name: 'TypeError', message: 'n must not be a call already made (1 made so far)' });
});

test('an injected answer the operation cannot give is a fault, and the scene answers', async () => {
  desktop.load(SCENES['a plain editor']);
  desktop.inject(0, 'Editor');
  assert.strictEqual(await desktop.selection.getFrontProcessID(), 501);
  assert.deepStrictEqual(desktop.faults(),
    ['injected answer the operation cannot give: call 0 (frontmostApplication) given a string']);
  desktop.load(SCENES['a plain editor']);
});

test('a scene or answer nested deeper than the desktop reads is a TypeError, however deep', () => {
  const nested = (depth) => {
    let value = { AXSelectedText: 'x' };
    for (let i = 0; i < depth; i++) value = { AXChildren: [value] };
    return value;
  };
  for (const depth of [300, 100000]) {
    const deep = nested(depth);
    const refused = (error) => error.constructor === TypeError && / is nested deeper than 512$/.test(error.message);
    assert.throws(() => desktop.load({ applications: [{ pid: 1, attributes: { AXFocusedUIElement: deep } }] }), refused);
    desktop.load(SCENES['a plain editor']);
    assert.throws(() => desktop.inject(0, deep), refused);
  }
  desktop.inject(0, nested(200)); // within the bound
  assert.deepStrictEqual(desktop.faults(), []);
});
