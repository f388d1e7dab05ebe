'use strict';
// A hung application: what one does to the host.
//
// Every read the module makes is a synchronous request to the application in
// front, made on a worker of the host's libuv pool. Here the front
// application's AXSelectedText read is held by a `$hang` answer (an
// application that does not answer), and the study shows: how many
// getSelection() calls it takes to occupy the pool, what else in the host
// then waits and what does not, that everything completes once the
// application answers (unblock()), and what an application can do about it.
//
//   node bench/hang.js              the study with the default pool (4), then
//                                   UV_THREADPOOL_SIZE=8 in the environment,
//                                   then 16 set by the script itself
//   node bench/hang.js --one        one study, in this process, with the pool
//                                   size of this process's environment
//
// The module sets no timeout of its own; neither does this study.

// --pool N: set the pool size from the script, before anything starts the
// pool (it starts at the first piece of work queued to it, not at launch).
const poolArg = process.argv.indexOf('--pool');
if (poolArg >= 0) process.env.UV_THREADPOOL_SIZE = process.argv[poolArg + 1];

const childProcess = require('child_process');
const crypto = require('crypto');
const dns = require('dns');
const fs = require('fs');
const net = require('net');
const zlib = require('zlib');
const common = require('./common');

if (!process.argv.includes('--one')) {
  const runs = [
    { title: 'default pool (UV_THREADPOOL_SIZE unset)', env: {}, args: [] },
    { title: 'UV_THREADPOOL_SIZE=8 in the environment', env: { UV_THREADPOOL_SIZE: '8' }, args: [] },
    { title: 'UV_THREADPOOL_SIZE set to 16 by the script before the pool starts', env: {}, args: ['--pool', '16'] },
  ];
  let status = 0;
  for (const run of runs) {
    const env = { ...process.env, ...run.env };
    if (!('UV_THREADPOOL_SIZE' in run.env)) delete env.UV_THREADPOOL_SIZE;
    console.log(`==== ${run.title}`);
    const child = childProcess.spawnSync(process.execPath, [__filename, '--one', ...run.args], { env, stdio: 'inherit' });
    if (child.status !== 0) status = 1;
    console.log('');
  }
  process.exit(status);
}

const desktop = common.loadDesktop();
const { selection } = desktop;
const { formatNs, pad } = common;
const poolSize = Number(process.env.UV_THREADPOOL_SIZE) || 4;

const hungScene = common.referenceScene({
  focused: { AXSelectedText: { $hang: true, $then: 'Hello' }, AXChildren: [{ id: 'paragraph', AXRole: 'AXGroup' }] },
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(condition, ms) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() >= deadline) return false;
    await sleep(2);
  }
  return true;
}

// An operation whose start, end and outcome are kept.
function track(label, start) {
  const op = { label, started: common.now(), ended: null, outcome: null };
  op.promise = Promise.resolve()
    .then(start)
    .then((value) => { op.outcome = `answered ${describe(value)}`; }, (error) => { op.outcome = `rejected: ${error.message}`; })
    .finally(() => { op.ended = common.now(); });
  return op;
}

function describe(value) {
  if (Buffer.isBuffer(value)) return `${value.length} bytes`;
  if (typeof value === 'string' && value.length > 40) return `${value.length} characters`;
  if (value && typeof value === 'object' && 'text' in value) return `the selection ${JSON.stringify(value.text)}`;
  return JSON.stringify(value);
}

const tookNs = (op) => Number(op.ended - op.started);

// What a host does besides reading the selection; the first group goes
// through the pool, the second does not.
let loopback = null;
function hostOperations() {
  return [
    ['fs.readFile(package.json)', () => fs.promises.readFile(`${__dirname}/../package.json`).then((b) => b)],
    ['fs.stat(bench/)', () => new Promise((resolve, reject) => fs.stat(__dirname, (e, s) => (e ? reject(e) : resolve(s.isDirectory() ? 'a directory' : 'not a directory'))))],
    ['crypto.pbkdf2 (1 iteration)', () => new Promise((resolve, reject) => crypto.pbkdf2('secret', 'salt', 1, 16, 'sha256', (e, k) => (e ? reject(e) : resolve(k))))],
    ['crypto.randomBytes(16) async', () => new Promise((resolve, reject) => crypto.randomBytes(16, (e, b) => (e ? reject(e) : resolve(b))))],
    ['zlib.gzip(1 KiB)', () => new Promise((resolve, reject) => zlib.gzip(Buffer.alloc(1024), (e, b) => (e ? reject(e) : resolve(b))))],
    ['dns.lookup(localhost)', () => dns.promises.lookup('localhost', { family: 4 }).then((a) => a.address)],
    ['getFrontProcessID()', () => selection.getFrontProcessID()],
    ['checkAccessibilityPermissions(false)', () => selection.checkAccessibilityPermissions(false)],
    ['hasTextSelected()', () => selection.hasTextSelected()],
  ];
}

function offPoolOperations() {
  return [
    ['setTimeout(10 ms)', () => sleep(10).then(() => 'fired')],
    ['setImmediate', () => new Promise((resolve) => setImmediate(() => resolve('ran')))],
    ['fs.readFileSync(package.json)', () => fs.readFileSync(`${__dirname}/../package.json`)],
    ['dns.lookup(127.0.0.1), an IP literal', () => dns.promises.lookup('127.0.0.1').then((a) => a.address)],
    ['TCP round trip on 127.0.0.1', () => loopbackRoundTrip()],
  ];
}

function loopbackRoundTrip() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(loopback.address().port, '127.0.0.1', () => socket.write('ping'));
    socket.once('data', (data) => { socket.end(); resolve(data.toString()); });
    socket.once('error', reject);
  });
}

function startLoopback() {
  return new Promise((resolve) => {
    loopback = net.createServer((socket) => socket.on('data', (data) => socket.write(data)));
    loopback.listen(0, '127.0.0.1', resolve);
  });
}

function report(ops, indent = '   ') {
  for (const op of ops) {
    const state = op.ended ? `${op.outcome} in ${formatNs(tookNs(op))}` : 'WAITING';
    console.log(`${indent}${pad(op.label, 40)}${state}`);
  }
}

// Lets held reads go, again each time a read that started later is held, until
// every operation has settled; returns the number of unblock() calls.
async function releaseAll(ops, ms = 10000) {
  let unblocks = 0;
  const deadline = Date.now() + ms;
  while (ops.some((op) => !op.ended) && Date.now() < deadline) {
    if (desktop.blocked() > 0) {
      desktop.unblock();
      unblocks++;
    }
    await sleep(2);
  }
  return unblocks;
}

async function study() {
  await startLoopback();
  console.log(`hung application study: node ${process.version}, ${require('os').cpus().length} cores, ` +
    `UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE || 'unset'} (a pool of ${poolSize} workers)`);
  console.log('the front application never answers AXSelectedText (a $hang answer) until unblock()');

  // 0. The same operations with the pool free, for comparison (this also
  // loads what each of them loads on first use).
  desktop.load(common.referenceScene());
  console.log('');
  console.log('0. with the pool free (the reference scene, nothing hung; all started together, after a first pass that warms up)');
  let before = [];
  for (let pass = 0; pass < 2; pass++) {  // the first pass only warms up
    before = [...hostOperations(), ...offPoolOperations(), ['getSelection()', () => selection.getSelection()]]
      .map(([label, start]) => track(label, start));
    await until(() => before.every((op) => op.ended), 2000);
  }
  report(before);

  desktop.load(hungScene);

  // 1. Calls until the pool is full.
  console.log('');
  console.log(`1. getSelection() calls, one at a time, each followed by a getFrontProcessID() probe (given 300 ms)`);
  const hung = [];
  const probes = [];
  let fullAt = null;
  for (let k = 1; k <= poolSize + 2; k++) {
    hung.push(track(`getSelection() #${k}`, () => selection.getSelection()));
    await until(() => desktop.blocked() >= Math.min(k, poolSize), 300);
    await sleep(k > poolSize ? 300 : 5);  // a queued call would have had time to start
    const probe = track(`probe after getSelection() #${k}`, () => selection.getFrontProcessID());
    probes.push(probe);
    await until(() => probe.ended !== null, 300);
    const held = desktop.blocked();
    const answer = probe.ended ? `answered ${probe.outcome.replace('answered ', '')} in ${formatNs(tookNs(probe))}` : 'still waiting after 300 ms';
    console.log(`   after getSelection() #${k}: reads held ${held} of ${poolSize} workers; probe ${answer}`);
    if (fullAt === null && held >= poolSize) fullAt = k;
  }
  console.log(`   => ${fullAt} hung getSelection() calls occupy the whole pool (UV_THREADPOOL_SIZE); ` +
    `calls after that wait in the pool's queue without reaching the application (reads held stay ${desktop.blocked()})`);

  // 2. The rest of the host, while the pool is full.
  console.log('');
  console.log('2. the rest of the host while the pool is full (each given 1 s)');
  const waiting = hostOperations().map(([label, start]) => track(label, start));
  const free = offPoolOperations().map(([label, start]) => track(label, start));
  await sleep(1000);
  console.log('   through the libuv pool:');
  report(waiting);
  console.log('   not through the pool:');
  report(free);

  // 3. The application answers again.
  console.log('');
  console.log('3. the application answers: unblock(), and again each time a queued getSelection() reaches the application and is held in turn');
  const everything = [...hung, ...probes, ...waiting];
  const heldUp = [...waiting, ...probes, ...hung].filter((op) => !op.ended);
  const released = common.now();
  const unblocks = await releaseAll(everything);
  const all = everything.every((op) => op.ended);
  for (const op of heldUp) {
    const after = op.ended ? formatNs(Number(op.ended - released)) : 'never';
    console.log(`   ${pad(op.label, 40)}${op.ended ? op.outcome : 'WAITING'}, ${after} after the first unblock() (waited ${op.ended ? formatNs(tookNs(op)) : '-'} in all)`);
  }
  console.log(`   ${all ? 'everything completed' : 'NOT everything completed'} after ${unblocks} unblock() calls` +
    ` (the ${hung.length - fullAt} getSelection() call(s) queued behind the pool reached the application only after the first, and were held again)`);

  // 4. What an application can do.
  console.log('');
  console.log('4. what an application can do');
  console.log('   a) a timeout of its own (Promise.race) returns to the caller but frees no worker: calling again after each timeout');
  const retried = [];
  for (let attempt = 1; attempt <= poolSize + 1; attempt++) {
    const op = track(`getSelection() attempt ${attempt}`, () => selection.getSelection());
    retried.push(op);
    const answer = await Promise.race([op.promise.then(() => 'answered'), sleep(100).then(() => 'timed out')]);
    await until(() => desktop.blocked() >= Math.min(attempt, poolSize), 300);
    console.log(`      attempt ${attempt}: ${answer} after 100 ms; reads held ${desktop.blocked()} of ${poolSize} workers`);
  }
  const readFile = track('fs.readFile(package.json)', () => fs.promises.readFile(`${__dirname}/../package.json`));
  await sleep(500);
  console.log(`      then fs.readFile: ${readFile.ended ? `answered in ${formatNs(tookNs(readFile))}` : 'still waiting after 500 ms'}`);
  const unblocksA = await releaseAll([...retried, readFile]);
  console.log(`      unblock(): all ${retried.length} attempts and the read settled: ${[...retried, readFile].every((op) => op.ended)} (${unblocksA} unblock() calls)`);

  console.log('   b) not calling again while a call is pending: callers share the pending call');
  let pending = null;
  const getSelectionOnce = () => {
    if (pending === null) pending = selection.getSelection().finally(() => { pending = null; });
    return pending;
  };
  const callers = [];
  for (let i = 0; i < 100; i++) callers.push(track(`caller ${i + 1}`, getSelectionOnce));
  await until(() => desktop.blocked() >= 1, 300);
  await sleep(50);
  const meanwhile = hostOperations().map(([label, start]) => track(label, start));
  await until(() => meanwhile.every((op) => op.ended), 1000);
  console.log(`      100 callers: reads held ${desktop.blocked()} of ${poolSize} workers; meanwhile, through the pool:`);
  report(meanwhile, '        ');
  const unblocksB = await releaseAll(callers);
  const outcomes = new Set(callers.map((op) => op.outcome));
  console.log(`      unblock() (${unblocksB} call): all 100 callers settled: ${callers.every((op) => op.ended)}, with one outcome: ${[...outcomes].join(' | ')}`);

  await sleep(20);
  const live = desktop.liveValues();
  const faults = desktop.faults();
  console.log('');
  console.log(`at the end: liveValues() ${live}, faults() ${JSON.stringify(faults)}, reads held ${desktop.blocked()}`);
  loopback.close();
  const ok = all && live === 0 && faults.length === 0 && fullAt === poolSize &&
    waiting.every((op) => op.ended) && free.every((op) => op.ended);
  if (!ok) {
    console.log('hang study: FAILED');
    process.exitCode = 1;
  }
}

study().catch((error) => {
  console.error(error);
  process.exit(1);
});
