'use strict';
// The module on real Debian applications under a window manager (openbox),
// each window activated with xdotool as a user would click it: line edits of
// GTK 4, Qt 6 and Qt 5 (which AT-SPI does not see), mousepad, xterm (read
// through X's PRIMARY selection), and a web page in Firefox ESR and in
// Chromium, each browser started once; where AT-SPI reads the selection,
// readSelection also tells where it is on the screen.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Session, skipReason, poll, nextChange, onPath, gtkPython, readsRightThroughWindowFlood } = require('./session');

const PAGE = path.join(__dirname, 'fixtures', 'page.html');

function appsSkipReason() {
  const missing = ['openbox', 'xdotool', 'xwininfo', 'xterm', 'mousepad', 'firefox-esr', 'chromium'].filter((command) => !onPath(command));
  const modules = {
    'GTK 4 for Python 3 (gir1.2-gtk-4.0)': "import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk",
    'PyQt6 (python3-pyqt6)': 'import PyQt6.QtWidgets',
    'PyQt5 (python3-pyqt5)': 'import PyQt5.QtWidgets',
  };
  for (const [name, code] of Object.entries(modules)) {
    if (spawnSync(gtkPython(), ['-c', code], { stdio: 'ignore' }).status !== 0) missing.push(name);
  }
  const reason = missing.length > 0 ? `missing: ${missing.join(', ')}` : null;
  if (reason && process.env.FRONTMOST_SELECTION_E2E === 'require') {
    throw new Error(`the end-to-end tests on real applications must run, but cannot: ${reason}`);
  }
  return reason;
}

const reason = skipReason() || appsSkipReason();

// Characters [start, end) of `text` around its first `selected`, as toolkits count them.
function around(text, selected) {
  const at = text.indexOf(selected);
  assert.ok(at >= 0, `"${selected}" is part of "${text}"`);
  const start = [...text.slice(0, at)].length;
  return [start, start + [...selected].length];
}

describe('real applications under a window manager', { skip: reason || false }, () => {
  let session;
  let selection;
  let readSelection;

  before(async () => {
    session = new Session();
    await session.startDesktop();
    selection = require('frontmost-selection');
    ({ readSelection } = require('frontmost-selection/read'));
  });

  after(async () => {
    if (session) await session.stop();
  });

  // Where readSelection says the selection `text` is, once it reads that text.
  async function boundsOf(text) {
    const reading = await poll(async () => {
      const read = await readSelection().catch(() => null);
      return read && read.text === text ? read : null;
    }, `readSelection of ${JSON.stringify(text)}`);
    return reading.bounds;
  }

  function assertInside(bounds, window, what) {
    assert.ok(bounds && bounds.width >= 0 && bounds.height > 0, `${what}: ${JSON.stringify(bounds)}`);
    assert.ok(bounds.x >= window.x && bounds.y >= window.y && bounds.x + bounds.width <= window.x + window.width &&
      bounds.y + bounds.height <= window.y + window.height, `${what}: ${JSON.stringify(bounds)} inside ${JSON.stringify(window)}`);
  }

  async function inFront(pid) {
    await poll(async () => (await selection.getFrontProcessID()) === pid, `pid ${pid} in front`);
  }

  // Waits until getSelection() answers `expected` (the application may take
  // a moment to tell the new selection), then checks it once more.
  async function reads(expected) {
    let last;
    try {
      await poll(async () => {
        last = await selection.getSelection();
        return JSON.stringify(last) === JSON.stringify(expected);
      }, `the selection ${JSON.stringify(expected.text)}`, 10000);
    } catch (error) {
      assert.deepStrictEqual(last, expected, error.message);
    }
    assert.deepStrictEqual(await selection.getSelection(), expected);
  }

  test('line edits of GTK 4 and Qt 6', async (t) => {
    // GTK 4 has no screen coordinates to give: where its selection is goes unsaid.
    const cases = [
      { toolkit: 'gtk4', text: 'Grüße aus GTK 4 🌍', selected: 'aus GTK 4 🌍', placed: false },
      { toolkit: 'qt6', text: 'Grüße aus Qt 6 🌍', selected: 'Grüße aus', placed: true },
    ];
    for (const { toolkit, text, selected, placed } of cases) {
      await t.test(toolkit, async () => {
        const app = await session.startToolkitApp(toolkit, text, ...around(text, selected));
        try {
          const window = session.windowGeometry(await session.activate(['--pid', String(app.pid)]));
          await inFront(app.pid);
          await reads({ text: selected, editable: true, application: { pid: app.pid, name: app.executableName } });
          // Where the selection is, and its last character's place, further right.
          const bounds = await boundsOf(selected);
          if (!placed) {
            assert.strictEqual(bounds, null);
            return;
          }
          assertInside(bounds, window, selected);
          // Around it: the rest of the line, an emoji at its end; the caret at the selection's end.
          const { readSelection } = require('frontmost-selection/read');
          const read = await readSelection({ context: { before: 20, after: 20 }, caret: true, window: true });
          assert.deepStrictEqual(read.context, { before: '', after: ' Qt 6 🌍' });
          assert.strictEqual(read.caret.offset, [...selected].length);
          assertInside(read.caret.bounds, window, 'the caret');
          assert.ok(read.window && read.window.bounds, JSON.stringify(read.window));
          session.xdotool(['key', 'End', 'shift+Left']);
          const last = await boundsOf('🌍');
          assertInside(last, window, 'its last character');
          assert.ok(last.x > bounds.x, `${JSON.stringify(last)} right of ${JSON.stringify(bounds)}`);
        } finally {
          await app.quit();
        }
      });
    }
  });

  test('Qt 5, which AT-SPI does not see: its process from the window manager, its selection from X', async () => {
    const text = 'Qt 5 line edit';
    // Qt 5 was seen to join the accessibility bus only at times: without a
    // session bus it never can.
    const app = await session.startToolkitApp('qt5', text, 0, 0, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(session.dir, 'none')}` });
    try {
      await session.activate(['--pid', String(app.pid)]);
      await inFront(app.pid);
      assert.strictEqual(await selection.getFrontApplicationName(), app.executableName);
      assert.strictEqual(await selection.getFrontApplicationPosition(), '1,1');
      // Selecting with the keyboard makes it the owner of X's PRIMARY selection.
      session.xdotool(['key', 'End', 'shift+ctrl+Left']);
      await reads({ text: 'edit', editable: false, application: { pid: app.pid, name: app.executableName } });
    } finally {
      await app.quit();
    }
  });

  test('an application without an X window that says it became active does not take the front from X\'s active window', async () => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 7, end: 12 });
    await session.activate(['--pid', String(app.pid)]);
    await inFront(app.pid);
    // It announces its active window and focused text as it starts.
    const fake = await session.startFakeApp({ focused: true });
    try {
      const expected = { text: 'world', editable: true, application: { pid: app.pid, name: app.executableName } };
      for (let i = 0; i < 10; i++) {
        assert.strictEqual(await selection.getFrontProcessID(), app.pid, `call ${i}`);
        assert.deepStrictEqual(await selection.getSelection(), expected, `call ${i}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    } finally {
      await fake.quit();
      await app.quit();
    }
  });

  test('window activations and deactivations flooded by another application: every read is right', async () => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 7, end: 12 });
    await session.activate(['--pid', String(app.pid)]);
    await inFront(app.pid);
    try {
      await readsRightThroughWindowFlood(session, selection, app);
    } finally {
      await app.quit();
    }
  });

  test('mousepad, all of a file selected', async () => {
    const file = path.join(session.dir, 'notes.txt');
    fs.writeFileSync(file, 'first line\nzweite Zeile ✓');
    const mousepad = session.start('mousepad', ['--disable-server', file], { stdio: 'ignore', env: { ...session.env, HOME: session.dir } });
    await session.activate(['--pid', String(mousepad.pid)]);
    await inFront(mousepad.pid);
    session.xdotool(['key', 'ctrl+a']);
    await reads({ text: 'first line\nzweite Zeile ✓', editable: true, application: { pid: mousepad.pid, name: 'mousepad' } });
    await session.end(mousepad);
  });

  test('xterm, which AT-SPI does not see: a line selected with the mouse is its PRIMARY selection', async () => {
    const xterm = session.start('xterm', ['-geometry', '80x10+0+0', '-e', 'sh', '-c', 'echo hello from xterm; exec sleep 600'],
      { stdio: 'ignore', env: session.env });
    const window = await session.activate(['--pid', String(xterm.pid)]);
    await inFront(xterm.pid);
    assert.strictEqual(await selection.getFrontApplicationName(), 'xterm');
    // Nothing selected in xterm yet: PRIMARY, if anyone owns it, is another's.
    await assert.rejects(selection.getSelection(), { message: `no valid selection, pid:${xterm.pid}` });
    // A triple click selects the line, its end included.
    session.xdotool(['mousemove', '--window', window, '40', '8', 'click', '--repeat', '3', '--delay', '80', '1']);
    await reads({ text: 'hello from xterm\n', editable: false, application: { pid: xterm.pid, name: 'xterm' } });
    await session.end(xterm);
  });

  test('the watcher, its safety poll off, hears xterm from the X server: a new selection, another xterm in front', async () => {
    const { watchSelection } = require('frontmost-selection/watch');
    // An xterm showing `lines`, one to a line.
    const startXterm = (lines, geometry) => session.start('xterm',
      ['-geometry', geometry, '-e', 'sh', '-c', 'printf "%s\\n" "$@"; exec sleep 600', 'sh', ...lines],
      { stdio: 'ignore', env: session.env });
    const first = startXterm(['first line', 'second line'], '80x10+0+0');
    let second;
    let watcher;
    try {
      const window = await session.activate(['--pid', String(first.pid)]);
      await inFront(first.pid);
      watcher = watchSelection({ interval: 0 });
      await nextChange(watcher, () => true);
      const selected = (text) => ({ selection: current }) => current !== null && current.text === text;
      // Each triple click selects one line (xterm's default font is 13 pixels high).
      for (const [y, text] of [['8', 'first line\n'], ['21', 'second line\n']]) {
        const change = nextChange(watcher, selected(text));
        // Clicks within xterm's multi-click time (250 ms) of the last would
        // continue its triple click rather than start another.
        await new Promise((resolve) => setTimeout(resolve, 300));
        session.xdotool(['mousemove', '--window', window, '40', y, 'click', '--repeat', '3', '--delay', '80', '1']);
        assert.deepStrictEqual((await change).selection, { text, editable: false, application: { pid: first.pid, name: 'xterm' } });
      }
      // PRIMARY stays the first one's: the other has no selection.
      second = startXterm(['other xterm'], '80x10+0+200');
      let change = nextChange(watcher, ({ error }) => error !== null && error.pid === second.pid);
      await session.activate(['--pid', String(second.pid)]);
      assert.strictEqual((await change).error.message, `no valid selection, pid:${second.pid}`);
      change = nextChange(watcher, selected('second line\n'));
      await session.activate(['--pid', String(first.pid)]);
      assert.strictEqual((await change).selection.application.pid, first.pid, 'back in front');
    } finally {
      if (watcher) watcher.close();
      if (second) await session.end(second);
      await session.end(first);
    }
  });

  // What each key of the page selects, and what getSelection() reads then.
  const PAGE_SELECTIONS = [
    { name: 'a paragraph', key: 'p', text: 'Second paragraph here.', editable: false },
    { name: 'two paragraphs, over a link', key: 'a', text: 'paragraph with a link inside.\nSecond', editable: false },
    { name: 'a textarea', key: 't', text: 'text', editable: true },
    { name: 'a U+FFFC in a textarea, which stands for no object', key: 'o', text: 'a\uFFFCb', editable: true },
    { name: 'two paragraphs of a contenteditable', key: 'e', text: 'Edit one\nEdit two', editable: true },
    // An image has no text; the list items' bullets are the browsers' own.
    { name: 'a heading, a paragraph with an image, a list', key: 'w',
      text: 'A heading\nBefore  after bold end.\n• one\n• two', editable: false },
    // What was read at that place before is another object's now.
    { name: 'a paragraph read before, replaced by another', key: 'r', text: 'A new second paragraph.', editable: false },
  ];

  // `unplaced`: the selections whose place the browser does not give (Firefox
  // gives none for the one character that stands for a whole paragraph).
  const BROWSERS = [
    { name: 'Firefox ESR', executable: 'firefox-esr', unplaced: ['a paragraph'] },
    { name: 'Chromium', executable: 'chromium', unplaced: [] },
  ];

  for (const browser of BROWSERS) {
    test(`a web page in ${browser.name}`, async (t) => {
      const child = session.startBrowser(browser.executable, `file://${PAGE}`);
      try {
        // Its window is named after the page once the page is loaded.
        const window = session.windowGeometry(
          await session.activate(['--all', '--pid', String(child.pid), '--name', 'Selection test page']));
        await inFront(child.pid);
        const places = [];
        for (const { name, key, text, editable } of PAGE_SELECTIONS) {
          await t.test(name, async () => {
            session.xdotool(['key', key]);
            await reads({ text, editable, application: { pid: child.pid, name: browser.executable } });
            const bounds = await boundsOf(text);
            if (browser.unplaced.includes(name)) {
              assert.strictEqual(bounds, null);
              return;
            }
            assertInside(bounds, window, name);
            places.push(JSON.stringify(bounds));
          });
        }
        assert.strictEqual(new Set(places).size, places.length, `each selection its own place: ${places.join(' ')}`);
      } finally {
        await session.end(child);
      }
    });
  }
});
