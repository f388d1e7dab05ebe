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
    'getFrontApplicationPosition', 'getFrontApplicationCursorType', 'getSelection', 'readSelection', 'hasTextSelected',
    'status',
  ]);
  assert.strictEqual(report.simulated, true);
  // The demo scene answers, whatever this machine's backend is.
  const machine = require('frontmost-selection/backend');
  assert.deepStrictEqual(report.backend, machine.name === 'simulated' ? { name: machine.name, reason: machine.reason }
    : { name: 'simulated', reason: `the demo scene (--demo); this machine's backend: ${machine.name}` });
  assert.deepStrictEqual(report.getSelection.value, {
    text: 'Hello from the simulated desktop',
    editable: true,
    application: { pid: 501, name: 'Editor', bundleIdentifier: 'com.example.editor' },
  });
  assert.deepStrictEqual(report.hasTextSelected, { value: '0' });
  // The richer read says where the text came from; status() says nothing is missing but the desktop itself.
  assert.deepStrictEqual(report.readSelection.value, { ...report.getSelection.value, bounds: null, source: 'accessibility' });
  assert.strictEqual(report.status.ready, true);
  assert.deepStrictEqual(report.status.causes.map(({ code, blocks }) => [code, blocks]), [['SIMULATED', false]]);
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
  assert.match(stdout, /\n {2}source: +accessibility \(the focused element, through the accessibility API\)\n {2}bounds: +null/);
});

test('the three answers that never change are labelled as fixed', () => {
  const { stdout } = run('--demo');
  const rows = stdout.split('\n').filter((line) => line.includes('(fixed: '));
  assert.deepStrictEqual(rows.map((line) => line.trim().split(':')[0]),
    ['getFrontApplicationPosition', 'getFrontApplicationCursorType', 'hasTextSelected']);
  assert.match(stdout, /hasTextSelected: +"0" {2}\(fixed: always "0", whatever is selected\)/);
});

test('a wrong option is named, with the one nearest to it, the usage and exit status 2', () => {
  for (const [option, meant] of [['--bogus', null], ['--jsno', '--json'], ['json', '--json'], ['--wacth', '--watch'], ['-x', '-h']]) {
    const { status, stderr, stdout } = run('--demo', option);
    assert.strictEqual(status, 2, option);
    const named = `unknown option ${JSON.stringify(option)}${meant ? ` (did you mean ${JSON.stringify(meant)}?)` : ''}`;
    assert.ok(stderr.startsWith(`frontmost-selection: ${named}\n\nusage: frontmost-selection`), stderr);
    assert.strictEqual(stdout, '');
  }
});

test('with no build, one line says what to run, and the exit status is 1', (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  const root = path.join(__dirname, '..', '..');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-unbuilt-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const part of ['bin', 'lib', 'package.json']) fs.cpSync(path.join(root, part), path.join(dir, part), { recursive: true });
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(path.join(root, 'node_modules', 'node-gyp-build'), path.join(dir, 'node_modules', 'node-gyp-build'));
  for (const args of [[], ['--json'], ['--watch'], ['--demo']]) {
    const result = spawnSync(process.execPath, [path.join(dir, 'bin', 'frontmost-selection.js'), ...args], { encoding: 'utf8', timeout: 30000 });
    assert.strictEqual(result.status, 1, args.join(' '));
    assert.strictEqual(result.stdout, '');
    assert.match(result.stderr, /^frontmost-selection: frontmost-selection has no native build for [\w-]+: .*Run: npm rebuild frontmost-selection\n$/);
  }
});

test('--watch ends once what reads its output has gone, with no change to print', { skip: process.platform !== 'linux' && 'Linux tells a closed pipe' }, async () => {
  for (const args of [['--watch', '--demo'], ['--watch', '--json', '--demo']]) {
    const child = spawn(process.execPath, [tool, ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
    // As `| head -n 1` does: the first line read, then the pipe closed, and the demo scene never changes.
    await new Promise((resolve) => child.stdout.once('data', resolve));
    const started = Date.now();
    child.stdout.destroy();
    const [status, signal] = await new Promise((resolve) => child.on('close', (...end) => resolve(end)));
    assert.deepStrictEqual({ status, signal }, { status: 0, signal: null }, args.join(' '));
    assert.ok(Date.now() - started < 2000, `${args.join(' ')} ended after ${Date.now() - started} ms`);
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
  for (const option of ['--json', '--watch', '--context N', '--caret', '--window', '--settle MS', '--demo', '--ask', '-v, --version', '-h, --help']) {
    assert.match(help.stdout, new RegExp(`^  ${option} `, 'm'), option);
  }
  assert.match(help.stdout, /^usage: frontmost-selection \[--json\] \[--watch\] \[--ask\] \[--demo\] \[--version\] \[--help\]$/m);
  assert.deepStrictEqual(run('-v').stdout, version.stdout);
  assert.deepStrictEqual(run('-h').stdout, help.stdout);
});

test('--context, --caret and --window add their rows and JSON fields; wrong values are refused', () => {
  const report = run('--demo', '--context', '200', '--caret', '--window');
  assert.strictEqual(report.status, 0, report.stderr);
  assert.match(report.stdout, /^ {2}context: +null \(not known, or a password field\)$/m);
  assert.match(report.stdout, /^ {2}caret: +null \(not known\)$/m);
  assert.match(report.stdout, /^ {2}window: +"Notes.txt", \{"x":200,"y":120,"width":880,"height":600\}$/m);
  const plain = run('--demo');
  assert.doesNotMatch(plain.stdout, /^ {2}(context|caret|window):/m);
  const json = JSON.parse(run('--json', '--demo', '--window', '--context=5').stdout);
  assert.deepStrictEqual(json.readSelection.value.window, { title: 'Notes.txt', bounds: { x: 200, y: 120, width: 880, height: 600 } });
  assert.strictEqual(json.readSelection.value.context, null);
  assert.ok(!('caret' in json.readSelection.value));
  for (const [args, message] of [
    [['--context'], /--context takes a whole number of characters from 0 to 10000/],
    [['--context', '10001'], /--context takes/],
    [['--context=-1'], /--context takes/],
    [['--settle', '100'], /--settle goes with --watch/],
    [['--watch', '--settle', '20'], /--settle takes a whole number of milliseconds from 50 to 5000/],
    [['--watch', '--caret'], /--context, --caret and --window go with a one-off read, not --watch/],
    [['--caret=1'], /unknown option "--caret=1"/],
  ]) {
    const result = run(...args, '--demo');
    assert.strictEqual(result.status, 2, args.join(' '));
    assert.match(result.stderr, message, args.join(' '));
  }
});

test('--watch --settle --json: the change, then the settled selection with the pointer, one JSON object a line', () => {
  const { signal, stdout } = spawnSync(process.execPath, [tool, '--watch', '--settle', '100', '--json', '--demo'], {
    encoding: 'utf8',
    timeout: 1500,
    killSignal: 'SIGINT',
  });
  assert.strictEqual(signal, 'SIGINT');
  const lines = stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.strictEqual(lines.length, 2, stdout);
  assert.strictEqual(lines[0].selection.text, 'Hello from the simulated desktop');
  const { time, ...settled } = lines[1];
  assert.ok(!Number.isNaN(Date.parse(time)), time);
  assert.deepStrictEqual(settled, { settled: { selection: lines[0].selection, pointer: { x: 640, y: 412 } } });
  const text = spawnSync(process.execPath, [tool, '--watch', '--settle', '100', '--demo'], { encoding: 'utf8', timeout: 1500, killSignal: 'SIGINT' });
  assert.match(text.stdout, /^\S+ settled \(pointer at 640,412\) \{"text":"Hello from the simulated desktop",/m);
});
