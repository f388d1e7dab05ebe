#!/usr/bin/env node
'use strict';
// A replace of a GTK 3 entry's selection over AT-SPI: replaceSelection()
// against the same EditableText calls made by a minimal C program over
// libdbus (bench/editabletext, built here with cc and pkg-config's dbus-1),
// interleaved one for one so that the machine's load falls on both alike;
// the ratio of their medians. The desktop is the end-to-end tests' own,
// started and ended by this script.
//
//   node bench/write-linux.js [replaces of each, default 200]
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { poll } = require('../test/e2e/session');
const { stats, printRow: row, onLinuxDesktop } = require('./common');

const COUNT = Number(process.argv[2] || 200);
const SOURCE = path.join(__dirname, 'editabletext', 'editabletext.c');
const PROGRAM = path.join(__dirname, 'editabletext', 'build', 'editabletext');

// The C program, compiled on first use.
function buildBaseline() {
  if (fs.existsSync(PROGRAM) && fs.statSync(PROGRAM).mtimeMs >= fs.statSync(SOURCE).mtimeMs) return;
  const flags = childProcess.spawnSync('pkg-config', ['--cflags', '--libs', 'dbus-1'], { encoding: 'utf8' });
  if (flags.status !== 0) throw new Error('bench: pkg-config finds no dbus-1 (apt-get install libdbus-1-dev)');
  fs.mkdirSync(path.dirname(PROGRAM), { recursive: true });
  const built = childProcess.spawnSync('cc', ['-O2', '-o', PROGRAM, SOURCE, ...flags.stdout.trim().split(/\s+/)], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`bench: building ${SOURCE} failed\n${built.stderr}`);
}

// One line of the program's output at a time.
function lines(child) {
  const waiting = [];
  const ready = [];
  let buffer = '';
  child.stdout.on('data', (data) => {
    buffer += data;
    for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) {
      const line = buffer.slice(0, end);
      if (waiting.length > 0) waiting.shift()(line);
      else ready.push(line);
    }
  });
  return () => (ready.length > 0 ? Promise.resolve(ready.shift()) : new Promise((resolve) => waiting.push(resolve)));
}

function main() {
  buildBaseline();
  return onLinuxDesktop(async ({ session, selection }) => {
    const { replaceSelection } = require('frontmost-selection/write');
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    await poll(async () => (await selection.getSelection().catch(() => ({}))).text === 'Hello', 'the selection');
    const first = await replaceSelection('Hello');
    if (!first.verified) throw new Error(`the module's replace was not verified: ${JSON.stringify(first)}`);

    const baseline = childProcess.spawn(PROGRAM, [String(app.pid), 'Hello'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const next = lines(baseline);
    const hello = await next();
    if (!hello.startsWith('ready')) throw new Error(`bench/editabletext: ${hello}`);
    const module = [];
    const c = [];
    for (let i = 0; i < COUNT; i++) {
      await app.command({ select: [0, 5] });
      const started = performance.now();
      const written = await replaceSelection('Hello');
      module.push(performance.now() - started);
      if (!written.verified) throw new Error(`replace ${i} not verified`);
      await app.command({ select: [0, 5] });
      baseline.stdin.write('go\n');
      const answer = await next();
      if (answer.startsWith('error')) throw new Error(`bench/editabletext: ${answer}`);
      c.push(Number(answer) / 1000);
    }
    baseline.stdin.end();
    const text = await app.command({ text: true });
    if (text.text !== 'Hello, world') throw new Error(`the entry holds ${JSON.stringify(text.text)}`);
    console.log(`a replace of 5 selected characters of a GTK 3 entry, ${COUNT} of each, interleaved`);
    const ours = stats(module);
    const theirs = stats(c);
    row('replaceSelection()', ours, 48);
    row('the same EditableText calls, C over libdbus', theirs, 48);
    console.log(`ratio of medians: ${(ours.p50 / theirs.p50).toFixed(2)}x`);
    await session.end(app);
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
