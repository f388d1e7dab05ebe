'use strict';
// Run by Windows' node.exe under Wine (windows.test.js): the nine functions
// against the project's test window (testapp.cc) and Wine's notepad, the
// handles of 200 calls, a hung application, and the simulated desktop beside
// the real one.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The package as an application in FRONTMOST_SELECTION_APP has it.
const load = require('node:module').createRequire(path.join(process.env.FRONTMOST_SELECTION_APP, 'app.js'));
const selection = load('frontmost-selection');

/** A Windows program driven by one command a line, answered by one line. */
class Driven {
  constructor(exe, args = []) {
    this.child = spawn(exe, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = [];
    this.waiting = [];
    let buffer = '';
    this.child.stdout.on('data', (data) => {
      buffer += data;
      for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) {
        const line = buffer.slice(0, end).trim();
        if (this.waiting.length > 0) this.waiting.shift()(line);
        else this.lines.push(line);
      }
    });
  }

  next() {
    return this.lines.length > 0 ? Promise.resolve(this.lines.shift()) : new Promise((resolve) => this.waiting.push(resolve));
  }

  async command(line) {
    this.child.stdin.write(`${line}\n`);
    const answer = await this.next();
    assert.ok(!answer.startsWith('error'), `${line}: ${answer}`);
    return answer;
  }

  async stop() {
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await exited;
  }
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('resolved');
}

async function until(what, check, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('the test window in front', () => {
  let app;
  let pid;

  before(async () => {
    app = new Driven(process.env.FRONTMOST_SELECTION_TEST_APP);
    pid = Number((await app.next()).split(' ')[1]);
    await until('the test window in front', async () => (await selection.getFrontProcessID()) === pid);
  });

  after(() => app.stop());

  test('the front application: its pid, executable file name and position', async () => {
    assert.strictEqual(await selection.getFrontProcessID(), pid);
    assert.strictEqual(await selection.getFrontApplicationName(), 'testapp.exe');
    assert.strictEqual(await selection.getFrontApplicationPosition(), '1,1');
  });

  test('the answers without a Windows counterpart', async () => {
    assert.strictEqual(await selection.checkAccessibilityPermissions(false), true);
    assert.strictEqual(await selection.checkAccessibilityPermissions(true), true);
    assert.strictEqual(await selection.checkInputMonitoringPermissions(), 'authorized');
    assert.strictEqual(await selection.askForInputMonitoringAccess(), 'authorized');
    assert.strictEqual(await selection.hasTextSelected(), '0');
    assert.strictEqual(await selection.getFrontApplicationCursorType(), 'arrow');
    assert.throws(() => selection.checkAccessibilityPermissions(), { name: 'TypeError', message: 'expected 1 arguments' });
  });

  // Each control focused, with its selection (RichEdit counts a line break as
  // one position, its text holds "\r\n").
  const CASES = [
    { control: 'edit', select: [7, 12], text: 'world', editable: true },
    { control: 'edit', select: [3, 3], text: '', editable: true },
    { control: 'edit', select: [12, 7], text: 'world', editable: true },
    { control: 'readonly', select: [0, 4], text: 'Read', editable: false },
    { control: 'richedit', select: [6, 17], text: 'line\r\nsecond', editable: true },
    { control: 'richedit', select: [0, -1], text: 'first line\r\nsecond line\r\nthird line', editable: true },
    { control: 'richedit', select: [11, 28], text: 'second line\r\nthird', editable: true },
  ];
  for (const { control, select, text, editable } of CASES) {
    test(`${control} with ${select.join('..')} selected: ${JSON.stringify(text)}`, async () => {
      await app.command(`focus ${control}`);
      await app.command(`select ${control} ${select[0]} ${select[1]}`);
      const answer = await selection.getSelection();
      assert.deepStrictEqual(answer, { text, editable, application: { pid, name: 'testapp.exe' } });
      assert.deepStrictEqual(Object.keys(answer), ['text', 'editable', 'application']);
    });
  }

  // Where the selection is: inside its control's window, on screen.
  for (const [control, from, to] of [['edit', 7, 12], ['edit', 0, 5], ['richedit', 11, 28], ['readonly', 0, 4]]) {
    test(`readSelection() of ${control} ${from}..${to}: bounds inside the control's window`, async () => {
      await app.command(`focus ${control}`);
      await app.command(`select ${control} ${from} ${to}`);
      const [left, top, right, bottom] = (await app.command(`rect ${control}`)).split(' ').map(Number);
      const { readSelection } = load('frontmost-selection/read');
      const { bounds, source } = await readSelection({ timeout: 2000 });
      assert.strictEqual(source, 'accessibility');
      assert.ok(bounds, 'bounds given');
      const inside = bounds.x >= left && bounds.y >= top && bounds.x + bounds.width <= right &&
        bounds.y + bounds.height <= bottom && bounds.width > 0 && bounds.height > 0;
      assert.ok(inside, `${JSON.stringify(bounds)} inside ${[left, top, right, bottom]}`);
      assert.strictEqual((await readSelection({ bounds: false })).bounds, null);
    });
  }

  // Around the selection: the text before and after it (cut at the control's
  // ends), the caret at its end, and the front window's title and frame.
  test('readSelection() with context, caret and window: the EDIT and the RichEdit', async () => {
    const { readSelection } = load('frontmost-selection/read');
    const options = { bounds: false, context: { before: 10, after: 8 }, caret: true, window: true };
    const cases = [
      { control: 'edit', select: [7, 12], text: 'world', context: { before: 'Hello, ', after: '' }, offset: 12 },
      { control: 'edit', select: [0, 5], text: 'Hello', context: { before: '', after: ', world' }, offset: 5 },
      { control: 'richedit', select: [6, 10], text: 'line', context: { before: 'first ', after: '\r\nsecond' }, offset: 10 },
      { control: 'richedit', select: [11, 17], text: 'second', context: { before: 'rst line\r\n', after: ' line\r\nt' }, offset: 18 },
    ];
    for (const { control, select, text, context, offset } of cases) {
      await app.command(`focus ${control}`);
      await app.command(`select ${control} ${select[0]} ${select[1]}`);
      const reading = await readSelection(options);
      assert.strictEqual(reading.text, text, control);
      assert.deepStrictEqual(reading.context, context, `${control} ${select}`);
      assert.strictEqual(reading.caret.offset, offset, `${control} ${select}`);
      assert.strictEqual(reading.window.title, 'Test window');
      assert.ok(reading.window.bounds.width > 0 && reading.window.bounds.height > 0, JSON.stringify(reading.window));
    }
    // A caret moved right: its line moves right, inside the control.
    await app.command('focus edit');
    const [left, top, right, bottom] = (await app.command('rect edit')).split(' ').map(Number);
    const xs = [];
    for (const at of [2, 5, 9]) {
      await app.command(`select edit ${at} ${at}`);
      const { text, caret } = await readSelection(options);
      assert.strictEqual(text, '');
      assert.strictEqual(caret.offset, at);
      const { x, y, width, height } = caret.bounds;
      assert.ok(x >= left && x <= right && y >= top && y + height <= bottom && width === 0 && height > 0, JSON.stringify(caret.bounds));
      xs.push(x);
    }
    assert.ok(xs[0] < xs[1] && xs[1] < xs[2], `caret x moves right: ${xs}`);
    // A password field: nothing, its context least of all.
    await app.command('focus password');
    await app.command('select password 0 6');
    await rejection(readSelection(options));
  });

  // The copy fallback: Ctrl+C where nothing can be read, the clipboard put
  // back format by format, byte for byte, marked to stay out of history.
  const MARKERS = ['CanIncludeInClipboardHistory', 'CanUploadToCloudClipboard', 'ExcludeClipboardContentFromMonitorProcessing'];
  const unmarked = (dump) => dump.split(' ').filter((entry) => !MARKERS.some((marker) => entry.startsWith(`${marker}=`))).join(' ');
  test("readSelection({ copy: 'keys' }): the copier's copy, and the clipboard as it was", async () => {
    const { readSelection } = load('frontmost-selection/read');
    await app.command('setclip');
    const before = await app.command('clip');
    assert.match(before, /HTML_Format=/);
    await app.command('focus copier');
    const reading = await readSelection({ copy: 'keys', timeout: 3000 });
    assert.deepStrictEqual([reading.text, reading.source, reading.bounds], ['copied by the copier', 'copy', null]);
    const after = await app.command('clip');
    assert.strictEqual(unmarked(after), before);
    assert.match(after, /CanIncludeInClipboardHistory=00000000/);
    assert.match(after, /CanUploadToCloudClipboard=00000000/);
    // Without copy, and in a password field, nothing is sent and the clipboard is untouched.
    await rejection(readSelection({ timeout: 1000 }));
    await app.command('focus password');
    await app.command('setclip');
    const held = await app.command('clip');
    const error = await rejection(readSelection({ copy: 'keys', timeout: 1000 }));
    assert.strictEqual(error.code, 'ERR_NO_VALID_SELECTION');
    assert.strictEqual(await app.command('clip'), held);
  });

  test('replaceSelection pastes where no message writes, and puts every clipboard format back byte for byte', async () => {
    const { replaceSelection } = load('frontmost-selection/write');
    await app.command('setclip');
    const before = await app.command('clip');
    await app.command('focus copier');
    const refused = await rejection(replaceSelection('pasted text'));
    assert.strictEqual(refused.code, 'ERR_NOT_EDITABLE');
    assert.match(refused.message, /paste: true/);
    assert.strictEqual(await app.command('clip'), before, 'no paste: the clipboard untouched');
    const written = await replaceSelection('Pasted 👋\nline', { paste: true });
    assert.deepStrictEqual(written, { application: { pid, name: 'testapp.exe' }, method: 'paste', verified: false });
    const hex = (await app.command('pasted')).slice('text '.length);
    assert.strictEqual(String.fromCharCode(...(hex.match(/.{4}/g) || []).map((unit) => parseInt(unit, 16))), 'Pasted 👋\nline');
    const after = await app.command('clip');
    assert.strictEqual(unmarked(after), before);
    assert.match(after, /CanIncludeInClipboardHistory=00000000/);
  });

  // An EDIT of the application's own class: no message writes it, so it is
  // pasted into, then read back as the read reads an EDIT.
  test('replaceSelection pastes into an EDIT of another class and reads it back in place', async () => {
    const { replaceSelection } = load('frontmost-selection/write');
    const textOf = async (control) => {
      const hex = (await app.command(`text ${control}`)).slice('text '.length);
      return String.fromCharCode(...(hex.match(/.{4}/g) || []).map((unit) => parseInt(unit, 16)));
    };
    const CASES = [
      { select: [7, 12], text: 'Wörld 👋', after: 'Hello, Wörld 👋' },
      { select: [0, 0], text: '¡', after: '¡Hello, Wörld 👋' },
      // The text is the selection: the paste changes nothing to see, and is still given its while.
      { select: [1, 6], text: 'Hello', after: '¡Hello, Wörld 👋' },
    ];
    await app.command('setclip');
    const before = await app.command('clip');
    await app.command('focus ownedit');
    assert.strictEqual((await rejection(replaceSelection('x'))).code, 'ERR_NOT_EDITABLE', 'no paste: refused');
    for (const { select, text, after } of CASES) {
      await app.command(`select ownedit ${select[0]} ${select[1]}`);
      const written = await replaceSelection(text, { paste: true });
      assert.deepStrictEqual(written, { application: { pid, name: 'testapp.exe' }, method: 'paste', verified: true }, text);
      assert.strictEqual(await textOf('ownedit'), after, text);
      assert.strictEqual(unmarked(await app.command('clip')), before, `${text}: the clipboard put back byte for byte`);
    }
  });

  for (const control of ['password', 'masked', 'button']) {
    test(`${control}: no valid selection, and a password is never read`, async () => {
      await app.command(`focus ${control}`);
      if (control !== 'button') await app.command(`select ${control} 0 -1`);
      const error = await rejection(selection.getSelection());
      assert.strictEqual(error.message, `no valid selection, pid:${pid}`);
      assert.strictEqual(error.code, 'ERR_NO_VALID_SELECTION');
      assert.strictEqual(error.pid, pid);
    });
  }

  // A control read before is masked with EM_SETPASSWORDCHAR later: an EDIT
  // whose password character was asked once (its style tells of the mask
  // from then on) and a RichEdit (asked on every read) are read no more
  // until the mask is taken off.
  for (const control of ['edit', 'richedit']) {
    test(`${control} masked after it was read: no longer read, until unmasked`, async () => {
      await app.command(`focus ${control}`);
      await app.command(`select ${control} 0 5`);
      const read = async () => (await selection.getSelection()).text;
      const text = await read();
      assert.strictEqual(await read(), text);
      await app.command(`mask ${control} 42`);
      try {
        const error = await rejection(selection.getSelection());
        assert.strictEqual(error.message, `no valid selection, pid:${pid}`);
      } finally {
        await app.command(`mask ${control} 0`);
      }
      assert.strictEqual(await read(), text);
    });
  }

  // The write: EM_REPLACESEL into EDIT and RichEdit, read back, and undone
  // by the control's own Undo; a read-only and a password EDIT refused and
  // left as they were.
  test('replaceSelection writes into EDIT and RichEdit, which Undo gives back', async () => {
    const { replaceSelection } = load('frontmost-selection/write');
    const textOf = async (control) => {
      const hex = (await app.command(`text ${control}`)).slice('text '.length);
      return String.fromCharCode(...(hex.match(/.{4}/g) || []).map((unit) => parseInt(unit, 16)));
    };
    const CASES = [
      { control: 'edit', select: [7, 12], text: 'Wörld 👋', after: 'Hello, Wörld 👋' },
      { control: 'edit', select: [5, 5], text: '!', after: 'Hello!, world' },
      { control: 'richedit', select: [6, 17], text: 'LINE\nSECOND', after: 'first LINE\r\nSECOND line\r\nthird line' },
    ];
    for (const { control, select, text, after } of CASES) {
      const before = await textOf(control);
      await app.command(`focus ${control}`);
      await app.command(`select ${control} ${select[0]} ${select[1]}`);
      assert.deepStrictEqual(await replaceSelection(text), {
        application: { pid, name: 'testapp.exe' }, method: 'message', verified: true,
      }, control);
      assert.strictEqual(await textOf(control), after, control);
      await app.command(`undo ${control}`);
      assert.strictEqual(await textOf(control), before, `${control}: undone`);
    }
    for (const [control, code] of [['readonly', 'ERR_NOT_EDITABLE'], ['password', 'ERR_PASSWORD_FIELD'], ['masked', 'ERR_PASSWORD_FIELD']]) {
      const before = await textOf(control);
      await app.command(`focus ${control}`);
      await app.command(`select ${control} 0 -1`);
      const error = await rejection(replaceSelection('x', { paste: true }));
      assert.strictEqual(error.code, code, control);
      assert.strictEqual(error.pid, pid, control);
      assert.strictEqual(await textOf(control), before, `${control}: unchanged`);
    }
  });

  test('200 calls of each function leave no handle behind', async () => {
    await app.command('focus richedit');
    await app.command('select richedit 6 17');
    const all = () => Promise.all([selection.getSelection(), selection.getFrontProcessID(), selection.getFrontApplicationName(),
      selection.getFrontApplicationPosition(), selection.checkAccessibilityPermissions(false)]);
    await all();  // the pool's threads started
    const before = Number(await app.command(`handles ${process.pid}`));
    for (let i = 0; i < 200; i++) await all();
    const afterCalls = Number(await app.command(`handles ${process.pid}`));
    assert.ok(before > 0, 'handles are counted');
    assert.ok(afterCalls - before < 10, `handles: ${before} before, ${afterCalls} after`);
  });

  test('a hung application answers no valid selection within the call\'s bound', async () => {
    await app.command('focus edit');
    await app.command('hang 4000');
    const started = Date.now();
    const error = await rejection(selection.getSelection());
    const took = Date.now() - started;
    assert.strictEqual(error.message, `no valid selection, pid:${pid}`);
    assert.ok(took < 2000, `${took} ms`);
    await app.command('front');  // answered once the window's thread is back
  });
});

describe('Wine\'s notepad in front', () => {
  let notepad;
  let app;

  before(async () => {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'notepad-')), 'note.txt');
    fs.writeFileSync(file, 'Notes of the day');
    notepad = spawn('notepad.exe', [file], { stdio: 'ignore' });
    await until('notepad in front', async () => (await selection.getFrontApplicationName()) === 'notepad.exe');
    app = new Driven(process.env.FRONTMOST_SELECTION_TEST_APP, ['--background']);
    await app.next();
  });

  after(async () => {
    await app.stop();
    notepad.kill();
  });

  test('its selection, editable, from notepad.exe', async () => {
    await until('notepad in front', async () => (await selection.getFrontApplicationName()) === 'notepad.exe');
    await app.command('notepad 6 9');
    assert.deepStrictEqual(await selection.getSelection(),
      { text: 'of ', editable: true, application: { pid: notepad.pid, name: 'notepad.exe' } });
  });
});

describe('the simulated desktop beside the Windows backend', () => {
  test('frontmost-selection/desktop answers from its scene', async () => {
    const desktop = load('frontmost-selection/desktop');
    desktop.load({
      trusted: true,
      frontmost: 42,
      applications: [{
        pid: 42,
        executable: '/opt/editor/Editor',
        attributes: { AXFocusedUIElement: { id: 'doc', AXRole: 'AXTextField', AXSelectedText: 'scripted' } },
      }],
    });
    assert.deepStrictEqual(await desktop.selection.getSelection(),
      { text: 'scripted', editable: true, application: { pid: 42, name: 'Editor' } });
    assert.ok(desktop.calls().some((call) => call.attribute === 'AXSelectedText'));
    assert.strictEqual(desktop.liveValues(), 0);
    assert.deepStrictEqual(desktop.faults(), []);
  });
});
