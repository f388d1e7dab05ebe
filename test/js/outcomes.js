'use strict';
// The outcomes each exported function may have, as one check shared by the
// fault sweep, the random scenes and bench/soak.js: a call ends in a
// well-formed answer of its function's shape, consistent with the platform
// calls it made, or in a rejection with one of its function's messages.
const desktop = require('frontmost-selection/desktop');

/** The calls of the module, each with the arguments it is run with. */
const FUNCTIONS = [
  { name: 'checkAccessibilityPermissions', args: [false] },
  { name: 'checkAccessibilityPermissions', args: [true] },
  { name: 'checkInputMonitoringPermissions', args: [] },
  { name: 'askForInputMonitoringAccess', args: [] },
  { name: 'getSelection', args: [] },
  { name: 'getFrontProcessID', args: [] },
  { name: 'hasTextSelected', args: [] },
  { name: 'getFrontApplicationName', args: [] },
  { name: 'getFrontApplicationCursorType', args: [] },
  { name: 'getFrontApplicationPosition', args: [] },
].map((fn) => ({ ...fn, label: `${fn.name}(${fn.args.join(', ')})` }));

const STATUS = { 0: 'authorized', 1: 'denied' };
const isInt32 = (n) => Number.isInteger(n) && n >= -(2 ** 31) && n < 2 ** 31;
const show = (value) => (value instanceof Error ? `Error(${JSON.stringify(value.message)})` : JSON.stringify(value));

/** Runs one call of `fn` on the simulated desktop; gives { status, value } once it settles. */
async function run(fn) {
  try {
    return { status: 'fulfilled', value: await desktop.selection[fn.name](...fn.args) };
  } catch (error) {
    return { status: 'rejected', value: error };
  }
}

// The front pid the module was told (the first frontmostApplication record), 0 for none.
function frontPid(calls) {
  const record = calls.find((call) => call.op === 'frontmostApplication');
  return record && record.pid !== null ? record.pid : 0;
}

function selectionProblem(value, calls) {
  if (value === null || typeof value !== 'object') return 'not an object';
  const keys = Object.keys(value);
  if (keys.join() !== 'text,editable,application') return `keys ${keys}`;
  if (typeof value.text !== 'string') return 'text is not a string';
  if (typeof value.editable !== 'boolean') return 'editable is not a boolean';
  const { application } = value;
  if (application === null || typeof application !== 'object') return 'application is not an object';
  const expected = ['pid', 'name', 'bundleIdentifier'].filter((key) => key in application);
  if (Object.keys(application).join() !== expected.join() || expected[0] !== 'pid') {
    return `application keys ${Object.keys(application)}`;
  }
  if (!isInt32(application.pid) || application.pid === 0) return 'pid is not a non-zero 32-bit integer';
  if (application.pid !== frontPid(calls)) return `pid ${application.pid} is not the front pid ${frontPid(calls)}`;
  for (const key of ['name', 'bundleIdentifier']) {
    if (key in application && typeof application[key] !== 'string') return `${key} is not a string`;
  }
  return undefined;
}

function rejectionProblem(error, calls) {
  if (!(error instanceof Error)) return 'rejected with a non-Error';
  const pid = frontPid(calls);
  const match = /^no valid selection, pid:(-?\d+)$/.exec(error.message);
  const code = { 'no front process': 'ERR_NO_FRONT_PROCESS', 'permission not enabled': 'ERR_PERMISSION_NOT_ENABLED' }[error.message]
    ?? (match ? 'ERR_NO_VALID_SELECTION' : undefined);
  if (error.code !== code) return `rejected with the code ${error.code}`;
  if (match && error.pid !== Number(match[1])) return `rejected with the pid ${error.pid}`;
  if (error.message === 'no front process') return pid === 0 ? undefined : `but the front pid is ${pid}`;
  if (error.message === 'permission not enabled') {
    const trust = calls.find((call) => call.op === 'AXIsProcessTrustedWithOptions');
    return trust && trust.trusted === false ? undefined : 'but the trust check answered trusted';
  }
  if (!match) return 'not one of the messages of getSelection';
  return Number(match[1]) === pid ? undefined : `but the front pid is ${pid}`;
}

const CHECKS = {
  checkAccessibilityPermissions(value, calls, fn) {
    const trust = calls.filter((call) => call.op === 'AXIsProcessTrustedWithOptions');
    if (trust.length !== 1 || trust[0].prompt !== fn.args[0]) return 'not one trust check with its prompt';
    return value === trust[0].trusted ? undefined : `not the trust check's answer ${trust[0].trusted}`;
  },
  checkInputMonitoringPermissions(value, calls) {
    const check = calls.find((call) => call.op === 'IOHIDCheckAccess');
    const expected = check ? STATUS[check.result] || 'not determined' : 'authorized';
    return value === expected ? undefined : `expected ${expected}`;
  },
  askForInputMonitoringAccess(value, calls) {
    const check = calls.find((call) => call.op === 'IOHIDCheckAccess');
    const status = check ? STATUS[check.result] || 'not determined' : 'authorized';
    const request = calls.find((call) => call.op === 'IOHIDRequestAccess');
    const expected = status === 'authorized' || (request && request.result) ? 'authorized' : 'denied';
    return value === expected ? undefined : `expected ${expected} after the check said ${status}`;
  },
  getSelection: selectionProblem,
  getFrontProcessID(value, calls) {
    return isInt32(value) && value === frontPid(calls) ? undefined : `not the front pid ${frontPid(calls)}`;
  },
  hasTextSelected(value, calls) {
    return value === '0' && calls.length === 0 ? undefined : 'not "0" without a platform call';
  },
  getFrontApplicationName(value) {
    return typeof value === 'string' ? undefined : 'not a string';
  },
  getFrontApplicationCursorType(value, calls) {
    return value === 'arrow' && calls.length === 0 ? undefined : 'not "arrow" without a platform call';
  },
  getFrontApplicationPosition(value, calls) {
    const lookup = calls.find((call) => call.op === 'runningApplicationWithProcessIdentifier');
    const expected = lookup && lookup.found ? '1,1' : '0,0';
    return value === expected ? undefined : `expected ${expected}`;
  },
};

/**
 * What is wrong with the outcome of one call of `fn`, given the call records it
 * made, and with the desktop it left; undefined when nothing is.
 */
function problem(fn, outcome, calls = desktop.calls()) {
  const what = `${fn.label} ${outcome.status === 'fulfilled' ? 'resolved' : 'rejected'} ${show(outcome.value)}`;
  const found = outcome.status === 'fulfilled'
    ? CHECKS[fn.name](outcome.value, calls, fn)
    : (fn.name === 'getSelection' ? rejectionProblem(outcome.value, calls) : 'only getSelection may reject');
  if (found) return `${what}: ${found}`;
  if (desktop.liveValues() !== 0) return `${what}: ${desktop.liveValues()} platform values left live`;
  if (desktop.faults().length !== 0) return `${what}: faults ${JSON.stringify(desktop.faults())}`;
  return undefined;
}

/**
 * Loads `scene` and runs every function on it in turn, the desktop's state
 * going on from one call to the next ($sequence answers advance, a woken
 * application stays awake). Gives the first problem found, as { fn, problem },
 * or undefined; `seen(fn, outcome)` is told every outcome that has none.
 */
async function sceneProblem(scene, seen = () => {}) {
  desktop.load(scene);
  for (const fn of FUNCTIONS) {
    desktop.clearCalls();
    const outcome = await run(fn);
    const found = problem(fn, outcome);
    if (found) return { fn, problem: found };
    seen(fn, outcome);
  }
  return undefined;
}

/** For `minimize`: whether a candidate scene that the desktop takes still fails in `fn`. */
function failsIn(fn) {
  return async (candidate) => {
    try {
      desktop.load(candidate);
    } catch (error) {
      return false;
    }
    const found = await sceneProblem(candidate);
    return found !== undefined && found.fn === fn;
  };
}

module.exports = { FUNCTIONS, run, problem, sceneProblem, failsIn };
