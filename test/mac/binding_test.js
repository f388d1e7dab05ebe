// The binding layer over the macOS layer, in Node.js: the calls that read the
// front application turn the idle main run loop once before they are queued,
// and nothing else turns it, on a worker thread or inside a running loop; and
// the watch module's subscription over the layer's observers.
// The desktop (addon.mm) brings the next application to the front at each
// turn, starting from 501 (App501); SELECTION_OVER_STAND_INS names the module.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const os = require('node:os');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const modulePath = process.env.SELECTION_OVER_STAND_INS;
const watchPath = process.env.WATCH_OVER_STAND_INS;

// Loaded with its symbols global, as the frameworks' are on a Mac, so that
// the layer finds the stand-in IOKit calls.
function load() {
  const module = { exports: {} };
  process.dlopen(module, modulePath, os.constants.dlopen.RTLD_NOW | os.constants.dlopen.RTLD_GLOBAL);
  return module.exports;
}

test('on the main thread, exactly the four front-application calls turn the loop first', async () => {
  const selection = load();
  const first = await selection.getFrontProcessID();
  await selection.hasTextSelected();
  await selection.getFrontApplicationCursorType();
  await selection.checkAccessibilityPermissions(false);
  await selection.checkInputMonitoringPermissions();
  await selection.askForInputMonitoringAccess();
  assert.strictEqual(await selection.getFrontProcessID(), first + 1);
  assert.strictEqual(await selection.getFrontApplicationName(), `App${first + 2}`);
  assert.strictEqual(await selection.getFrontApplicationPosition(), '1,1');
  await assert.rejects(selection.getSelection(), { code: 'ERR_NO_VALID_SELECTION', pid: first + 4 });
  assert.strictEqual(await selection.getFrontProcessID(), first + 5);
});

test('on a worker thread nothing turns the loop', async () => {
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const os = require('node:os');
     const module = { exports: {} };
     process.dlopen(module, workerData, os.constants.dlopen.RTLD_NOW | os.constants.dlopen.RTLD_GLOBAL);
     const selection = module.exports;
     (async () => {
       const pids = [await selection.getFrontProcessID(), await selection.getFrontProcessID()];
       const name = await selection.getFrontApplicationName();
       parentPort.postMessage({ pids, name });
     })();`,
    { eval: true, workerData: modulePath },
  );
  const [answer] = await Promise.all([
    new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject)),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  const [pid] = answer.pids;
  assert.deepStrictEqual(answer, { pids: [pid, pid], name: `App${pid}` });
  assert.strictEqual(await load().getFrontProcessID(), pid + 1);
});

test('inside a running main loop nothing turns it', () => {
  const script = `
    const os = require('node:os');
    const module = { exports: {} };
    process.dlopen(module, process.argv[1], os.constants.dlopen.RTLD_NOW | os.constants.dlopen.RTLD_GLOBAL);
    (async () => {
      const { getFrontProcessID, getSelection } = module.exports;
      const pids = [await getFrontProcessID(), await getFrontProcessID()];
      await getSelection().catch(() => {});
      pids.push(await getFrontProcessID());
      console.log(JSON.stringify(pids));
    })();`;
  const child = spawnSync(process.execPath, ['-e', script, modulePath], {
    env: { ...process.env, STAND_IN_MAIN_RUN_LOOP_RUNNING: '1' },
    encoding: 'utf8',
    timeout: 30000,
  });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.deepStrictEqual(JSON.parse(child.stdout), [501, 501, 501]);
});

// In a process of its own, which exits only once the subscription has let go
// of the host's loop and the module's thread has ended.
test('a subscription hears its observer start on the module\'s thread, and close() ends it', () => {
  const script = `
    const os = require('node:os');
    const [modulePath, watchPath] = process.argv.slice(1);
    const flags = os.constants.dlopen.RTLD_NOW | os.constants.dlopen.RTLD_GLOBAL;
    const selection = { exports: {} };
    process.dlopen(selection, modulePath, flags);
    const watch = { exports: {} };
    process.dlopen(watch, watchPath, flags);
    const { mode, subscribe, follow, close } = watch.exports;
    let calls = 0;
    const subscription = subscribe(modulePath, () => {
      calls++;
      close(subscription);
      close(subscription);
      console.log(JSON.stringify({ mode: mode(modulePath), calls }));
    });
    follow(subscription, 501);`;
  const child = spawnSync(process.execPath, ['-e', script, modulePath, watchPath], { encoding: 'utf8', timeout: 30000 });
  assert.strictEqual(child.signal, null, child.stderr);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.deepStrictEqual(JSON.parse(child.stdout), { mode: 'events', calls: 1 });
});
