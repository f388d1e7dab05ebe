'use strict';
// Workers that end with calls and watchers pending, beside the main
// thread's reads of a real application: every answer the main thread gets
// stays right, at once and afterwards.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { Worker } = require('node:worker_threads');
const { Session, skipReason, poll } = require('./session');

const reason = skipReason();

const WORKERS = 40;
const CALLS_EACH = 25;  // 1,000 in all
const WATCHERS = 5;

// Starts the calls (and a watcher), says so, and is ended with them pending.
const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
const selection = require(workerData.module);
if (workerData.watch) require(workerData.watch).watchSelection({ interval: 0 }).on('change', () => {});
for (let i = 0; i < workerData.calls; i++) selection.getSelection().catch(() => {});
parentPort.postMessage('started');
`;

describe('workers that end', { skip: reason || false }, () => {
  let session;
  let selection;

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    session.adopt();
    await session.startAccessibilityBus();
    selection = require('frontmost-selection');
  });

  after(async () => {
    if (session) await session.stop();
  });

  test(`${WORKERS} workers ending at once with ${WORKERS * CALLS_EACH} calls and ${WATCHERS} watchers pending: ` +
    'the main thread reads right throughout', async () => {
    const app = await session.startApp();
    try {
      await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
      await poll(async () => (await selection.getSelection().catch(() => ({}))).text === 'Hello', 'the application read');
      const expected = { text: 'Hello', editable: true, application: { pid: app.pid, name: app.executableName } };
      for (let round = 0; round < 3; round++) {
        const workers = Array.from({ length: WORKERS }, (_, i) => new Worker(WORKER, {
          eval: true,
          workerData: {
            module: require.resolve('frontmost-selection'),
            watch: i < WATCHERS ? require.resolve('frontmost-selection/watch') : null,
            calls: CALLS_EACH,
          },
        }));
        await Promise.all(workers.map((worker) => new Promise((resolve, reject) => {
          worker.once('message', resolve);
          worker.once('error', reject);
        })));
        // One read queued behind the workers' calls, then reads one after another.
        const queued = selection.getSelection();
        await Promise.all(workers.map((worker) => worker.terminate()));
        const reads = [];
        const until = Date.now() + 1000;
        while (Date.now() < until) reads.push(await selection.getSelection());
        reads.push(await queued);
        for (const [i, read] of reads.entries()) assert.deepStrictEqual(read, expected, `round ${round}, read ${i}`);
      }
    } finally {
      await app.quit();
    }
  });
});
