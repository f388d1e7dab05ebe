'use strict';
// readSelection on a real Linux desktop: a GTK 3 entry and text view read
// through AT-SPI, with where their selection is on the screen, and xterm
// (which AT-SPI does not see) through X's PRIMARY selection, with no bounds;
// copy adds nothing there.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { Session, skipReason, poll, nextChange, onPath } = require('./session');

const missing = ['openbox', 'xdotool', 'xwininfo'].filter((command) => !onPath(command));
if (missing.length > 0 && process.env.FRONTMOST_SELECTION_E2E === 'require') {
  throw new Error(`the end-to-end tests of readSelection must run, but cannot: missing ${missing.join(', ')}`);
}
const reason = skipReason() || (missing.length > 0 ? `missing: ${missing.join(', ')}` : null);

describe('readSelection on a real desktop', { skip: reason || false }, () => {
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

  const inFront = (pid) => poll(async () => (await selection.getFrontProcessID()) === pid, `pid ${pid} in front`);

  function assertInside(bounds, window, what) {
    assert.ok(bounds && bounds.width >= 0 && bounds.height > 0, `${what}: ${JSON.stringify(bounds)}`);
    assert.ok(bounds.x >= window.x && bounds.y >= window.y && bounds.x + bounds.width <= window.x + window.width &&
      bounds.y + bounds.height <= window.y + window.height, `${what}: ${JSON.stringify(bounds)} inside ${JSON.stringify(window)}`);
  }

  // Reads until the text is `text` (the application may take a moment to tell it).
  const readsText = (text, options = {}) => poll(async () => {
    const read = await readSelection(options).catch(() => null);
    return read && read.text === text ? read : null;
  }, `the selection ${JSON.stringify(text)}`);

  for (const kind of ['entry', 'textview']) {
    test(`a GTK 3 ${kind}: what getSelection reads, from accessibility, where it is on the screen`, async () => {
      const app = await session.startApp();
      await app.command({ show: kind, text: 'Hello, world', start: 0, end: 5 });
      const window = session.windowGeometry(await session.activate(['--pid', String(app.pid)]));
      await inFront(app.pid);
      const expected = { text: 'Hello', editable: true, application: { pid: app.pid, name: app.executableName }, source: 'accessibility' };
      const first = await readsText('Hello');
      assert.deepStrictEqual({ ...first, bounds: undefined }, { ...expected, bounds: undefined });
      assertInside(first.bounds, window, 'Hello');
      // Asked twice the same, as the selection stays.
      assert.deepStrictEqual((await readSelection({ copy: 'keys', timeout: 500 })).bounds, first.bounds);
      assert.deepStrictEqual(await readSelection({ bounds: false }), { ...expected, bounds: null });
      // Further right on the same line, and as wide as its characters.
      await app.command({ select: [7, 12] });
      const moved = await readsText('world');
      assertInside(moved.bounds, window, 'world');
      assert.ok(moved.bounds.x >= first.bounds.x + first.bounds.width, `${JSON.stringify(moved.bounds)} right of ${JSON.stringify(first.bounds)}`);
      assert.ok(Math.abs(moved.bounds.y - first.bounds.y) <= 2, 'on the same line');
      await session.end(app);
    });
  }

  // Around the selection: the element's text each side (an emoji and
  // multi-byte text at its edges), the caret moving right with nothing
  // selected, the window's title; nothing around a password.
  for (const kind of ['entry', 'textview']) {
    test(`a GTK 3 ${kind}: the context, the caret and the window`, async () => {
      const app = await session.startApp();
      const text = '😀Grüße aus Köln😀';
      await app.command({ show: kind, text, start: 7, end: 10 });
      const window = session.windowGeometry(await session.activate(['--pid', String(app.pid)]));
      await inFront(app.pid);
      const options = { context: { before: 100, after: 100 }, caret: true, window: true };
      const read = await readsText('aus', options);
      assert.deepStrictEqual(read.context, { before: '😀Grüße ', after: ' Köln😀' });
      assert.strictEqual(read.window.title, 'frontmost-selection e2e');
      assert.ok(read.window.bounds && read.window.bounds.width > 0, JSON.stringify(read.window));
      // Cut short each side; then the element's start and end.
      await app.command({ select: [4, 6] });
      assert.deepStrictEqual((await readsText('ße', { context: { before: 2, after: 3 } })).context, { before: 'rü', after: ' au' });
      await app.command({ select: [0, 16] });
      assert.deepStrictEqual((await readsText(text, options)).context, { before: '', after: '' });
      // Nothing selected: the caret's offset and its line, further right as it moves right.
      const carets = [];
      for (const at of [2, 6, 12]) {
        await app.command({ select: [at, at] });
        const caret = await poll(async () => {
          const reading = await readSelection(options).catch(() => null);
          return reading && reading.text === '' && reading.caret && reading.caret.offset === at ? reading.caret : null;
        }, `the caret at ${at}`);
        assertInside(caret.bounds, window, `caret at ${at}`);
        assert.strictEqual(caret.bounds.width, 0);
        carets.push(caret.bounds.x);
      }
      assert.ok(carets[0] < carets[1] && carets[1] < carets[2], `the caret moves right: ${carets}`);
      await session.end(app);
    });
  }

  // Around a selection on a web page: the browsers hold each paragraph as
  // one object character of the document's text, so what is before and
  // after is read in the paragraph that holds each end (of a selection over
  // two paragraphs, the text before it in the first, after it in the last),
  // cut at its ends; a link within is read in place. An emoji at the
  // paragraph's start and end: Firefox ESR's padding after it is not part of
  // the text, and Chromium's selection counted as the user sees it. With
  // nothing selected in the contenteditable paragraph, the caret's offset
  // and line, moving right; nothing around a password field.
  const AROUND_PAGE = path.join(__dirname, 'fixtures', 'around.html');
  const PARAGRAPH = '😀é Grüße aus Köln ñ😀';
  const AROUND = [
    { key: 'w', text: PARAGRAPH, before: '', after: '', caret: 20 },
    { key: 's', text: '😀é', before: '', after: ' Grüße aus Köln ñ😀', caret: 2 },
    { key: 'e', text: '😀', before: '😀é Grüße aus Köln ñ', after: '', caret: 20 },
    { key: 'k', text: 'Köln', before: '😀é Grüße aus ', after: ' ñ😀', caret: 17 },
    { key: 'k', text: 'Köln', context: { before: 3, after: 3 }, before: 'us ', after: ' ñ😀', caret: 17 },
    { key: 'x', text: 'erste Absatz.\n😀é', before: 'Der ', after: ' Grüße aus Köln ñ😀', caret: 2 },
    { key: 'l', text: 'einem', before: 'Vor ', after: ' Verweis und danach.', caret: 9 },
    // Made backwards: the caret at its start (after another text, so that
    // no reading of the one before can pass for it).
    { key: 'b', text: 'Köln', before: '😀é Grüße aus ', after: ' ñ😀', caret: 13 },
    { key: 'W', text: PARAGRAPH, before: '', after: '', caret: 20, editable: true },
    { key: 'K', text: 'Köln', before: '😀é Grüße aus ', after: ' ñ😀', caret: 17, editable: true },
  ];
  const CARETS = [['0', 0], ['1', 1], ['2', 2], ['3', 13], ['4', 19], ['5', 20]];
  for (const browser of [{ name: 'Firefox ESR', executable: 'firefox-esr' }, { name: 'Chromium', executable: 'chromium' }]) {
    test(`a web page in ${browser.name}: the context and the caret`, { skip: onPath(browser.executable) ? false : `no ${browser.executable}` }, async (t) => {
      const child = session.startBrowser(browser.executable, `file://${AROUND_PAGE}`);
      try {
        const window = session.windowGeometry(
          await session.activate(['--all', '--pid', String(child.pid), '--name', 'Around test page']));
        await inFront(child.pid);
        for (const { key, text, context = { before: 100, after: 100 }, before, after, caret, editable = false } of AROUND) {
          await t.test(`${JSON.stringify(text)}, context ${context.before}/${context.after}`, async () => {
            session.xdotool(['key', key]);
            // Until the browser tells the selection, where it is, and its element.
            const read = await poll(async () => {
              const reading = await readSelection({ context, caret: true }).catch(() => null);
              return reading && reading.text === text && reading.editable === editable && reading.caret && reading.caret.bounds ? reading : null;
            }, `the selection ${JSON.stringify(text)}`);
            assert.deepStrictEqual({ editable: read.editable, context: read.context, offset: read.caret && read.caret.offset },
              { editable, context: { before, after }, offset: caret });
            assertInside(read.caret.bounds, window, `the caret after ${JSON.stringify(text)}`);
            assert.strictEqual((await selection.getSelection()).text, text);
          });
        }
        await t.test('nothing selected in the contenteditable paragraph: the caret', async () => {
          const places = [];
          for (const [key, at] of CARETS) {
            session.xdotool(['key', key]);
            const read = await poll(async () => {
              const reading = await readSelection({ context: { before: 100, after: 100 }, caret: true }).catch(() => null);
              return reading && reading.text === '' && reading.caret && reading.caret.offset === at ? reading : null;
            }, `the caret at ${at}`);
            const characters = [...PARAGRAPH];
            assert.deepStrictEqual(read.context,
              { before: characters.slice(0, at).join(''), after: characters.slice(at).join('') }, `the caret at ${at}`);
            assertInside(read.caret.bounds, window, `the caret at ${at}`);
            assert.strictEqual(read.caret.bounds.width, 0);
            places.push(read.caret.bounds.x);
          }
          assert.ok(places.every((x, i) => i === 0 || x > places[i - 1]), `the caret moves right: ${places}`);
        });
        await t.test('a password field: nothing around it', async () => {
          session.xdotool(['key', 'p']);
          const options = { context: { before: 10, after: 10 }, caret: true, window: true };
          // Until the page's title tells the field has the focus and the
          // reading is no longer the contenteditable's (whose context is
          // never null), or it shows anything of the password.
          const read = await poll(async () => {
            const reading = await readSelection(options).catch(() => null);
            if (!reading || !reading.window || !reading.window.title || !reading.window.title.includes('password')) return null;
            const shown = JSON.stringify(reading);
            return reading.context === null || /hunter|[●•]/.test(shown) ? reading : null;
          }, 'the password field read');
          assert.doesNotMatch(JSON.stringify(read), /hunter|[●•]/);
          assert.deepStrictEqual({ text: read.text, context: read.context, caret: read.caret }, { text: '', context: null, caret: null });
        });
      } finally {
        await session.end(child);
      }
    });
  }

  test('a drag over a GTK 3 text view: several changes, one settled, the pointer where the drag ended', async () => {
    const app = await session.startApp();
    await app.command({ show: 'textview', text: 'Drag over these words to select them', start: 0, end: 0 });
    const window = session.windowGeometry(await session.activate(['--pid', String(app.pid)]));
    await inFront(app.pid);
    // Where the characters are, from the caret's line at each end of the drag.
    const caretAt = async (at) => {
      await app.command({ select: [at, at] });
      return poll(async () => {
        const reading = await readSelection({ caret: true }).catch(() => null);
        return reading && reading.caret && reading.caret.offset === at && reading.caret.bounds ? reading.caret.bounds : null;
      }, `the caret at ${at}`);
    };
    const from = await caretAt(0);
    const to = await caretAt(20);
    assertInside(to, window, 'the end of the drag');
    const { watchSelection } = require('frontmost-selection/watch');
    const watcher = watchSelection({ settle: 400, bounds: true });
    const changes = [];
    const settledOnes = [];
    watcher.on('change', (change) => changes.push(change));
    watcher.on('settled', (event) => settledOnes.push(event));
    await poll(() => changes.length > 0, 'the first change');
    const y = Math.round(from.y + from.height / 2);
    session.xdotool(['mousemove', String(Math.round(from.x + 1)), String(y)]);
    session.xdotool(['mousedown', '1']);
    const steps = 8;
    for (let i = 1; i <= steps; i++) {
      await new Promise((resolve) => setTimeout(resolve, 80));
      session.xdotool(['mousemove', String(Math.round(from.x + 1 + ((to.x - from.x) * i) / steps)), String(y)]);
    }
    session.xdotool(['mouseup', '1']);
    const [settled] = await poll(() => (settledOnes.length > 0 ? settledOnes : null), 'the settled event', 10000);
    await new Promise((resolve) => setTimeout(resolve, 800));
    watcher.close();
    const texts = changes.map(({ selection: s }) => s && s.text).filter(Boolean);
    assert.ok(texts.length >= 2, `several changes while dragging: ${JSON.stringify(texts)}`);
    assert.strictEqual(settledOnes.length, 1, JSON.stringify(settledOnes.map(({ selection: s }) => s.text)));
    assert.strictEqual(settled.selection.text, texts[texts.length - 1]);
    assert.ok(settled.selection.text.startsWith('Drag over'), settled.selection.text);
    assert.ok(Math.abs(settled.pointer.x - to.x) <= 12 && Math.abs(settled.pointer.y - y) <= 12,
      `${JSON.stringify(settled.pointer)} near ${to.x},${y}`);
    await session.end(app);
  });

  test('a GTK 3 password entry: no context', async () => {
    const app = await session.startApp();
    await app.command({ show: 'password', text: 'hunter2', start: 2, end: 4 });
    await session.activate(['--pid', String(app.pid)]);
    await inFront(app.pid);
    const read = await poll(() => readSelection({ context: { before: 10, after: 10 } }).catch(() => null), 'a reading');
    assert.strictEqual(read.text, '');
    assert.strictEqual(read.context, null);
    await session.end(app);
  });

  test('a GTK 3 text view, a selection over three lines: from the top of the first to the bottom of the last, across the view', async () => {
    const app = await session.startApp();
    await app.command({ show: 'textview', text: 'one\ntwo\nthree', start: 0, end: 1 });
    const window = session.windowGeometry(await session.activate(['--pid', String(app.pid)]));
    await inFront(app.pid);
    const line = (await readsText('o')).bounds;
    assertInside(line, window, 'o');
    await app.command({ select: [2, 10] });
    const { bounds } = await readsText('e\ntwo\nth');
    assertInside(bounds, window, 'three lines');
    assert.strictEqual(bounds.y, line.y, 'from the first line');
    assert.ok(bounds.height >= 3 * line.height - 2, `${JSON.stringify(bounds)}: three lines of ${line.height}`);
    assert.ok(bounds.x <= line.x && bounds.width >= 5 * line.width, `${JSON.stringify(bounds)}: across the view`);
    await session.end(app);
  });

  test('a watcher with bounds, its safety poll off: each selection of a GTK 3 entry with where it is', async () => {
    const { watchSelection } = require('frontmost-selection/watch');
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    const window = session.windowGeometry(await session.activate(['--pid', String(app.pid)]));
    await inFront(app.pid);
    const watcher = watchSelection({ bounds: true, interval: 0 });
    const reads = (text) => ({ selection: current }) => current !== null && current.text === text;
    try {
      const first = (await nextChange(watcher, reads('Hello'))).selection;
      assert.strictEqual(first.source, 'accessibility');
      assertInside(first.bounds, window, 'Hello');
      const change = nextChange(watcher, reads('world'));
      await app.command({ select: [7, 12] });
      const moved = (await change).selection;
      assertInside(moved.bounds, window, 'world');
      assert.ok(moved.bounds.x > first.bounds.x, `${JSON.stringify(moved.bounds)} right of ${JSON.stringify(first.bounds)}`);
    } finally {
      watcher.close();
      await session.end(app);
    }
  });

  test('bounds are what the application says, and none where what it says is nothing', async () => {
    const cases = [
      { extents: [100, 120, 40, 17], bounds: { x: 100, y: 120, width: 40, height: 17 } },
      { extents: [100, 120, 0, 17], bounds: { x: 100, y: 120, width: 0, height: 17 } },
      { extents: null, bounds: null }, // it has no extents to give
      { extents: [0, 0, 0, 0], bounds: null },
      { extents: [-2147483648, -2147483648, 0, 0], bounds: null },
      { extents: [10, 10, -5, 17], bounds: null },
      { extents: [40000, 100, 10, 17], bounds: null }, // beyond X's coordinates
    ];
    for (const { extents, bounds } of cases) {
      const fake = await session.startFakeApp({ focused: true, x_window: true, extents });
      try {
        await session.activate(['--name', 'fake application']);
        await inFront(fake.pid);
        const reading = await readsText('xxxxx');
        assert.deepStrictEqual(reading.bounds, bounds, JSON.stringify(extents));
        assert.strictEqual((await readSelection({ bounds: false })).bounds, null);
      } finally {
        await fake.quit();
      }
    }
  });

  test('xterm: X\'s PRIMARY selection, source "primary"', { skip: onPath('xterm') ? false : 'no xterm' }, async () => {
    const xterm = session.start('xterm', ['-geometry', '80x10+0+0', '-e', 'sh', '-c', 'echo hello from xterm; exec sleep 600'],
      { stdio: 'ignore', env: session.env });
    const window = await session.activate(['--pid', String(xterm.pid)]);
    await inFront(xterm.pid);
    session.xdotool(['mousemove', '--window', window, '40', '8', 'click', '--repeat', '3', '--delay', '80', '1']);
    const reading = await poll(async () => {
      const read = await readSelection({ copy: 'menu' }).catch(() => null);
      return read && read.text === 'hello from xterm\n' ? read : null;
    }, 'the xterm line read');
    assert.deepStrictEqual(reading, {
      text: 'hello from xterm\n', editable: false, application: { pid: xterm.pid, name: 'xterm' }, bounds: null, source: 'primary',
    });
    await session.end(xterm);
  });

  // A stopped application: the read that waits for it runs out of its
  // timeout; the next, at once, finds it left alone, and says for how long;
  // getSelection() says neither. Then, once it answers again, it is read.
  async function timedOutThenLeftAlone(pid, readAgain) {
    process.kill(pid, 'SIGSTOP');
    try {
      let started = performance.now();
      const first = await readSelection({ timeout: 300 }).then(() => null, (error) => error);
      const firstMs = performance.now() - started;
      started = performance.now();
      const second = await readSelection({ timeout: 300 }).then(() => null, (error) => error);
      const secondMs = performance.now() - started;
      const { isSelectionError } = require('frontmost-selection/errors');
      assert.ok(isSelectionError(first) && isSelectionError(second), `${first} ${second}`);
      assert.deepStrictEqual({ code: first.code, pid: first.pid, timeout: first.timeout, message: first.message },
        { code: 'ERR_READ_TIMEOUT', pid, timeout: 300, message: `read timed out after 300 ms, pid:${pid}` });
      assert.ok(firstMs >= 290 && firstMs < 600, `the first read settled after ${firstMs.toFixed(0)} ms`);
      assert.strictEqual(second.code, 'ERR_APPLICATION_LEFT_ALONE');
      assert.strictEqual(second.pid, pid);
      assert.ok(second.retryAfterMs > 0 && second.retryAfterMs <= 1000, `left alone ${second.retryAfterMs} ms more`);
      assert.strictEqual(second.message, `application left alone for ${second.retryAfterMs} ms after it did not answer, pid:${pid}`);
      assert.ok(secondMs < 100, `the second read settled after ${secondMs.toFixed(0)} ms`);
      await assert.rejects(selection.getSelection(), { message: `no valid selection, pid:${pid}`, code: 'ERR_NO_VALID_SELECTION', pid });
    } finally {
      process.kill(pid, 'SIGCONT');
    }
    await poll(readAgain, 'the application read again once it answers');
  }

  test('a stopped GTK 3 application: a read that runs out of its timeout, then one that finds it left alone', async () => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await session.activate(['--pid', String(app.pid)]);
    await inFront(app.pid);
    await readsText('Hello');
    await timedOutThenLeftAlone(app.pid, async () => (await readSelection().catch(() => ({}))).text === 'Hello');
    await app.quit();
  });

  test('a watcher of a stopped application reports it once, not again at each read while it is left alone', async () => {
    const { watchSelection } = require('frontmost-selection/watch');
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await session.activate(['--pid', String(app.pid)]);
    await inFront(app.pid);
    await readsText('Hello');
    const watcher = watchSelection({ interval: 100 });
    try {
      await nextChange(watcher, ({ selection: current }) => current !== null && current.text === 'Hello');
      const changes = [];
      watcher.on('change', (change) => changes.push(change));
      process.kill(app.pid, 'SIGSTOP');
      try {
        // Twenty reads or so while it is stopped, each left alone but the first.
        await new Promise((resolve) => setTimeout(resolve, 2500));
      } finally {
        process.kill(app.pid, 'SIGCONT');
      }
      const codes = changes.map(({ error }) => error && error.code);
      assert.ok(codes.length >= 1 && codes.length <= 2, JSON.stringify(codes));
      for (const code of codes) assert.ok(['ERR_READ_TIMEOUT', 'ERR_APPLICATION_LEFT_ALONE'].includes(code), JSON.stringify(codes));
      await nextChange(watcher, ({ selection: current }) => current !== null && current.text === 'Hello', 10000);
    } finally {
      watcher.close();
    }
    await app.quit();
  });

  test('a stopped xterm: its PRIMARY owner, timed out then left alone, as an application is', { skip: onPath('xterm') ? false : 'no xterm' }, async () => {
    const xterm = session.start('xterm', ['-geometry', '80x10+0+0', '-e', 'sh', '-c', 'echo stopped xterm; exec sleep 600'],
      { stdio: 'ignore', env: session.env });
    const window = await session.activate(['--pid', String(xterm.pid)]);
    await inFront(xterm.pid);
    session.xdotool(['mousemove', '--window', window, '40', '8', 'click', '--repeat', '3', '--delay', '80', '1']);
    const read = async () => (await readSelection().catch(() => ({}))).text === 'stopped xterm\n';
    await poll(read, 'the xterm line read');
    await timedOutThenLeftAlone(xterm.pid, read);
    await session.end(xterm);
  });
});
