'use strict';
// Accessibility trust and Input Monitoring: the argument test of
// checkAccessibilityPermissions, what each function answers and which
// platform calls it makes.
const test = require('node:test');
const assert = require('node:assert');
const { desktop, selection, answer, exactlyOnce, settled } = require('./helpers');

const {
  checkAccessibilityPermissions, checkInputMonitoringPermissions, askForInputMonitoringAccess,
} = selection;

const SETTINGS_URL = 'x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent';
const check = (result) => ({ op: 'IOHIDCheckAccess', type: 1, result });

const BAD_ARGUMENTS = [
  { args: [], message: 'expected 1 arguments' },
  { args: [true, true], message: 'expected 1 arguments' },
  { args: [false, 'x'], message: 'expected 1 arguments' },
  { args: [undefined, undefined], message: 'expected 1 arguments' },
  { args: [1], message: 'prompt must be a boolean' },
  { args: [0], message: 'prompt must be a boolean' },
  { args: ['true'], message: 'prompt must be a boolean' },
  { args: [undefined], message: 'prompt must be a boolean' },
  { args: [null], message: 'prompt must be a boolean' },
  { args: [{}], message: 'prompt must be a boolean' },
  { args: [new Boolean(true)], message: 'prompt must be a boolean' }, // eslint-disable-line no-new-wrappers
];

test('checkAccessibilityPermissions throws a TypeError for a bad argument and does nothing', async (t) => {
  desktop.load({ trusted: true });
  for (const { args, message } of BAD_ARGUMENTS) {
    await t.test(`(${args.map((a) => (typeof a === 'object' && a ? a.constructor.name : String(a))).join(', ')})`, async () => {
      desktop.clearCalls();
      let returned = 'nothing';
      assert.throws(() => {
        returned = checkAccessibilityPermissions(...args);
      }, (error) => {
        assert.strictEqual(error.constructor, TypeError);
        assert.strictEqual(error.message, message);
        assert.ok(!('code' in error), 'no code property');
        return true;
      });
      assert.strictEqual(returned, 'nothing', 'no Promise is handed out');
      // Let any worker that might have been queued run before looking.
      await new Promise((resolve) => setTimeout(resolve, 20));
      assert.deepStrictEqual(desktop.calls(), [], 'no platform call');
      settled();
    });
  }
});

test('checkAccessibilityPermissions passes prompt on and answers the trust state', async (t) => {
  for (const trusted of [true, false]) {
    for (const prompt of [true, false]) {
      await t.test(`trusted ${trusted}, prompt ${prompt}`, async () => {
        desktop.load({ trusted });
        const result = await answer(checkAccessibilityPermissions(prompt));
        assert.strictEqual(result, trusted);
        assert.deepStrictEqual(desktop.calls(), [{ op: 'AXIsProcessTrustedWithOptions', prompt, trusted }]);
      });
    }
  }
});

test('checkInputMonitoringPermissions maps the platform\'s access value', async (t) => {
  const cases = [
    { access: 0, status: 'authorized' },
    { access: 1, status: 'denied' },
    { access: 2, status: 'not determined' },
    { access: 7, status: 'not determined' },
    { access: -1, status: 'not determined' },
  ];
  for (const { access, status } of cases) {
    await t.test(`${access} → ${status}`, async () => {
      desktop.load({ inputMonitoring: access });
      assert.strictEqual(await answer(checkInputMonitoringPermissions()), status);
      assert.deepStrictEqual(desktop.calls(), [check(access)]);
    });
  }
});

test('the version test: before macOS 10.15 both answer "authorized" without a HID call', async (t) => {
  const cases = [
    { system: '10.14', hid: false },
    { system: '10.14.6', hid: false },
    { system: '10.9', hid: false }, // below 10.15 by number, above it as text
    { system: '10.15', hid: true },
    { system: '10.15.0', hid: true },
    { system: '11.0', hid: true },
  ];
  for (const { system, hid } of cases) {
    await t.test(system, async () => {
      desktop.load({ system, inputMonitoring: 1 });
      const expected = hid ? 'denied' : 'authorized';
      assert.strictEqual(await answer(checkInputMonitoringPermissions()), expected);
      assert.strictEqual(await answer(askForInputMonitoringAccess()), expected);
      assert.deepStrictEqual(desktop.calls(), hid ? [check(1), check(1), { op: 'openURL', url: SETTINGS_URL }] : []);
    });
  }
});

test('askForInputMonitoringAccess while not determined requests access once and answers what the request returns', async (t) => {
  const cases = [
    { onRequest: 0, granted: true, expected: 'authorized', after: 'authorized' },
    { onRequest: 1, granted: false, expected: 'denied', after: 'denied' },
    { onRequest: undefined, granted: false, expected: 'denied', after: 'not determined' },
  ];
  for (const { onRequest, granted, expected, after } of cases) {
    await t.test(`the user answers ${onRequest}`, async () => {
      desktop.load({ inputMonitoring: 2, onInputMonitoringRequest: onRequest });
      assert.strictEqual(await answer(askForInputMonitoringAccess()), expected);
      assert.deepStrictEqual(desktop.calls(), [check(2), { op: 'IOHIDRequestAccess', type: 1, result: granted }],
        'one request, no settings opened');

      desktop.clearCalls();
      assert.strictEqual(await answer(checkInputMonitoringPermissions()), after,
        'the next check reports what the user answered');
      assert.deepStrictEqual(desktop.calls(), [check(onRequest ?? 2)]);
    });
  }
});

test('askForInputMonitoringAccess answers what the request returns, not the status it leaves', async (t) => {
  const cases = [
    { scene: { inputMonitoring: 2 }, granted: true, expected: 'authorized' },
    { scene: { inputMonitoring: 2, onInputMonitoringRequest: 0 }, granted: false, expected: 'denied' },
  ];
  for (const { scene, granted, expected } of cases) {
    await t.test(`the request returns ${granted}`, async () => {
      desktop.load(scene);
      desktop.inject(1, granted);
      assert.strictEqual(await answer(askForInputMonitoringAccess()), expected);
      assert.deepStrictEqual(desktop.calls(), [check(2), { op: 'IOHIDRequestAccess', type: 1, result: granted, injected: true }]);
    });
  }
});

test('askForInputMonitoringAccess while denied opens the Input Monitoring settings', async () => {
  desktop.load({ inputMonitoring: 1 });
  assert.strictEqual(await answer(askForInputMonitoringAccess()), 'denied');
  assert.deepStrictEqual(desktop.calls(), [check(1), { op: 'openURL', url: SETTINGS_URL }]);
});

test('askForInputMonitoringAccess while authorized asks for nothing', async () => {
  desktop.load({ inputMonitoring: 0, onInputMonitoringRequest: 1 });
  assert.strictEqual(await answer(askForInputMonitoringAccess()), 'authorized');
  assert.deepStrictEqual(desktop.calls(), [check(0)]);
});

test('overlapping requests are not merged: each makes its own request', async () => {
  desktop.load({ inputMonitoring: 2 });
  const tracker = exactlyOnce();
  for (let i = 0; i < 4; i += 1) tracker.track(askForInputMonitoringAccess());
  const outcomes = await tracker.all();
  settled();
  assert.deepStrictEqual(outcomes.map((o) => o.value), ['denied', 'denied', 'denied', 'denied']);
  const records = desktop.calls();
  assert.strictEqual(records.filter((r) => r.op === 'IOHIDCheckAccess').length, 4);
  assert.strictEqual(records.filter((r) => r.op === 'IOHIDRequestAccess').length, 4);
  assert.ok(records.every((r) => r.type === 1));
  assert.ok(!records.some((r) => r.op === 'openURL'));
});
