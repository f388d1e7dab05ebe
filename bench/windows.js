'use strict';
// The Windows backend's time per call, under Wine on Linux: each function
// against hasTextSelected (a call through the pool that asks Windows
// nothing), interleaved round by round, with the project's test window in
// front (its EDIT and its RichEdit selecting all their text).
//
//   node bench/windows.js [--rounds R] [--calls N]
//
// On Linux it cross-builds the addons, starts Wine (test/windows/wine.js) and
// runs itself in Windows' node.exe, which prints the table: the median time
// per call over the rounds, and its ratio to the baseline's.
const path = require('path');

const argValue = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = argValue('--rounds', 15);
const calls = argValue('--calls', 100);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function inWindows() {
  const { spawn } = require('child_process');
  const load = require('module').createRequire(path.join(process.env.FRONTMOST_SELECTION_APP, 'app.js'));
  const selection = load('frontmost-selection');
  const app = spawn(process.env.FRONTMOST_SELECTION_TEST_APP, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buffer = '';
  app.stdout.on('data', (data) => {
    buffer += data;
    for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) waiting.shift()(buffer.slice(0, end));
  });
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const command = (line) => {
    app.stdin.write(`${line}\n`);
    return next();
  };
  await next();
  while ((await selection.getFrontProcessID()) !== app.pid) await new Promise((resolve) => setTimeout(resolve, 50));

  // Each row: its name, what focuses its control first, and the call.
  const rows = [
    ['hasTextSelected (baseline)', null, () => selection.hasTextSelected()],
    ['getFrontProcessID', null, () => selection.getFrontProcessID()],
    ['getFrontApplicationName', null, () => selection.getFrontApplicationName()],
    ['getFrontApplicationPosition', null, () => selection.getFrontApplicationPosition()],
    ['getSelection, EDIT', 'edit', () => selection.getSelection()],
    ['getSelection, RichEdit', 'richedit', () => selection.getSelection()],
  ];
  const times = rows.map(() => []);
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < rows.length; i++) {
      const [, control, call] = rows[(i + round) % rows.length];
      if (control) {
        await command(`focus ${control}`);
        await command(`select ${control} 0 -1`);
      }
      const start = process.hrtime.bigint();
      for (let n = 0; n < calls; n++) await call();
      times[(i + round) % rows.length].push(Number(process.hrtime.bigint() - start) / 1e6 / calls);
    }
  }
  app.stdin.end();
  const baseline = median(times[0]);
  console.log(`${rounds} rounds of ${calls} calls, one at a time; median ms per call`);
  rows.forEach(([name], i) => {
    const ms = median(times[i]);
    console.log(`${name.padEnd(30)} ${ms.toFixed(3).padStart(8)} ms  ${(ms / baseline).toFixed(2).padStart(6)}x`);
  });
}

async function onLinux() {
  const wine = require('../test/windows/wine');
  const reason = wine.skipReason();
  if (reason) {
    console.error(`bench/windows.js: ${reason}`);
    process.exit(1);
  }
  const built = await require('../scripts/cross/win32').build({ out: path.join(__dirname, '..', 'build', 'win32-x64') });
  const session = await new wine.WineSession().start();
  try {
    const app = wine.applicationWith(path.join(session.dir, 'app'), built);
    const { status, output } = await session.runWindows([wine.windowsPath(__filename), ...process.argv.slice(2)], {
      env: { FRONTMOST_SELECTION_APP: wine.windowsPath(app), FRONTMOST_SELECTION_TEST_APP: wine.windowsPath(session.testApp) },
    });
    process.stdout.write(output);
    process.exitCode = status === 0 ? 0 : 1;
  } finally {
    await session.stop();
  }
}

(process.platform === 'win32' ? inWindows() : onLinux()).catch((error) => {
  console.error(error);
  process.exit(1);
});
