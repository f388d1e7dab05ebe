'use strict';
// replaceSelection on a real Linux desktop: a GTK 3 entry and text view
// written through AT-SPI's EditableText and read back (multi-byte text, an
// emoji, a newline), GTK 4 and Qt 6 line edits, a web page's textarea and
// contenteditable in Firefox ESR and Chromium; a read-only entry and a
// password entry refused and left as they were; xterm, which has only X's
// PRIMARY selection, refused with its code; the paste fallback under X11 in
// Firefox ESR and Chromium, the clipboard put back byte for byte.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Session, skipReason, poll, onPath, gtkPython } = require('./session');

// Whether Python can load the toolkit module `code` imports.
const hasModule = (code) => spawnSync(gtkPython(), ['-c', code], { stdio: 'ignore' }).status === 0;

const missing = ['openbox', 'xdotool', 'xwininfo'].filter((command) => !onPath(command));
if (missing.length > 0 && process.env.FRONTMOST_SELECTION_E2E === 'require') {
  throw new Error(`the end-to-end tests of replaceSelection must run, but cannot: missing ${missing.join(', ')}`);
}
const reason = skipReason() || (missing.length > 0 ? `missing: ${missing.join(', ')}` : null);

describe('replaceSelection on a real desktop', { skip: reason || false }, () => {
  let session;
  let selection;
  let replaceSelection;

  before(async () => {
    session = new Session();
    await session.startDesktop();
    selection = require('frontmost-selection');
    ({ replaceSelection } = require('frontmost-selection/write'));
  });

  after(async () => {
    if (session) await session.stop();
  });

  const inFront = (pid) => poll(async () => (await selection.getFrontProcessID()) === pid, `pid ${pid} in front`);
  // The selection as the module reads it, once the application tells it.
  const selects = async (text) => {
    let last = null;
    try {
      await poll(async () => {
        last = await selection.getSelection().catch((error) => error.message);
        return last && last.text === text;
      }, `the selection ${JSON.stringify(text)}`);
    } catch (error) {
      assert.fail(`${error.message}: last read ${JSON.stringify(last)}`);
    }
  };

  const CASES = [
    { kind: 'entry', text: 'Hello, world', select: [7, 12], write: 'Grüße 👋', after: 'Hello, Grüße 👋' },
    { kind: 'entry', text: 'Hello, world', select: [5, 5], write: '!', after: 'Hello!, world' },
    { kind: 'entry', text: 'Hello', select: [0, 5], write: 'Ünïcödé', after: 'Ünïcödé' },
    { kind: 'textview', text: 'one\ntwo\nthree', select: [4, 7], write: 'zwei\nund drei 👋', after: 'one\nzwei\nund drei 👋\nthree' },
    { kind: 'textview', text: 'one\ntwo', select: [0, 7], write: 'all\nnew', after: 'all\nnew' },
  ];
  for (const { kind, text, select, write, after: expected } of CASES) {
    test(`a GTK 3 ${kind}, ${select.join('..')} of ${JSON.stringify(text)} replaced by ${JSON.stringify(write)}`, async () => {
      const app = await session.startApp();
      await app.command({ show: kind, text, start: select[0], end: select[1] });
      await session.activate(['--pid', String(app.pid)]);
      await inFront(app.pid);
      await selects(text.slice(select[0], select[1]));
      assert.deepStrictEqual(await replaceSelection(write), {
        application: { pid: app.pid, name: app.executableName }, method: 'accessibility', verified: true,
      });
      assert.deepStrictEqual(await app.command({ text: true }), { text: expected });
      await session.end(app);
    });
  }

  // Line edits of other toolkits, read back by selecting all of their text
  // (the keys a user presses) and reading that selection: GTK 4, which takes
  // no -1 for the end of its text, and Qt 6, which takes InsertText's length
  // in UTF-16 units (and pads the text with NULs to a longer one).
  const TOOLKITS = [
    { toolkit: 'gtk4', module: "import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk" },
    { toolkit: 'qt6', module: 'import PyQt6.QtWidgets' },
  ];
  for (const { toolkit, module } of TOOLKITS) {
    test(`a ${toolkit} line edit`, { skip: hasModule(module) ? false : `no ${toolkit} for Python` }, async () => {
      const text = 'Grüße aus der Welt';
      const app = await session.startToolkitApp(toolkit, text, 6, 9);
      try {
        await session.activate(['--pid', String(app.pid)]);
        await inFront(app.pid);
        await selects('aus');
        assert.deepStrictEqual(await replaceSelection('von 🌍'),
          { application: { pid: app.pid, name: app.executableName }, method: 'accessibility', verified: true });
        session.xdotool(['key', 'ctrl+a']);
        await selects('Grüße von 🌍 der Welt');
      } finally {
        await app.quit();
      }
    });
  }

  // A web page's textarea and contenteditable (the read's page: its keys
  // select there), as measured here: Firefox ESR answers DeleteText and
  // InsertText true and changes nothing, which the write reports as not
  // verified; Chromium gives its elements no EditableText at all.
  const PAGE = path.join(__dirname, 'fixtures', 'page.html');
  const WRITTEN_NOT_VERIFIED = { method: 'accessibility', verified: false };
  const BROWSERS = [
    { name: 'Firefox ESR', executable: 'firefox-esr', outcome: WRITTEN_NOT_VERIFIED },
    { name: 'Chromium', executable: 'chromium', outcome: 'ERR_NOT_EDITABLE' },
  ];
  for (const browser of BROWSERS) {
    test(`a web page in ${browser.name}`, { skip: onPath(browser.executable) ? false : `no ${browser.executable}` }, async () => {
      const child = session.startBrowser(browser.executable, `file://${PAGE}`);
      try {
        await session.activate(['--all', '--pid', String(child.pid), '--name', 'Selection test page']);
        await inFront(child.pid);
        for (const [name, key, selected] of [['textarea', 't', 'text'], ['contenteditable', 'e', 'Edit one\nEdit two']]) {
          session.xdotool(['key', key]);
          await selects(selected);
          const outcome = await replaceSelection('Grüße 👋').then(({ method, verified }) => ({ method, verified }), (error) => error.code);
          assert.deepStrictEqual(outcome, browser.outcome, name);
          // The page as it was: the same key selects the same text again.
          session.xdotool(['key', key]);
          await selects(selected);
        }
      } finally {
        await session.end(child);
      }
    });
  }

  // The paste fallback in the same browsers, on a page of its own: the text
  // field and the contenteditable paragraph pasted into (Chromium has no
  // EditableText; Firefox ESR's answers true and changes nothing), each read
  // back as the page's title says it; the clipboard as another client had it
  // (two targets, one of 200 KB of binary bytes), then as the module put it back,
  // then empty, each the same after; an owner that gives no value, and a
  // password field, refused and left as they were; without `paste`, what
  // the write did before.
  const WRITE_PAGE = path.join(__dirname, 'fixtures', 'write.html');
  // Binary bytes, 200 KB of them: more than one read of a property takes by default.
  const BINARY = Buffer.concat([Buffer.from([0, 1, 0xff, 0xfe, 0, 7, 0x80]), Buffer.alloc(200 * 1024)]);
  for (let i = 7; i < BINARY.length; i++) BINARY[i] = (i * 7) & 0xff;
  const BEFORE = { UTF8_STRING: 'copied before ✓', 'application/x-frontmost-test': BINARY };
  const ENCODED = Object.fromEntries(Object.entries(BEFORE).map(([target, value]) => [target, Buffer.from(value).toString('base64')]));
  const HELD = { owned: true, targets: ['TARGETS', ...Object.keys(BEFORE)], values: ENCODED };
  const EMPTY = { owned: false, targets: [], values: {} };
  const PASTES = [
    { key: 'i', all: 'I', selected: 'world', write: 'Grüße 👋', after: 'Hello, Grüße 👋', clipboard: 'another client' },
    { key: 'e', all: 'E', selected: 'one', write: 'ünd 🌍', after: 'Edit ünd 🌍 here', clipboard: 'the module' },
    // With Alt held down, as after a shortcut: the paste lets it go.
    { key: 'i', all: 'I', selected: 'Grüße', write: 'x', after: 'Hello, x 👋', clipboard: 'nobody', held: 'alt' },
  ];
  for (const browser of BROWSERS) {
    test(`the paste into a text field and a contenteditable in ${browser.name}`, { skip: onPath(browser.executable) ? false : `no ${browser.executable}` }, async () => {
      const clipboard = await session.startLineProgram(path.join(__dirname, 'clipboard.py'), []);
      const child = session.startBrowser(browser.executable, `file://${WRITE_PAGE}`);
      try {
        const window = await session.activate(['--all', '--pid', String(child.pid), '--name', 'Write test page']);
        await inFront(child.pid);
        // The page's title once `key` made it say `said`.
        const titled = async (key, said) => {
          session.xdotool(['key', key]);
          let title = null;
          await poll(() => {
            title = session.xdotool(['getwindowname', window]);
            return title && title.startsWith(`${said} `);
          }, JSON.stringify(said)).catch(() => assert.fail(`the title ${JSON.stringify(title)}, not ${JSON.stringify(said)}`));
        };
        // A field's value as the page's title says it.
        const shows = (key, value) => titled(key, `Value: ${value}`);
        const application = { pid: child.pid, name: browser.executable };
        // Without paste: as before, and nothing changed.
        session.xdotool(['key', 'i']);
        await selects('world');
        const unpasted = await replaceSelection('Grüße 👋').then(({ method, verified }) => ({ method, verified }), (error) => error.code);
        assert.deepStrictEqual(unpasted, browser.outcome);
        await shows('I', 'Hello, world');
        // An owner that gives no value: not pasted, nothing changed, its clipboard its own.
        await clipboard.command({ own: ENCODED, silent: true });
        session.xdotool(['key', 'i']);
        await selects('world');
        await assert.rejects(replaceSelection('Grüße 👋', { paste: true }),
          { code: 'ERR_NOT_PASTED', notPasted: 'clipboard-incomplete', pid: child.pid });
        await shows('I', 'Hello, world');
        assert.strictEqual((await clipboard.command({})).owner, true);
        assert.strictEqual((await clipboard.command({ own: ENCODED })).owner, true);
        for (const { key, all, selected, write, after: expected, clipboard: holder, held: modifier } of PASTES) {
          if (holder === 'nobody') await clipboard.command({ clear: true });
          const held = holder === 'nobody' ? EMPTY : HELD;
          session.xdotool(['key', key]);
          await selects(selected);
          if (modifier) session.xdotool(['keydown', modifier]);
          assert.deepStrictEqual(await replaceSelection(write, { paste: true }),
            { application, method: 'paste', verified: true }, `${key} with the clipboard of ${holder}`);
          if (modifier) session.xdotool(['keyup', modifier]);
          await shows(all, expected);
          const now = await clipboard.command({ read: true });
          assert.deepStrictEqual({ owned: now.owned, targets: now.targets, values: now.values }, held,
            `the clipboard of ${holder} put back`);
          assert.strictEqual(now.owner, false);
        }
        // A password field: refused, its value and the clipboard untouched.
        await titled('p', 'Focused: secret');
        await assert.rejects(replaceSelection('x', { paste: true }), { code: 'ERR_PASSWORD_FIELD', pid: child.pid });
        await shows('P', 'unchanged');
        const last = await clipboard.command({ read: true });
        assert.deepStrictEqual({ owned: last.owned, targets: last.targets, values: last.values }, EMPTY);
      } finally {
        await session.end(child);
        await clipboard.quit();
      }
    });
  }

  for (const [kind, code] of [['readonly', 'ERR_NOT_EDITABLE'], ['password', 'ERR_PASSWORD_FIELD']]) {
    test(`a GTK 3 ${kind} entry rejects with ${code} and stays as it was`, async () => {
      const app = await session.startApp();
      await app.command({ show: kind, text: 'unchanged', start: 0, end: 9 });
      await session.activate(['--pid', String(app.pid)]);
      await inFront(app.pid);
      await assert.rejects(replaceSelection('x', { paste: true }), { code, pid: app.pid });
      assert.deepStrictEqual(await app.command({ text: true }), { text: 'unchanged' });
      await session.end(app);
    });
  }

  test('xterm, which has only X\'s PRIMARY selection, rejects with ERR_PRIMARY_ONLY', { skip: onPath('xterm') ? false : 'no xterm' }, async () => {
    const xterm = session.start('xterm', ['-geometry', '80x10+0+0', '-e', 'sh', '-c', 'echo hello from xterm; exec sleep 600'],
      { stdio: 'ignore', env: session.env });
    await session.activate(['--pid', String(xterm.pid)]);
    await inFront(xterm.pid);
    await assert.rejects(replaceSelection('x', { paste: true }), { code: 'ERR_PRIMARY_ONLY', pid: xterm.pid });
    await session.end(xterm);
  });
});
