#!/usr/bin/env node
'use strict';
// Time per call on Linux for what AT-SPI reads through embedded objects (a
// web page's paragraphs in Firefox ESR and Chromium) and for what the X11
// fallbacks read (xterm's PRIMARY selection, its window's process), each
// against a GTK 3 entry read over AT-SPI in the same run; xterm's selection
// also against the same selection read in this process over xcb
// (bench/xprimary), call by call in turn; and each browser's paragraph also
// against a screen reader's way of reading it, over libatspi from the events
// it follows (bench/atspireader, where libatspi2.0-dev is installed), call by
// call in turn. Starts a virtual display, buses, openbox and the
// applications, and ends them.
//
//   node bench/reach-linux.js [calls per row, default 200] [--xterm: the xterm rows only]
const path = require('node:path');
const { poll } = require('../test/e2e/session');
const { spawnSync } = require('node:child_process');
const { median, quantile, sequential, inTurn, onLinuxDesktop, loadHelper, hasFlag } = require('./common');

const CALLS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 200;
const XTERM_ONLY = hasFlag('--xterm');
const PAGE = path.join(__dirname, '..', 'test', 'e2e', 'fixtures', 'page.html');

// The time of each of CALLS calls of `call`, one after another.
const times = (call) => sequential(call, CALLS);

let baseline = null;
function row(label, samples) {
  const p50 = median(samples);
  const ratio = baseline === null ? 'baseline' : `${(p50 / baseline).toFixed(2)}x`;
  const ms = (x) => `${x.toFixed(3).padStart(8)} ms`;
  console.log(`${label.padEnd(54)} p50 ${ms(p50)}  p95 ${ms(quantile(samples, 0.95))}  ${ratio}`);
}

async function main() {
  await onLinuxDesktop(async ({ session, selection }) => {
    // Qt and the browsers look for accessibility as they start.
    session.setAccessibility(true);
    await session.startWindowManager();
    const inFront = (pid) => poll(async () => (await selection.getFrontProcessID()) === pid, `pid ${pid} in front`);
    // Reads until the selection is `text`, then times the calls.
    const timeSelection = async (label, text) => {
      await poll(async () => (await selection.getSelection().catch(() => ({}))).text === text, label);
      row(`getSelection, ${label}`, await times(() => selection.getSelection()));
    };
    console.log(`Linux: ${CALLS} calls per row; p50 against the GTK 3 entry's`);

    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await session.activate(['--pid', String(app.pid)]);
    await inFront(app.pid);
    await poll(async () => (await selection.getSelection()).text === 'Hello', 'the entry');
    const entry = await times(() => selection.getSelection());
    baseline = median(entry);
    row('getSelection, GTK 3 entry (AT-SPI)', entry);
    const entryFront = await times(() => selection.getFrontProcessID());

    const browsers = XTERM_ONLY ? [] : [['Firefox ESR', 'firefox-esr'], ['Chromium', 'chromium']];
    const reader = browsers.length > 0 ? screenReader() : null;
    const turns = [];
    for (const [name, command] of browsers) {
      const browser = session.startBrowser(command, `file://${PAGE}`);
      await session.activate(['--all', '--pid', String(browser.pid), '--name', 'Selection test page']);
      await inFront(browser.pid);
      session.xdotool(['key', 'p']);
      await timeSelection(`${name}, a paragraph`, 'Second paragraph here.');
      if (reader) {
        await poll(() => reader.read() === 'Second paragraph here.', `the screen reader's read of ${name}`);
        turns.push([name, await inTurn(() => reader.read(), () => selection.getSelection(), CALLS)]);
      }
      session.xdotool(['key', 'a']);
      await timeSelection(`${name}, two paragraphs over a link`, 'paragraph with a link inside.\nSecond');
      await session.end(browser);
    }

    for (const [name, { marks, reads }] of turns) {
      console.log();
      baseline = median(marks);
      row(`${name}, a paragraph, a screen reader's read (libatspi)`, marks);
      row(`getSelection, ${name}, a paragraph, in turn with it`, reads);
    }
    if (turns.length > 0) console.log();
    baseline = median(entry);

    const xterm = session.start('xterm', ['-geometry', '80x10+0+0', '-e', 'sh', '-c', 'echo hello from xterm; exec sleep 600'],
      { stdio: 'ignore', env: session.env });
    const window = await session.activate(['--pid', String(xterm.pid)]);
    await inFront(xterm.pid);
    session.xdotool(['mousemove', '--window', window, '40', '8', 'click', '--repeat', '3', '--delay', '80', '1']);
    await timeSelection('xterm, a line (X PRIMARY)', 'hello from xterm\n');
    // The same selection read in-process over xcb, the mark, and the module's
    // read of it, call by call in turn.
    const primary = loadHelper('xprimary');
    if (primary.read() !== 'hello from xterm\n') throw new Error(`PRIMARY read ${JSON.stringify(primary.read())}`);
    const { marks, reads } = await inTurn(() => primary.read(), () => selection.getSelection(), CALLS);
    console.log();
    baseline = median(marks);
    row('xterm, a line, read in-process over xcb (the mark)', marks);
    row('getSelection, xterm, a line, in turn with the mark', reads);

    console.log();
    baseline = median(entryFront);
    row('getFrontProcessID, GTK 3 entry (AT-SPI)', entryFront);
    row('getFrontProcessID, xterm (_NET_ACTIVE_WINDOW, XRes)', await times(() => selection.getFrontProcessID()));
  });
}

// The screen reader's reader, listening from now on; null, said why, where
// libatspi's headers are not installed.
function screenReader() {
  if (spawnSync('pkg-config', ['--exists', 'atspi-2']).status !== 0) {
    console.log("the screen reader's rows skipped: install libatspi2.0-dev");
    return null;
  }
  const reader = loadHelper('atspireader');
  reader.start();
  return reader;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
