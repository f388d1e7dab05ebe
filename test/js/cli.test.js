// The command-line tool behind `npm start`, run as a user runs it.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');

const tool = path.join(__dirname, '..', '..', 'bin', 'frontmost-selection.js');
const run = (...args) => spawnSync(process.execPath, [tool, ...args], { encoding: 'utf8', timeout: 30000 });

test('--json --demo gives every function\'s answer from the demo scene', () => {
  const { status, stdout } = run('--json', '--demo');
  assert.strictEqual(status, 0);
  const report = JSON.parse(stdout);
  assert.deepStrictEqual(Object.keys(report), [
    'backend', 'simulated', 'checkAccessibilityPermissions', 'checkInputMonitoringPermissions',
    'askForInputMonitoringAccess', 'getFrontProcessID', 'getFrontApplicationName',
    'getFrontApplicationPosition', 'getFrontApplicationCursorType', 'getSelection', 'hasTextSelected',
  ]);
  assert.strictEqual(report.simulated, true);
  // The demo scene answers, whatever this machine's backend is.
  const machine = require('frontmost-selection/backend');
  assert.deepStrictEqual(report.backend, machine.name === 'simulated' ? { ...machine }
    : { name: 'simulated', reason: `the demo scene (--demo); this machine's backend: ${machine.name}` });
  assert.deepStrictEqual(report.getSelection.value, {
    text: 'Hello from the simulated desktop',
    editable: true,
    application: { pid: 501, name: 'Editor', bundleIdentifier: 'com.example.editor' },
  });
  assert.deepStrictEqual(report.hasTextSelected, { value: '0' });
});

test('the readable report names the backend, then puts permissions first', () => {
  const { status, stdout } = run('--demo');
  assert.strictEqual(status, 0);
  const { name, reason } = require('frontmost-selection/backend');
  assert.strictEqual(stdout.split('\n')[0], name === 'simulated'
    ? `frontmost-selection — backend: simulated, demo scene (${reason})`
    : `frontmost-selection — backend: simulated, demo scene (--demo; this machine's backend: ${name})`);
  const headings = stdout.split('\n').filter((line) => /^[A-Z]/.test(line));
  assert.deepStrictEqual(headings, ['Permissions', 'Front application', 'Selection']);
  assert.match(stdout, /text:\s+"Hello from the simulated desktop"/);
});

test('the three answers that never change are labelled as fixed', () => {
  const { stdout } = run('--demo');
  const rows = stdout.split('\n').filter((line) => line.includes('(fixed: '));
  assert.deepStrictEqual(rows.map((line) => line.trim().split(':')[0]),
    ['getFrontApplicationPosition', 'getFrontApplicationCursorType', 'hasTextSelected']);
  assert.match(stdout, /hasTextSelected: +"0" {2}\(fixed: always "0", whatever is selected\)/);
});

test('a wrong option is named, with the usage and exit status 2', () => {
  for (const option of ['--bogus', '-x', 'json']) {
    const { status, stderr, stdout } = run('--demo', option);
    assert.strictEqual(status, 2, option);
    assert.ok(stderr.startsWith(`frontmost-selection: unknown option ${JSON.stringify(option)}\n\nusage: frontmost-selection`), stderr);
    assert.strictEqual(stdout, '');
  }
});

test('--watch --demo says its mode, then prints the demo selection', () => {
  const { signal, stdout } = spawnSync(process.execPath, [tool, '--watch', '--demo'], {
    encoding: 'utf8',
    timeout: 1500,
    killSignal: 'SIGINT',
  });
  assert.strictEqual(signal, 'SIGINT', 'it watches until interrupted');
  const lines = stdout.trim().split('\n');
  assert.match(lines[0], /^watching \(events: [^)]*\) the simulated desktop's demo scene; Ctrl-C to stop$/);
  assert.match(lines[1], /^\d{4}-\d\d-\d\dT[\d:.]+Z \{"text":"Hello from the simulated desktop","editable":true,/);
  assert.strictEqual(lines.length, 2, 'one line per change, and the demo scene does not change');
});

test('--watch --json prints one JSON object per change and per line, its first lines on stderr', () => {
  const { signal, stdout, stderr } = spawnSync(process.execPath, [tool, '--watch', '--json', '--demo'], {
    encoding: 'utf8',
    timeout: 1500,
    killSignal: 'SIGINT',
  });
  assert.strictEqual(signal, 'SIGINT');
  assert.match(stderr, /^watching \(events: [^)]*\) the simulated desktop's demo scene; /);
  const lines = stdout.split('\n');
  assert.strictEqual(lines.pop(), '');
  assert.strictEqual(lines.length, 1, stdout);
  const { time, ...change } = JSON.parse(lines[0]);
  assert.ok(!Number.isNaN(Date.parse(time)), time);
  assert.deepStrictEqual(change, {
    selection: { text: 'Hello from the simulated desktop', editable: true,
      application: { pid: 501, name: 'Editor', bundleIdentifier: 'com.example.editor' } },
    error: null,
  });
});

test('output whose reader has gone ends the tool quietly', async () => {
  for (const args of [['--demo'], ['--json', '--demo'], ['--watch', '--demo'], ['--watch', '--json', '--demo']]) {
    const child = spawn(process.execPath, [tool, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.destroy(); // as `| head -n 0` does: the tool's first write fails with EPIPE
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const [status, signal] = await new Promise((resolve) => child.on('close', (...end) => resolve(end)));
    assert.deepStrictEqual({ status, signal }, { status: 0, signal: null }, `${args.join(' ')}\n${stderr}`);
    assert.doesNotMatch(stderr, /EPIPE|Error/, args.join(' '));
  }
});

test('--version prints the version; --help the usage, every option in it', () => {
  const version = run('--version');
  assert.deepStrictEqual([version.status, version.stdout], [0, `${require('../../package.json').version}\n`]);
  const help = run('--help');
  assert.strictEqual(help.status, 0);
  for (const option of ['--json', '--watch', '--demo', '--ask', '--version', '--help']) {
    assert.match(help.stdout, new RegExp(`^  ${option} `, 'm'), option);
  }
});
