'use strict';
// Which backend answers, and what the package does when the real one cannot
// load or nothing is built: each case in a copy of the package whose build
// holds the addons the case needs, run in a child process.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { needingInstead } = require('./missing-library');

const root = path.join(__dirname, '..', '..');
const release = path.join(root, 'build', 'Release');
const builtOverAtspi = process.platform === 'linux' && fs.existsSync(path.join(release, 'selection_simulated.node'));

/** A copy of the package's sources and lib/ with `addons` (file name -> contents) as its build. */
function packageCopy(t, addons) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-copy-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const part of ['lib', 'src', 'binding.gyp', 'package.json']) {
    fs.cpSync(path.join(root, part), path.join(dir, part), { recursive: true, preserveTimestamps: true });
  }
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(path.join(root, 'node_modules', 'node-gyp-build'), path.join(dir, 'node_modules', 'node-gyp-build'));
  if (addons) {
    fs.mkdirSync(path.join(dir, 'build', 'Release'), { recursive: true });
    for (const [name, contents] of Object.entries(addons)) fs.writeFileSync(path.join(dir, 'build', 'Release', name), contents);
  }
  return dir;
}

/** Runs `program` (an ES module) in `dir`; gives its exit status, its JSON output and its warnings. */
function run(dir, program) {
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', `
    import { createRequire } from 'node:module';
    const require = createRequire(${JSON.stringify(path.join(dir, 'x.js'))});
    const warnings = [];
    process.on('warning', (warning) => warnings.push({ name: warning.name, code: warning.code,
      message: warning.message, detail: warning.detail }));
    const out = await (async () => { ${program} })();
    // Warnings are emitted on the next tick.
    setImmediate(() => console.log(JSON.stringify({ out, warnings })));`],
  { cwd: dir, encoding: 'utf8', timeout: 30000 });
  assert.strictEqual(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

/** The addon files this process has loaded (Linux). */
const LOADED = `(await import('node:fs')).readFileSync('/proc/self/maps', 'utf8').split('\\n')
  .map((line) => line.split(/\\s+/)[5]).filter((file) => file && file.endsWith('.node'))
  .filter((file, i, all) => all.indexOf(file) === i).map((file) => file.split('/').pop())`;

test('frontmost-selection/backend names the backend of this build', () => {
  const backend = require('frontmost-selection/backend');
  const expected = { darwin: 'macos', win32: 'windows', linux: builtOverAtspi ? 'atspi' : 'simulated' }[process.platform] || 'simulated';
  assert.strictEqual(backend.name, expected);
  assert.strictEqual(typeof backend.reason, 'string');
  assert.ok(backend.reason.length > 0);
});

test('the backend entry loads only the module, and the desktop only its own addons, without a warning',
  { skip: process.platform !== 'linux' && 'reads /proc/self/maps' }, () => {
    const simulatedModule = builtOverAtspi ? 'selection_simulated.node' : 'selection.node';
    assert.deepStrictEqual(run(root, `require('frontmost-selection/backend'); return ${LOADED};`),
      { out: ['selection.node'], warnings: [] });
    assert.deepStrictEqual(run(root, `require('frontmost-selection/desktop'); return ${LOADED}.sort();`),
      { out: ['desktop.node', simulatedModule].sort(), warnings: [] });
  });

// Each library the AT-SPI backend needs at run time, as a system lacking it
// would have it: the module as built, but needing a version no system has.
const RUNTIME_LIBRARIES = [
  { library: 'libgio-2.0.so.0', instead: 'libgio-2.0.so.9', install: 'libglib2.0-0' },
  { library: 'libdbus-1.so.3', instead: 'libdbus-1.so.9', install: 'libdbus-1-3' },
];

test('without a library of the AT-SPI backend the module answers from the simulated desktop, and says so once',
  { skip: !builtOverAtspi && 'needs the module built over AT-SPI' }, async (t) => {
    for (const { library, instead, install } of RUNTIME_LIBRARIES) {
      await t.test(library, (t) => {
        const missing = needingInstead(fs.readFileSync(path.join(release, 'selection.node')), library, instead);
        const dir = packageCopy(t, {
          'selection.node': missing,
          'selection_simulated.node': fs.readFileSync(path.join(release, 'selection_simulated.node')),
          'desktop.node': fs.readFileSync(path.join(release, 'desktop.node')),
        });
        const { out, warnings } = run(dir, `
          const selection = require('./lib/index.js');
          const imported = await import('./lib/index.mjs');
          const desktop = require('./lib/desktop.js');
          return {
            backend: { ...require('./lib/backend.js') },
            simulated: selection === desktop.selection && imported.default === selection,
            answer: await selection.getSelection().catch((error) => error.message),
          };`);
        assert.deepStrictEqual(out, {
          backend: { name: 'simulated', reason: `the AT-SPI backend could not load: ${instead} is missing` },
          simulated: true,
          answer: 'no front process',
        });
        assert.deepStrictEqual(warnings, [{
          name: 'FrontmostSelectionWarning',
          code: 'FRONTMOST_SELECTION_SIMULATED',
          message: 'frontmost-selection answers from the simulated desktop, not from this desktop: ' +
            `the AT-SPI backend could not load: ${instead} is missing.`,
          detail: `Install ${install} (Debian, Ubuntu: sudo apt-get install ${install}), then start the application again.`,
        }]);
      });
    }
  });

test('a module built over the simulated desktop says so when it is loaded as the module', (t) => {
  const simulated = builtOverAtspi ? 'selection_simulated.node' : 'selection.node';
  const dir = packageCopy(t, { 'selection.node': fs.readFileSync(path.join(release, simulated)) });
  const { out, warnings } = run(dir, `require('./lib/index.js'); return { ...require('./lib/backend.js') };`);
  assert.strictEqual(out.name, 'simulated');
  assert.strictEqual(warnings.length, 1);
  assert.strictEqual(warnings[0].code, 'FRONTMOST_SELECTION_SIMULATED');
  assert.strictEqual(warnings[0].message,
    `frontmost-selection answers from the simulated desktop, not from this desktop: ${out.reason}.`);
  if (process.platform === 'linux') {
    assert.strictEqual(out.reason, 'built without AT-SPI: pkg-config found no gio-2.0 or no dbus-1 when the module was compiled');
    assert.match(warnings[0].detail, /libglib2\.0-dev libdbus-1-dev.*then run: npm rebuild frontmost-selection$/);
  }
});

test('with nothing built, every entry says what to run', (t) => {
  const dir = packageCopy(t, null);
  const { out } = run(dir, `
    const outcomes = {};
    for (const entry of ['index', 'desktop', 'backend']) {
      try {
        require('./lib/' + entry + '.js');
        outcomes[entry] = 'loaded';
      } catch (error) {
        outcomes[entry] = { code: error.code, message: error.message };
      }
    }
    return outcomes;`);
  const platform = `${os.platform()}-${os.arch()}`;
  const expected = {
    code: 'ERR_FRONTMOST_SELECTION_NO_BUILD',
    message: `frontmost-selection has no native build for ${platform}: its install script did not run ` +
      '(npm install --ignore-scripts, or install scripts not allowed), and no prebuild fits. ' +
      'Run: npm rebuild frontmost-selection',
  };
  assert.deepStrictEqual(out, { index: expected, desktop: expected, backend: expected });
});

test('the install check lets the install script compile only where nothing fits', (t) => {
  const built = (dir) => fs.statSync(path.join(dir, 'build', 'Release', 'selection.node')).mtime;
  const cases = [
    { name: 'nothing built', addons: null, fits: false },
    { name: 'a build newer than its sources', fits: true },
    { name: 'a build older than a source', fits: false,
      change: (dir) => fs.utimesSync(path.join(dir, 'src', 'selection.cc'), new Date(), new Date(built(dir).getTime() + 1000)) },
  ];
  for (const { name, addons, fits, change } of cases) {
    const dir = packageCopy(t, addons === null ? null : Object.fromEntries(fs.readdirSync(release)
      .filter((file) => file.endsWith('.node')).map((file) => [file, fs.readFileSync(path.join(release, file))])));
    if (change) change(dir);
    const check = spawnSync(process.execPath, [path.join(dir, 'lib', 'install-check.js')], { encoding: 'utf8' });
    assert.strictEqual(check.status === 0, fits, `${name}: ${check.stderr}`);
  }
});
