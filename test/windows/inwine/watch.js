'use strict';
// Run by Windows' node.exe under Wine (windows.test.js): the watcher over
// the WinEvent hooks, against the project's test window. Wine sends the
// focus's events but not those of a selection's change, which the safety
// poll then reads.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const path = require('node:path');

const load = require('node:module').createRequire(path.join(process.env.FRONTMOST_SELECTION_APP, 'app.js'));
const selection = load('frontmost-selection');
const { watchSelection } = load('frontmost-selection/watch');

/** The test window, driven by one command a line, answered by one line. */
function testWindow() {
  const child = spawn(process.env.FRONTMOST_SELECTION_TEST_APP, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buffer = '';
  child.stdout.on('data', (data) => {
    buffer += data;
    for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) waiting.shift()(buffer.slice(0, end).trim());
  });
  const next = () => new Promise((resolve) => waiting.push(resolve));
  return {
    child,
    ready: next(),
    command(line) {
      child.stdin.write(`${line}\n`);
      return next();
    },
  };
}

/**
 * The next 'change' whose selection has `text` (or, for an Error, whose
 * error has that message), within `timeoutMs`.
 */
function changeTo(watcher, text, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      watcher.off('change', listener);
      reject(new Error(`no change to ${text} within ${timeoutMs} ms`));
    }, timeoutMs);
    function listener({ selection, error }) {
      const seen = text instanceof Error ? error : selection;
      if (!seen || (text instanceof Error ? seen.message !== text.message : seen.text !== text)) return;
      clearTimeout(timer);
      watcher.off('change', listener);
      resolve(seen);
    }
    watcher.on('change', listener);
  });
}

describe('watching the test window', () => {
  let app;
  let pid;

  before(async () => {
    app = testWindow();
    pid = Number((await app.ready).split(' ')[1]);
    for (let i = 0; i < 200 && (await selection.getFrontProcessID()) !== pid; i++) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  });

  after(async () => {
    const exited = new Promise((resolve) => app.child.once('exit', resolve));
    app.child.stdin.end();
    await exited;
  });

  test('a focus change is heard from the system, with no safety poll', async () => {
    await app.command('select readonly 0 4');
    const watcher = watchSelection({ interval: 0 });
    assert.strictEqual(watcher.mode, 'events');
    const [first] = await Promise.all([changeTo(watcher, 'world')]);
    assert.deepStrictEqual(first.application, { pid, name: 'testapp.exe' });
    const heard = changeTo(watcher, 'Read');
    await app.command('focus readonly');
    assert.strictEqual((await heard).editable, false);
    watcher.close();
    assert.strictEqual(watcher.closed, true);
  });

  test('a selection changed without an event is read by the safety poll', async () => {
    await app.command('focus edit');
    await app.command('select edit 7 12');
    const watcher = watchSelection({ interval: 200 });
    await changeTo(watcher, 'world');
    const polled = changeTo(watcher, 'Hello');
    await app.command('select edit 0 5');
    assert.strictEqual((await polled).editable, true);
    watcher.close();
  });

  // The last of the file: the test window is left behind no window.
  test('another application in front, then none, is read whatever the system sends', async () => {
    await app.command('select edit 7 12');
    const watcher = watchSelection({ interval: 200 });
    await changeTo(watcher, 'world');
    const file = path.join(require('node:os').tmpdir(), 'watched-note.txt');
    require('node:fs').writeFileSync(file, '');
    const notepad = spawn('notepad.exe', [file], { stdio: 'ignore' });
    try {
      const inFront = await changeTo(watcher, '');
      assert.strictEqual(inFront.application.name, 'notepad.exe');
      // Notepad gone, nothing is in front: Wine activates no other window.
      const none = changeTo(watcher, new Error('no front process'));
      notepad.kill();
      assert.strictEqual((await none).code, 'ERR_NO_FRONT_PROCESS');
    } finally {
      watcher.close();
      notepad.kill();
    }
  });
});
