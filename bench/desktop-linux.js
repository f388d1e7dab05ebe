#!/usr/bin/env node
'use strict';
// The Linux backend on a crowded desktop: getSelection() and
// getFrontProcessID() against a GTK 3 application alone, then beside other
// accessible applications, one of them stopped (SIGSTOP), then with the
// focused entry in a window of 10,000 labels; and, as the mark a read of the
// focused element is held against, X's PRIMARY selection (the same text)
// read in this process over xcb (bench/xprimary). Ratios are against the
// rows of the same run.
//
//   node bench/desktop-linux.js [calls per row, default 200] [--others N, default 40]
const { performance } = require('node:perf_hooks');
const { poll } = require('../test/e2e/session');
const { stats, printRow, sequential, inTurn, loadHelper, median, argValue, onLinuxDesktop } = require('./common');

const CALLS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 200;
const OTHERS = argValue('--others', 40);
const WIDTH = 58;

const row = (label, samples) => {
  printRow(label, stats(samples), WIDTH);
  return median(samples);
};

function main() {
  return onLinuxDesktop(async ({ session, selection }) => {
    const others = [];
    try {
      await measure(session, selection, others);
    } finally {
      for (const other of others) {
        try {
          process.kill(other.pid, 'SIGCONT');
        } catch (error) {
          // gone already
        }
      }
    }
  });
}

// The rows, then the ratios; `others` collects the other applications started.
async function measure(session, selection, others) {
  const primary = loadHelper('xprimary');
  const app = await session.startApp();
  const inFront = () => poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
  const entry = { show: 'entry', text: 'Hello, world', start: 0, end: 5 };
  const readsHello = async () => {
    const { text } = await selection.getSelection();
    if (text !== 'Hello') throw new Error(`getSelection read ${JSON.stringify(text)}`);
  };
  await app.command(entry);
  await inFront();
  await readsHello();
  if (primary.read() !== 'Hello') throw new Error(`PRIMARY read ${JSON.stringify(primary.read())}`);

  console.log(`The Linux backend on a crowded desktop, ${CALLS} calls per row (medians compared)`);
  // The mark and the read, call by call in turn.
  const { marks, reads: alone } = await inTurn(() => primary.read(), () => selection.getSelection(), CALLS);
  const mark = row('X PRIMARY read in-process (xcb), the mark', marks);
  const readAlone = row('getSelection, entry, no other application', alone);
  const frontAlone = row('getFrontProcessID, no other application',
    await sequential(() => selection.getFrontProcessID(), CALLS));

  for (let i = 0; i < OTHERS; i++) {
    const other = await session.startApp();
    // A button: selecting text would take the X selection from the entry.
    await other.command({ show: 'button', text: `other ${i}` });
    others.push(other);
  }
  await app.command({ present: true });
  await inFront();
  await readsHello();
  const readCrowd = row(`getSelection, ${OTHERS} other applications`,
    await sequential(() => selection.getSelection(), CALLS));
  const frontCrowd = row(`getFrontProcessID, ${OTHERS} other applications`,
    await sequential(() => selection.getFrontProcessID(), CALLS));

  process.kill(others[0].pid, 'SIGSTOP');
  let readStopped;
  let frontStopped;
  try {
    readStopped = row(`getSelection, ${OTHERS} others, one of them stopped`,
      await sequential(() => selection.getSelection(), CALLS));
    frontStopped = row(`getFrontProcessID, ${OTHERS} others, one of them stopped`,
      await sequential(() => selection.getFrontProcessID(), CALLS));
  } finally {
    process.kill(others[0].pid, 'SIGCONT');
  }

  await app.command({ ...entry, labels: 10000 });
  const shown = performance.now();
  await poll(async () => (await selection.getSelection()).text === 'Hello', 'the entry among labels read');
  const firstRead = performance.now() - shown;
  const readLabels = row('getSelection, entry among 10,000 labels', await sequential(readsHello, CALLS));

  const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
  console.log('');
  console.log(`getSelection / PRIMARY read:                  ${ratio(readAlone, mark)}`);
  console.log(`with ${OTHERS} others / alone: getSelection ${ratio(readCrowd, readAlone)}, ` +
    `getFrontProcessID ${ratio(frontCrowd, frontAlone)}`);
  console.log(`one stopped background application adds: getSelection ${(readStopped - readCrowd).toFixed(3)} ms, ` +
    `getFrontProcessID ${(frontStopped - frontCrowd).toFixed(3)} ms`);
  console.log(`10,000 labels / entry alone: ${ratio(readLabels, readAlone)}; ` +
    `first right answer ${firstRead.toFixed(0)} ms after the window was shown`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
