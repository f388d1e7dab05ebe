'use strict';
// The Windows backend's time per call, under Wine on Linux: each function
// against hasTextSelected (a call through the pool that asks Windows
// nothing), interleaved round by round, with the project's test window in
// front (its EDIT and its RichEdit selecting all their text); and a minimal C
// program (bench/editmessages, built here with mingw-w64) making the Windows
// calls of a warm getSelection() of the EDIT, in the same rounds, against
// which the EDIT's read is given as a ratio too.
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

// A child driven by one line at a time: `ask(line)` writes it (none: only
// waits) and resolves with the next line the child prints.
function lineReader(child) {
  const waiting = [];
  let buffer = '';
  child.stdout.on('data', (data) => {
    buffer += data;
    for (let end; (end = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(end + 1)) waiting.shift()(buffer.slice(0, end).trim());
  });
  return (line) => {
    const answer = new Promise((resolve) => waiting.push(resolve));
    if (line) child.stdin.write(`${line}\n`);
    return answer;
  };
}

async function inWindows() {
  const { spawn } = require('child_process');
  const load = require('module').createRequire(path.join(process.env.FRONTMOST_SELECTION_APP, 'app.js'));
  const selection = load('frontmost-selection');
  const app = spawn(process.env.FRONTMOST_SELECTION_TEST_APP, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const command = lineReader(app);
  await command(null);
  while ((await selection.getFrontProcessID()) !== app.pid) await new Promise((resolve) => setTimeout(resolve, 50));
  const program = spawn(process.env.FRONTMOST_SELECTION_BASELINE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const programLine = lineReader(program);
  await programLine(null);
  // The C program's own time for `calls` reads, in ms per read.
  const programReads = async () => {
    const answer = await programLine(`go ${calls}`);
    if (answer.startsWith('error')) throw new Error(`bench/editmessages: ${answer}`);
    return Number(answer) / 1000 / calls;
  };

  // Each row: its name, what focuses its control first, and the call.
  const rows = [
    ['hasTextSelected (baseline)', null, () => selection.hasTextSelected()],
    ['getFrontProcessID', null, () => selection.getFrontProcessID()],
    ['getFrontApplicationName', null, () => selection.getFrontApplicationName()],
    ['getFrontApplicationPosition', null, () => selection.getFrontApplicationPosition()],
    ['getSelection, EDIT', 'edit', () => selection.getSelection()],
    ['getSelection, RichEdit', 'richedit', () => selection.getSelection()],
    ['C program, EDIT (same calls)', 'edit', null],
  ];
  const EDIT = 4;
  const PROGRAM = 6;
  const times = rows.map(() => []);
  const timed = async (call) => {
    const start = process.hrtime.bigint();
    for (let n = 0; n < calls; n++) await call();
    return Number(process.hrtime.bigint() - start) / 1e6 / calls;
  };
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < rows.length; i++) {
      const row = (i + round) % rows.length;
      const [, control, call] = rows[row];
      if (row === PROGRAM) continue;  // timed beside the EDIT's read
      if (control) {
        await command(`focus ${control}`);
        await command(`select ${control} 0 -1`);
      }
      if (row !== EDIT) {
        times[row].push(await timed(call));
        continue;
      }
      // The module's read and the C program's, one right after the other,
      // first one then the other from round to round.
      if (round % 2 === 0) times[EDIT].push(await timed(call));
      times[PROGRAM].push(await programReads());
      if (round % 2 === 1) times[EDIT].push(await timed(call));
    }
  }
  app.stdin.end();
  program.stdin.end();
  const baseline = median(times[0]);
  console.log(`${rounds} rounds of ${calls} calls, one at a time; median ms per call`);
  rows.forEach(([name], i) => {
    const ms = median(times[i]);
    console.log(`${name.padEnd(30)} ${ms.toFixed(3).padStart(8)} ms  ${(ms / baseline).toFixed(2).padStart(6)}x`);
  });
  // Round by round, as both ran in it.
  const ratios = times[EDIT].map((ms, round) => ms / times[PROGRAM][round]);
  console.log(`getSelection, EDIT against the C program: ${median(ratios).toFixed(3)}x ` +
    `(rounds ${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)})`);
}

// The C program, built with mingw-w64 into `dir`.
function buildProgram(dir) {
  const { spawnSync } = require('child_process');
  const exe = path.join(dir, 'editmessages.exe');
  const source = path.join(__dirname, 'editmessages', 'editmessages.c');
  const built = spawnSync('x86_64-w64-mingw32-gcc-posix', ['-O2', '-Wall', '-Wextra', '-Werror', '-o', exe, source],
    { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`bench: building ${source} failed\n${built.stderr}`);
  return exe;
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
      env: {
        FRONTMOST_SELECTION_APP: wine.windowsPath(app),
        FRONTMOST_SELECTION_TEST_APP: wine.windowsPath(session.testApp),
        FRONTMOST_SELECTION_BASELINE: wine.windowsPath(buildProgram(session.dir)),
      },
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
