'use strict';
// The module as script sees it: its exports, the Promise every function
// returns, and the four front-application functions.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const {
  desktop, selection, settled, answer, rejection, exactlyOnce, callsOf, editorScene, EDITOR_PID,
} = require('./helpers');

const EXPORTS = [
  'checkAccessibilityPermissions',
  'checkInputMonitoringPermissions',
  'askForInputMonitoringAccess',
  'getSelection',
  'getFrontProcessID',
  'hasTextSelected',
  'getFrontApplicationName',
  'getFrontApplicationCursorType',
  'getFrontApplicationPosition',
];

// A valid call of every export.
const CALLS = {
  checkAccessibilityPermissions: () => selection.checkAccessibilityPermissions(false),
  checkInputMonitoringPermissions: () => selection.checkInputMonitoringPermissions(),
  askForInputMonitoringAccess: () => selection.askForInputMonitoringAccess(),
  getSelection: () => selection.getSelection(),
  getFrontProcessID: () => selection.getFrontProcessID(),
  hasTextSelected: () => selection.hasTextSelected(),
  getFrontApplicationName: () => selection.getFrontApplicationName(),
  getFrontApplicationCursorType: () => selection.getFrontApplicationCursorType(),
  getFrontApplicationPosition: () => selection.getFrontApplicationPosition(),
};

// What each export answers over editorScene() with Input Monitoring granted.
const EDITOR_ANSWERS = {
  checkAccessibilityPermissions: true,
  checkInputMonitoringPermissions: 'authorized',
  askForInputMonitoringAccess: 'authorized',
  getSelection: {
    text: 'Hello',
    editable: true,
    application: { pid: EDITOR_PID, name: 'Editor', bundleIdentifier: 'com.example.editor' },
  },
  getFrontProcessID: EDITOR_PID,
  hasTextSelected: '0',
  getFrontApplicationName: 'Editor',
  getFrontApplicationCursorType: 'arrow',
  getFrontApplicationPosition: '1,1',
};

test('exports exactly the nine functions, in order', () => {
  assert.deepStrictEqual(Object.keys(selection), EXPORTS);
  for (const name of EXPORTS) {
    assert.strictEqual(typeof selection[name], 'function', name);
    const descriptor = Object.getOwnPropertyDescriptor(selection, name);
    assert.ok(descriptor.writable && descriptor.enumerable && descriptor.configurable, name);
  }
  if (process.platform !== 'darwin') {
    // Built over AT-SPI on Linux, the module reads the real desktop and the
    // simulated build sits beside it, as on macOS.
    const builtOverAtspi = fs.existsSync(path.join(__dirname, '..', '..', 'build', 'Release', 'selection_simulated.node'));
    if (builtOverAtspi) {
      assert.strictEqual(process.platform, 'linux', 'only Linux has a real backend besides macOS');
      assert.notStrictEqual(require('frontmost-selection'), selection,
        'over AT-SPI the module is not the simulated desktop\'s module');
    } else {
      assert.strictEqual(require('frontmost-selection'), selection,
        'off macOS the module is the simulated desktop\'s module');
    }
  }
});

test('every function returns a Promise at once and settles it with its answer', async () => {
  desktop.load(editorScene({ scene: { inputMonitoring: 0 } }));
  const tracker = exactlyOnce();
  EXPORTS.forEach((name) => tracker.track(CALLS[name]()));
  const outcomes = await tracker.all();
  settled();
  EXPORTS.forEach((name, i) => {
    assert.deepStrictEqual(outcomes[i], { status: 'fulfilled', value: EDITOR_ANSWERS[name] }, name);
  });
});

test('functions without an argument test ignore extra arguments', async (t) => {
  const extra = [1, 2, 'x', {}, null, undefined];
  for (const name of EXPORTS.filter((n) => n !== 'checkAccessibilityPermissions')) {
    await t.test(name, async () => {
      desktop.load(editorScene({ scene: { inputMonitoring: 0 } }));
      const plain = await answer(CALLS[name]());
      const plainCalls = desktop.calls();
      desktop.clearCalls();
      const withExtra = await answer(selection[name](...extra));
      assert.deepStrictEqual(withExtra, plain);
      assert.deepStrictEqual(desktop.calls(), plainCalls, 'the same platform calls');
    });
  }
  desktop.load({ frontmost: 501, applications: [{ pid: 501 }] });
  assert.strictEqual(await answer(selection.getFrontProcessID(1, 2)), 501);
});

// Each row: a desktop, what the four front-application functions answer,
// and whether the workspace finds a running application for the front pid.
const FRONT_CASES = [
  {
    name: 'nothing in front',
    scene: {},
    pid: 0, found: false, appName: '', position: '0,0',
  },
  {
    name: 'a running editor in front',
    scene: editorScene(),
    pid: EDITOR_PID, found: true, appName: 'Editor', position: '1,1',
  },
  {
    name: 'an unlisted pid in front (the application has just quit)',
    scene: { frontmost: 777, applications: [{ pid: 501, executable: '/bin/other' }] },
    pid: 777, found: false, appName: '', position: '0,0',
  },
  {
    name: 'a front application the workspace no longer finds (running: false)',
    scene: editorScene({ app: { running: false } }),
    pid: EDITOR_PID, found: false, appName: '', position: '0,0',
  },
  {
    name: 'a running front application without an executable URL',
    scene: editorScene({ app: { executable: null } }),
    pid: EDITOR_PID, found: true, hasExecutable: false, appName: '', position: '1,1',
  },
  {
    name: 'the executable file name, not the bundle\'s display name',
    scene: { frontmost: 42, applications: [{ pid: 42, executable: '/Applications/Visual Studio Code.app/Contents/MacOS/Electron' }] },
    pid: 42, found: true, appName: 'Electron', position: '1,1',
  },
  {
    name: 'a name with characters outside ASCII and a NUL',
    scene: { frontmost: 43, applications: [{ pid: 43, executable: '/Applications/Édition ✎.app/Contents/MacOS/Éd\u00e9-\u{1F600}-Ed\u0000itor' }] },
    pid: 43, found: true, appName: 'Éd\u00e9-\u{1F600}-Ed\u0000itor', position: '1,1',
  },
  {
    name: 'nothing in front, yet a process 0 is running: the lookup of 0 is still made',
    scene: { applications: [{ pid: 0, executable: '/sbin/launchd' }] },
    pid: 0, found: true, appName: 'launchd', position: '1,1',
  },
  {
    name: 'the largest pid',
    scene: { frontmost: 2147483647, applications: [{ pid: 2147483647, executable: '/bin/max' }] },
    pid: 2147483647, found: true, appName: 'max', position: '1,1',
  },
  {
    name: 'a negative pid',
    scene: { frontmost: -2147483648, applications: [{ pid: -2147483648, executable: '/bin/min' }] },
    pid: -2147483648, found: true, appName: 'min', position: '1,1',
  },
];

for (const row of FRONT_CASES) {
  test(`front application: ${row.name}`, async () => {
    desktop.load(row.scene);
    const front = { op: 'frontmostApplication', pid: row.scene.frontmost ?? null };
    const lookup = { op: 'runningApplicationWithProcessIdentifier', pid: row.pid, found: row.found };

    const pid = await answer(selection.getFrontProcessID());
    assert.strictEqual(pid, row.pid);
    assert.strictEqual(typeof pid, 'number');
    assert.deepStrictEqual(desktop.calls(), [front]);

    desktop.clearCalls();
    assert.strictEqual(await answer(selection.getFrontApplicationName()), row.appName);
    const nameCalls = [front, lookup];
    if (row.found) nameCalls.push({ op: 'executableURL', pid: row.pid });
    assert.deepStrictEqual(desktop.calls(), nameCalls);

    desktop.clearCalls();
    assert.strictEqual(await answer(selection.getFrontApplicationPosition()), row.position);
    assert.deepStrictEqual(desktop.calls(), [front, lookup]);

    desktop.clearCalls();
    assert.strictEqual(await answer(selection.getFrontApplicationCursorType()), 'arrow');
    assert.deepStrictEqual(desktop.calls(), [], 'the cursor type asks the platform nothing');
  });
}

test('many overlapping calls each get a Promise of their own, settled once', async () => {
  desktop.load(editorScene({ scene: { inputMonitoring: 0 }, app: { latencyMs: 1 } }));
  const rounds = 6;
  const tracker = exactlyOnce();
  const names = [];
  for (let round = 0; round < rounds; round += 1) {
    for (const name of EXPORTS) {
      names.push(name);
      tracker.track(CALLS[name]());
    }
  }
  const outcomes = await tracker.all();
  settled();
  names.forEach((name, i) => {
    assert.deepStrictEqual(outcomes[i], { status: 'fulfilled', value: EDITOR_ANSWERS[name] }, `${name} #${i}`);
  });
  // Overlapping calls of one kind share reads: no more reads than calls of
  // the kind, and the calls that ask the user (askForInputMonitoringAccess)
  // each make their own.
  const reads = (op) => callsOf(op).length;
  // frontmostApplication: getSelection, getFrontProcessID, getFrontApplicationName, getFrontApplicationPosition.
  assert.ok(reads('frontmostApplication') >= 4 && reads('frontmostApplication') <= 4 * rounds);
  // The trust check: checkAccessibilityPermissions and getSelection.
  assert.ok(reads('AXIsProcessTrustedWithOptions') >= 2 && reads('AXIsProcessTrustedWithOptions') <= 2 * rounds);
  // The Input Monitoring check: checkInputMonitoringPermissions (shared) and askForInputMonitoringAccess (not).
  assert.ok(reads('IOHIDCheckAccess') >= rounds + 1 && reads('IOHIDCheckAccess') <= 2 * rounds);
  assert.strictEqual(callsOf('IOHIDRequestAccess').length, 0);
  assert.strictEqual(callsOf('openURL').length, 0);
  const selected = callsOf('AXUIElementCopyAttributeValue').filter((record) => record.attribute === 'AXSelectedText');
  assert.ok(selected.length >= 1 && selected.length <= rounds);
});

test('a backend failure rejects with an Error carrying exactly its message and its code', async () => {
  desktop.load({ trusted: true, applications: [{ pid: 501 }] });
  const error = await rejection(selection.getSelection());
  assert.ok(error instanceof Error);
  assert.strictEqual(error.constructor, Error, 'a plain Error, not a TypeError');
  assert.strictEqual(error.message, 'no front process');
  assert.deepStrictEqual(Object.entries(error), [['code', 'ERR_NO_FRONT_PROCESS']]);
  assert.deepStrictEqual(desktop.calls(), [{ op: 'frontmostApplication', pid: null }],
    'the trust check is not made without a front process');
});
