'use strict';
// A host environment that goes away with calls pending (a worker thread that
// exits or is terminated) ends them quietly: no crash, nothing settled into
// it, and every platform value the pending reads took is released. Each case
// runs in a child process, since a failure here aborts the whole process.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');

// Starts `rounds` workers one after another; each loads a scene whose reads
// take a while, starts `calls` of every function and then ends while they
// are pending. Once the pool has finished the reads, the desktop must be clean.
const CHILD = `
const { Worker } = require('node:worker_threads');
const desktop = require('frontmost-selection/desktop');
const [how, rounds, calls] = process.argv.slice(1);

const body = \`
  const { parentPort } = require('node:worker_threads');
  const d = require('frontmost-selection/desktop');
  d.load({ trusted: true, frontmost: 5, applications: [{ pid: 5, latencyMs: 20,
    executable: '/bin/editor',
    attributes: { AXFocusedUIElement: { AXSelectedText: 'x', AXRole: 'AXTextArea' } } }] });
  for (let i = 0; i < \${calls}; i++) {
    for (const [name, run] of Object.entries(d.selection)) {
      const promise = name === 'checkAccessibilityPermissions' ? run(false) : run();
      promise.then(() => parentPort.postMessage('settled'), () => parentPort.postMessage('settled'));
    }
  }
  \${how === 'exit' ? 'setTimeout(() => process.exit(0), 5);' : "parentPort.postMessage('started');"}\`;

(async () => {
  for (let round = 0; round < Number(rounds); round++) {
    const worker = new Worker(body, { eval: true });
    worker.on('message', (message) => {
      if (message === 'started') setTimeout(() => worker.terminate(), 5);
    });
    await new Promise((resolve) => worker.on('exit', resolve));
  }
  const start = Date.now();
  while (desktop.liveValues() !== 0 && Date.now() - start < 5000) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  process.stdout.write(JSON.stringify({ live: desktop.liveValues(), faults: desktop.faults() }));
})();
`;

test('a worker thread that ends with calls pending ends them quietly', async (t) => {
  for (const how of ['exit', 'terminate']) {
    await t.test(how, () => {
      const child = spawnSync(process.execPath, ['-e', CHILD, how, '5', '4'], {
        encoding: 'utf8',
        timeout: 60000,
      });
      assert.strictEqual(child.signal, null, `the host died: ${child.stderr}`);
      assert.strictEqual(child.status, 0, child.stderr);
      assert.deepStrictEqual(JSON.parse(child.stdout), { live: 0, faults: [] });
    });
  }
});

test('calls made while a worker thread is being terminated end quietly', () => {
  const child = spawnSync(process.execPath, ['-e', `
    const { Worker } = require('node:worker_threads');
    const desktop = require('frontmost-selection/desktop');
    desktop.load({ trusted: true, frontmost: 5, applications: [{ pid: 5, executable: '/bin/editor',
      attributes: { AXFocusedUIElement: { AXSelectedText: 'x', AXRole: 'AXTextArea' } } }] });
    const body = \`
      const { parentPort } = require('node:worker_threads');
      const { selection } = require('frontmost-selection/desktop');
      const call = () => { selection.getSelection().catch(() => {}); selection.getFrontProcessID(); setImmediate(call); };
      call();
      parentPort.postMessage('calling');\`;
    (async () => {
      for (let round = 0; round < 20; round++) {
        const worker = new Worker(body, { eval: true });
        worker.on('message', () => setTimeout(() => worker.terminate(), 2));
        await new Promise((resolve) => worker.on('exit', resolve));
      }
      const start = Date.now();
      while (desktop.liveValues() !== 0 && Date.now() - start < 5000) {
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      process.stdout.write(JSON.stringify({ live: desktop.liveValues(), faults: desktop.faults() }));
    })();`], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(child.signal, null, `the host died: ${child.stderr}`);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.deepStrictEqual(JSON.parse(child.stdout), { live: 0, faults: [] });
});

test('each entry loads in one worker after another, and in several at once, with none loaded on the main thread', () => {
  const child = spawnSync(process.execPath, ['-e', `
    const { Worker } = require('node:worker_threads');
    const body = \`
      const { parentPort } = require('node:worker_threads');
      const loaded = [require('frontmost-selection'), require('frontmost-selection/desktop').selection];
      const { watchSelection } = require('frontmost-selection/watch');
      watchSelection({ desktop: loaded[1] }).close();
      Promise.all(loaded.map((selection) => selection.getFrontProcessID()))
        .then((pids) => parentPort.postMessage(pids.every((pid) => typeof pid === 'number')));\`;
    const answers = [];
    function run() {
      const worker = new Worker(body, { eval: true });
      worker.on('message', (answered) => answers.push(answered));
      worker.on('error', (error) => answers.push(error.message));
      return new Promise((resolve) => worker.on('exit', resolve));
    }
    (async () => {
      for (let round = 0; round < 4; round++) await run();
      await Promise.all([run(), run(), run()]);
      process.stdout.write(JSON.stringify(answers));
    })();`], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(child.signal, null, `the host died: ${child.stderr}`);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.deepStrictEqual(JSON.parse(child.stdout), Array(7).fill(true));
});
