'use strict';
// What the bench programs share: the module over the simulated desktop, the
// helper addons (the baseline, X's PRIMARY reader; built on first use), the
// reference scene and a few small statistics helpers.
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');

// The simulated desktop of this checkout, or of the checkout at `from`.
function loadDesktop(from = root) {
  const built = path.join(from, 'build', 'Release', 'selection.node');
  if (!fs.existsSync(built)) {
    console.error(`bench: ${path.relative(process.cwd(), built)} is missing; run \`npm install\` first`);
    process.exit(2);
  }
  return require(path.join(from, 'lib', 'desktop.js'));
}

// node-gyp: the one on PATH (npm puts its own there inside npm scripts), else
// the copy bundled with npm, next to the npm that runs this or is on PATH.
function findNodeGyp() {
  const candidates = [];
  if (process.env.npm_config_node_gyp) candidates.push(process.env.npm_config_node_gyp);
  if (process.env.npm_execpath) {
    candidates.push(path.join(path.dirname(process.env.npm_execpath), '..', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'));
  }
  const which = childProcess.spawnSync('sh', ['-c', 'command -v npm'], { encoding: 'utf8' });
  if (which.status === 0 && which.stdout.trim()) {
    const npm = fs.realpathSync(which.stdout.trim());
    candidates.push(path.join(path.dirname(npm), '..', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'));
  }
  candidates.push(path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'));
  for (const candidate of candidates) {
    if (fs.existsSync(candidate)) return { command: process.execPath, args: [candidate] };
  }
  const onPath = childProcess.spawnSync('sh', ['-c', 'command -v node-gyp'], { encoding: 'utf8' });
  if (onPath.status === 0 && onPath.stdout.trim()) return { command: onPath.stdout.trim(), args: [] };
  return null;
}

// Node's headers: npm's nodedir setting (set in the environment of npm
// scripts), else what `npm config get nodedir` says, else the headers
// installed beside this node. Never downloaded.
function findNodeDir() {
  const fromEnv = process.env.npm_config_nodedir;
  if (fromEnv && fromEnv !== 'undefined') return fromEnv;
  const asked = childProcess.spawnSync('npm', ['config', 'get', 'nodedir'], { encoding: 'utf8' });
  const value = asked.status === 0 ? asked.stdout.trim() : '';
  if (value && value !== 'undefined' && value !== 'null') return value;
  const beside = path.join(path.dirname(process.execPath), '..');
  if (fs.existsSync(path.join(beside, 'include', 'node', 'node_api.h'))) return beside;
  return null;
}

// A helper addon of bench/ (its directory and target share `name`), built
// with node-gyp on first use.
function loadHelper(name) {
  const dir = path.join(__dirname, name);
  const file = path.join(dir, 'build', 'Release', `${name}.node`);
  if (!fs.existsSync(file)) {
    const gyp = findNodeGyp();
    if (gyp === null) {
      console.error(`bench: cannot find node-gyp to build bench/${name}`);
      process.exit(2);
    }
    const args = [...gyp.args, 'rebuild'];
    const nodedir = findNodeDir();
    if (nodedir) args.push(`--nodedir=${nodedir}`);
    console.error(`bench: building bench/${name} (node-gyp rebuild${nodedir ? ` --nodedir=${nodedir}` : ''})`);
    const built = childProcess.spawnSync(gyp.command, args, { cwd: dir, encoding: 'utf8' });
    if (built.status !== 0 || !fs.existsSync(file)) {
      process.stderr.write(`${built.stdout || ''}${built.stderr || ''}${built.error ? `${built.error.message}\n` : ''}`);
      console.error(`bench: building bench/${name} failed`);
      process.exit(2);
    }
  }
  return require(file);
}

const loadBaseline = () => loadHelper('baseline');

// The reference scene: a trusted editor in front, Input Monitoring granted,
// its focused text area holding a selection over a small tree (two children,
// one of which has two of its own). `focused` replaces fields of the focused
// element, `application` fields of the editor.
function referenceScene({ focused = {}, application = {} } = {}) {
  return {
    system: '14.0',
    trusted: true,
    inputMonitoring: 0,
    frontmost: 501,
    applications: [{
      pid: 501,
      executable: '/Applications/Editor.app/Contents/MacOS/Editor',
      bundleIdentifier: 'com.example.editor',
      attributes: {
        AXFocusedUIElement: {
          id: 'doc',
          AXRole: 'AXTextArea',
          AXSelectedText: 'Hello',
          AXChildren: [
            { id: 'paragraph1', AXRole: 'AXGroup', AXChildren: [{ id: 'run1', AXRole: 'AXStaticText' }, { id: 'run2', AXRole: 'AXStaticText' }] },
            { id: 'paragraph2', AXRole: 'AXGroup' },
          ],
          ...focused,
        },
      },
      ...application,
    }],
  };
}

// The nine functions, each called as an application would on the reference scene.
function calls(selection) {
  return {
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
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const now = () => process.hrtime.bigint();
const elapsedNs = (start) => Number(process.hrtime.bigint() - start);

function formatNs(ns) {
  if (ns >= 1e9) return `${(ns / 1e9).toFixed(2)} s`;
  if (ns >= 1e6) return `${(ns / 1e6).toFixed(2)} ms`;
  if (ns >= 1e3) return `${(ns / 1e3).toFixed(2)} µs`;
  return `${ns.toFixed(0)} ns`;
}

function formatBytes(bytes) {
  const sign = bytes < 0 ? '-' : '';
  const n = Math.abs(bytes);
  if (n >= 1 << 20) return `${sign}${(n / (1 << 20)).toFixed(1)} MiB`;
  if (n >= 1 << 10) return `${sign}${(n / (1 << 10)).toFixed(1)} KiB`;
  return `${sign}${n} B`;
}

function pad(text, width) {
  const s = String(text);
  return s.length >= width ? s : s + ' '.repeat(width - s.length);
}

function padLeft(text, width) {
  const s = String(text);
  return s.length >= width ? s : ' '.repeat(width - s.length) + s;
}

function argValue(name, fallback) {
  const index = process.argv.indexOf(name);
  if (index < 0 || index + 1 >= process.argv.length) return fallback;
  const value = Number(process.argv[index + 1]);
  return Number.isFinite(value) ? value : fallback;
}

const hasFlag = (name) => process.argv.includes(name);

// Milliseconds: mean, median, 95th percentile and largest of `samples`.
function stats(samples) {
  const mean = samples.reduce((sum, x) => sum + x, 0) / samples.length;
  return { mean, p50: quantile(samples, 0.5), p95: quantile(samples, 0.95), max: Math.max(...samples) };
}

// One line of a table of times in milliseconds.
function printRow(label, { mean, p50, p95, max }, width = 44) {
  const ms = (x) => `${x.toFixed(3).padStart(8)} ms`;
  console.log(`${label.padEnd(width)} mean ${ms(mean)}  p50 ${ms(p50)}  p95 ${ms(p95)}  max ${ms(max)}`);
}

// The time in milliseconds of each of `calls` calls of async `call`, one after another.
async function sequential(call, calls) {
  const { performance } = require('perf_hooks');
  const samples = [];
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await call();
    samples.push(performance.now() - start);
  }
  return samples;
}

// The times in milliseconds of `calls` rounds of synchronous `mark` then async
// `call`, in turn: { marks, reads }.
async function inTurn(mark, call, calls) {
  const { performance } = require('perf_hooks');
  const marks = [];
  const reads = [];
  for (let i = 0; i < calls; i++) {
    let start = performance.now();
    mark();
    marks.push(performance.now() - start);
    start = performance.now();
    await call();
    reads.push(performance.now() - start);
  }
  return { marks, reads };
}

// Runs `body({ session, selection })` on a Linux desktop of its own (a
// virtual display, a session bus and the accessibility bus, as the
// end-to-end tests start them, with the module pointed at it), then ends it;
// says why and does nothing where that cannot run.
async function onLinuxDesktop(body) {
  const { Session, skipReason } = require('../test/e2e/session');
  const reason = skipReason();
  if (reason) {
    console.log(`bench skipped: ${reason}`);
    return;
  }
  const session = new Session();
  try {
    await session.startDisplayAndBus();
    session.adopt();
    await session.startAccessibilityBus();
    await body({ session, selection: require('frontmost-selection') });
  } finally {
    await session.stop();
  }
}

module.exports = {
  onLinuxDesktop,
  inTurn,
  loadDesktop,
  loadBaseline,
  loadHelper,
  referenceScene,
  calls,
  median,
  quantile,
  now,
  elapsedNs,
  formatNs,
  formatBytes,
  pad,
  padLeft,
  argValue,
  hasFlag,
  stats,
  printRow,
  sequential,
};
