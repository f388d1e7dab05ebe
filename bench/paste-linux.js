#!/usr/bin/env node
'use strict';
// The write's paste fallback under X11: replaceSelection(text, { paste: true })
// into a text field of Chromium (which has no EditableText) and of Firefox
// ESR (whose EditableText changes nothing, so that its calls come first),
// each verified, against the module's own EditableText write into a GTK 3
// entry, interleaved one for one: what the paste costs beside a direct write.
// The clipboard is another client's (two targets) before the first paste.
// The desktop is the end-to-end tests' own, started and ended by this script.
//
//   node bench/paste-linux.js [writes of each, default 30]
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { poll, onPath } = require('../test/e2e/session');
const { stats, printRow: row, onLinuxDesktop } = require('./common');

const COUNT = Number(process.argv[2] || 30);
const PAGE = path.join(__dirname, '..', 'test', 'e2e', 'fixtures', 'write.html');
const CLIPBOARD = path.join(__dirname, '..', 'test', 'e2e', 'clipboard.py');

function main() {
  return onLinuxDesktop(async ({ session, selection }) => {
    const { replaceSelection } = require('frontmost-selection/write');
    session.setAccessibility(true);
    await session.startWindowManager();
    const clipboard = await session.startLineProgram(CLIPBOARD, []);
    await clipboard.command({ own: { UTF8_STRING: Buffer.from('before').toString('base64'), 'application/x-bench': 'AAH/' } });
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 7, end: 12 });
    const browsers = [];
    for (const executable of ['chromium', 'firefox-esr'].filter(onPath)) {
      const child = session.startBrowser(executable, `file://${PAGE}`);
      browsers.push({ executable, child, samples: [] });
    }
    // Every window shown before the first write: one that maps later takes the focus.
    for (const browser of browsers) {
      await session.activate(['--all', '--pid', String(browser.child.pid), '--name', 'Write test page']);
    }
    const gtk = [];
    // Alternating, so that each write changes the text and its read back tells.
    const word = (i) => (i % 2 === 0 ? 'World' : 'world');
    const front = async (search, pid) => {
      await session.activate(search);
      await poll(async () => (await selection.getFrontProcessID()) === pid, `pid ${pid} in front`);
    };
    for (let i = 0; i < COUNT; i++) {
      for (const browser of browsers) {
        await front(['--all', '--pid', String(browser.child.pid), '--name', 'Write test page'], browser.child.pid);
        session.xdotool(['key', 'i']);
        await poll(async () => /^[Ww]orld$/.test((await selection.getSelection().catch(() => ({}))).text), 'the selection');
        const started = performance.now();
        const written = await replaceSelection(word(i), { paste: true });
        browser.samples.push(performance.now() - started);
        if (written.method !== 'paste' || !written.verified) throw new Error(`${browser.executable}: ${JSON.stringify(written)}`);
      }
      await front(['--pid', String(app.pid)], app.pid);
      await app.command({ select: [7, 12] });
      await poll(async () => /^[Ww]orld$/.test((await selection.getSelection().catch(() => ({}))).text), 'the selection');
      const started = performance.now();
      const written = await replaceSelection(word(i), { paste: true });
      gtk.push(performance.now() - started);
      if (written.method !== 'accessibility' || !written.verified) throw new Error(`GTK 3: ${JSON.stringify(written)}`);
    }
    const kept = await clipboard.command({ read: true });
    if (kept.values.UTF8_STRING !== Buffer.from('before').toString('base64') || kept.values['application/x-bench'] !== 'AAH/') {
      throw new Error(`the clipboard was not put back: ${JSON.stringify(kept)}`);
    }
    console.log(`a write of 5 selected characters, ${COUNT} of each, interleaved`);
    const direct = stats(gtk);
    row('GTK 3 entry, EditableText (baseline)', direct, 48);
    for (const browser of browsers) {
      const pasted = stats(browser.samples);
      row(`${browser.executable} text field, paste`, pasted, 48);
      console.log(`  ratio of medians to the baseline: ${(pasted.p50 / direct.p50).toFixed(1)}x`);
    }
    for (const browser of browsers) await session.end(browser.child);
    await session.end(app);
    await clipboard.quit();
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
