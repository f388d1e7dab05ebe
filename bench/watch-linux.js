#!/usr/bin/env node
'use strict';
// The watcher on a real Linux desktop (Xvfb, the accessibility bus, GTK 3
// applications), driven by AT-SPI's events:
// 1. a GTK entry's selection changed with xdotool (ctrl+a, then shift+Left,
//    in turn): the time from starting xdotool to the 'change', with the
//    safety poll off, against the expected wait of the default safety poll
//    alone (half its interval);
// 2. the front application switched with xdotool (windowfocus) between two
//    applications: the time to the 'change' naming the new one, likewise;
// 3. idle: nothing changes for 10 s: the reads a watcher with the default
//    safety poll makes, against that poll alone, and the host's CPU time;
// 4. xterm, which AT-SPI does not see, under a window manager (openbox): a
//    line selected with a triple click (another line each time; the time
//    from xdotool's start less its gaps between the clicks), and the
//    front application switched (windowactivate) between two xterms, heard
//    from the X server (PRIMARY's owner, _NET_ACTIVE_WINDOW), likewise.
//
//   node bench/watch-linux.js [changes per row, default 40] [--idle SECONDS, default 10]
const { performance } = require('node:perf_hooks');
const { poll } = require('../test/e2e/session');
const { stats, printRow, median, argValue, onLinuxDesktop } = require('./common');

const CHANGES = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 40;
const IDLE_S = argValue('--idle', 10);
const SAFETY_POLL_MS = 1000;  // the watcher's default interval
const WIDTH = 50;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs xdotool with `args` on the session's display without blocking, so
// that a 'change' is heard while it runs; resolves once it has exited.
function xdotool(session, args) {
  return new Promise((resolve, reject) => {
    const child = session.start('xdotool', args, { env: session.env, stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ${args.join(' ')} exited with ${code}`))));
  });
}

// The X window of the application with `pid`, once it has one.
function windowOf(session, pid) {
  return poll(() => {
    const found = session.xdotool(['search', '--onlyvisible', '--pid', String(pid)]);
    return found && found.split('\n')[0];
  }, `a window of pid ${pid}`);
}

// The time from `act()` to the first 'change' for which `wanted` holds.
function timeTo(watcher, act, wanted) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const timer = setTimeout(() => {
      watcher.off('change', onChange);
      reject(new Error('no change within 5 s'));
    }, 5000);
    function onChange(change) {
      if (!wanted(change)) return;
      clearTimeout(timer);
      watcher.off('change', onChange);
      resolve(performance.now() - start);
    }
    watcher.on('change', onChange);
    act().catch(reject);
  });
}

// The times of CHANGES switches of the front application to `to`, then back
// to `from` ([process, window] each), in turn, with xdotool's `command`.
async function switchTimes(session, watcher, command, to, from) {
  const switches = [];
  for (let i = 0; i < CHANGES; i++) {
    const [target, window] = i % 2 === 0 ? to : from;
    await sleep(100);  // a quiet spell, beyond the gap between reads
    switches.push(await timeTo(watcher, () => xdotool(session, [command, window]), ({ selection: current, error }) =>
      (current ? current.application.pid : error.pid) === target.pid));
  }
  return switches;
}

// Counts the reads a watcher makes through `selection.getSelection`.
function countReads(selection) {
  const read = selection.getSelection;
  const counter = { reads: 0, restore: () => { selection.getSelection = read; } };
  selection.getSelection = (...args) => {
    counter.reads++;
    return read.apply(selection, args);
  };
  return counter;
}

function main() {
  return onLinuxDesktop(async ({ session, selection }) => {
    const { watchSelection } = require('frontmost-selection/watch');
    const app = await session.startApp();
    const other = await session.startApp();
    await other.command({ show: 'button', text: 'other' });
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the entry in front');
    const appWindow = await windowOf(session, app.pid);
    const otherWindow = await windowOf(session, other.pid);
    const expectedPoll = SAFETY_POLL_MS / 2;

    console.log(`The watcher on a real desktop (GTK 3 over AT-SPI), ${CHANGES} changes per row (medians compared)`);
    const watcher = watchSelection({ interval: 0 });
    if (watcher.mode !== 'events') throw new Error(`the watcher is in ${watcher.mode} mode`);
    try {
      await new Promise((resolve) => watcher.once('change', resolve));
      const selections = [];
      for (let i = 0; i < CHANGES; i++) {
        const keys = i % 2 === 0 ? 'ctrl+a' : 'shift+Left';
        const text = i % 2 === 0 ? 'Hello, world' : 'Hello, worl';
        await sleep(100);  // a quiet spell, beyond the gap between reads
        selections.push(await timeTo(watcher, () => xdotool(session, ['key', keys]),
          ({ selection: current }) => current !== null && current.text === text));
      }
      const selectionMedian = median(selections);
      printRow('selection changed (xdotool key), events', stats(selections), WIDTH);

      const switches = await switchTimes(session, watcher, 'windowfocus', [other, otherWindow], [app, appWindow]);
      const switchMedian = median(switches);
      printRow('front application switched (xdotool), events', stats(switches), WIDTH);
      console.log(`against the safety poll alone (expected wait ${expectedPoll} ms): ` +
        `selection ${(selectionMedian / expectedPoll).toFixed(3)}x, switch ${(switchMedian / expectedPoll).toFixed(3)}x`);
    } finally {
      watcher.close();
    }

    // Idle: the watcher with its default safety poll, then that poll alone.
    await app.command({ present: true });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the entry in front');
    const idle = async (make) => {
      const counter = countReads(selection);
      const close = make();
      await sleep(500);  // its first read settled
      counter.reads = 0;
      const cpu = process.cpuUsage();
      const start = performance.now();
      await sleep(IDLE_S * 1000);
      const used = process.cpuUsage(cpu);
      const wall = performance.now() - start;
      close();
      counter.restore();
      return { reads: counter.reads, cpu: (used.user + used.system) / 1000 / wall };
    };
    const watching = await idle(() => {
      const idleWatcher = watchSelection();
      return () => idleWatcher.close();
    });
    const polling = await idle(() => {
      const timer = setInterval(() => selection.getSelection().catch(() => {}), SAFETY_POLL_MS);
      return () => clearInterval(timer);
    });
    console.log(`idle ${IDLE_S} s, watcher (safety poll ${SAFETY_POLL_MS} ms): ${watching.reads} reads, ` +
      `host CPU ${(watching.cpu * 100).toFixed(2)}%`);
    console.log(`idle ${IDLE_S} s, the safety poll alone:             ${polling.reads} reads, ` +
      `host CPU ${(polling.cpu * 100).toFixed(2)}%`);
    console.log(`reads beyond the safety poll: ${watching.reads - polling.reads}`);

    await session.startWindowManager();
    const xterm = (geometry, lines) => session.start('xterm',
      ['-geometry', geometry, '-e', 'sh', '-c', 'printf "%s\\n" "$@"; exec sleep 600', 'sh', ...lines],
      { stdio: 'ignore', env: session.env });
    const first = xterm('80x10+0+0', ['first line', 'second line']);
    const second = xterm('80x10+0+200', ['other xterm']);
    const firstWindow = await windowOf(session, first.pid);
    const secondWindow = await windowOf(session, second.pid);
    await xdotool(session, ['windowactivate', '--sync', firstWindow]);
    await poll(async () => (await selection.getFrontProcessID()) === first.pid, 'the first xterm in front');
    console.log(`xterm through the X server (XFixes, _NET_ACTIVE_WINDOW), ${CHANGES} changes per row`);
    const xtermWatcher = watchSelection({ interval: 0 });
    try {
      await new Promise((resolve) => xtermWatcher.once('change', resolve));
      const lines = [];
      // Clicks closer together than this are at times not taken as one
      // triple click; the time is counted from the third.
      const CLICK_GAP_MS = 40;
      for (let i = 0; i < CHANGES; i++) {
        const [y, text] = i % 2 === 0 ? ['8', 'first line\n'] : ['21', 'second line\n'];
        await sleep(300);  // beyond xterm's multi-click time (250 ms)
        lines.push(await timeTo(xtermWatcher, () => xdotool(session,
          ['mousemove', '--window', firstWindow, '40', y, 'click', '--repeat', '3', '--delay', String(CLICK_GAP_MS), '1']),
        ({ selection: current }) => current !== null && current.text === text) - 2 * CLICK_GAP_MS);
      }
      printRow('xterm line selected (triple click), events', stats(lines), WIDTH);
      const switches = await switchTimes(session, xtermWatcher, 'windowactivate', [second, secondWindow], [first, firstWindow]);
      printRow('xterm to xterm (windowactivate), events', stats(switches), WIDTH);
      console.log(`against the safety poll alone (expected wait ${expectedPoll} ms): ` +
        `selection ${(median(lines) / expectedPoll).toFixed(3)}x, switch ${(median(switches) / expectedPoll).toFixed(3)}x`);
    } finally {
      xtermWatcher.close();
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
