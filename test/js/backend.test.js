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
const { prebuildFileName } = require('../../lib/addons');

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

test('without the AT-SPI library the module answers from the simulated desktop, and says so once',
  { skip: !builtOverAtspi && 'needs the module built over AT-SPI' }, (t) => {
    // The module as built, but needing a GIO that no system has.
    const missing = needingInstead(fs.readFileSync(path.join(release, 'selection.node')), 'libgio-2.0.so.0', 'libgio-2.0.so.9');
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
      backend: { name: 'simulated', reason: 'the AT-SPI backend could not load: libgio-2.0.so.9 is missing' },
      simulated: true,
      answer: 'no front process',
    });
    assert.deepStrictEqual(warnings, [{
      name: 'FrontmostSelectionWarning',
      code: 'FRONTMOST_SELECTION_SIMULATED',
      message: 'frontmost-selection answers from the simulated desktop, not from this desktop: ' +
        'the AT-SPI backend could not load: libgio-2.0.so.9 is missing.',
      detail: 'Install libglib2.0-0 (Debian, Ubuntu: sudo apt-get install libglib2.0-0), then start the application again.',
    }]);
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

test('status() of the simulated desktop: its own cause, then the macOS causes its scene makes', async () => {
  const desktop = require('frontmost-selection/desktop');
  const { status } = require('frontmost-selection/backend');
  const cases = [
    [{ trusted: true, inputMonitoring: 0 }, true, ['SIMULATED']],
    [{ trusted: false, inputMonitoring: 0 }, false, ['SIMULATED', 'ACCESSIBILITY_NOT_TRUSTED']],
    [{ trusted: true, inputMonitoring: 1 }, true, ['SIMULATED', 'INPUT_MONITORING_DENIED']],
    [{ trusted: false, inputMonitoring: 2 }, false, ['SIMULATED', 'ACCESSIBILITY_NOT_TRUSTED', 'INPUT_MONITORING_NOT_DETERMINED']],
  ];
  try {
    for (const [scene, ready, codes] of cases) {
      desktop.load(scene);
      const answer = await status({ desktop: desktop.selection });
      const label = JSON.stringify(scene);
      assert.strictEqual(answer.ready, ready, label);
      assert.deepStrictEqual(answer.causes.map(({ code }) => code), codes, label);
      assert.deepStrictEqual([answer.backend.name, answer.trusted], ['simulated', scene.trusted], label);
      for (const each of answer.causes) {
        assert.deepStrictEqual(Object.keys(each), ['code', 'blocks', 'message', 'hint'], label);
        assert.strictEqual(each.blocks, each.code === 'ACCESSIBILITY_NOT_TRUSTED', `${label} ${each.code}`);
      }
    }
    const stale = (await status({ desktop: desktop.selection })).causes[1];
    assert.match(stale.hint, /Privacy & Security > Accessibility.*remove it from the list with - and add it again/);
    assert.deepStrictEqual(desktop.faults(), []);
  } finally {
    desktop.reset();
  }
});

test('status() checks its options at once', () => {
  const { status } = require('frontmost-selection/backend');
  assert.throws(() => status({ desktp: null }), { name: 'TypeError', message: /^unknown option "desktp" \(did you mean "desktop"\?\)/ });
  assert.throws(() => status({ desktop: {} }), { name: 'TypeError', message: /^desktop must be/ });
  assert.throws(() => status(null), { name: 'TypeError', message: 'options must be an object' });
});

test('status() of a module that answers from the simulated desktop in place of this one: not ready, and why', (t) => {
  const simulated = builtOverAtspi ? 'selection_simulated.node' : 'selection.node';
  const dir = packageCopy(t, { 'selection.node': fs.readFileSync(path.join(release, simulated)) });
  const { out } = run(dir, 'return require(\'./lib/backend.js\').status();');
  assert.strictEqual(out.ready, false);
  assert.deepStrictEqual(out.causes.map(({ code, blocks }) => [code, blocks]), [['SIMULATED', true]]);
  assert.strictEqual(out.causes[0].message, `Answers from the simulated desktop, not from this desktop: ${out.backend.reason}.`);
});

/** `addon` with every occurrence of the string `from` turned to `to` (no longer), NUL-padded, as a loader reads it. */
function renamed(addon, from, to) {
  assert.ok(to.length <= from.length);
  const needle = Buffer.from(`${from}\0`);
  assert.ok(addon.includes(needle), `the addon holds ${from}`);
  const stand = Buffer.concat([Buffer.from(to), Buffer.alloc(needle.length - to.length)]);
  let patched = addon;
  for (let at = patched.indexOf(needle); at >= 0; at = patched.indexOf(needle, at + 1)) {
    patched = Buffer.concat([patched.subarray(0, at), stand, patched.subarray(at + needle.length)]);
  }
  return patched;
}

/** This system's glibc, as Node.js reports it. */
const glibc = process.platform === 'linux' ? process.report.getReport().header.glibcVersionRuntime : undefined;

test('a prebuild the loader refuses for want of a newer glibc or libstdc++ says what is lacking and what builds one',
  { skip: (!builtOverAtspi || !glibc) && 'needs the module built over AT-SPI, on glibc' }, (t) => {
    const platform = `${os.platform()}-${os.arch()}`;
    const prefix = `frontmost-selection's prebuild for ${platform} does not load on this system: `;
    const suffix = '. Build it from source here: npm rebuild frontmost-selection';
    // Every addon of the build, needing a version of its C or C++ runtime that no system has.
    const cases = [
      { from: 'GLIBC_2.2.5', to: 'GLIBC_9.2.5',
        lacking: `it needs GLIBC_9.2.5 of the C library (glibc), newer than this system's (glibc ${glibc})` },
      { from: 'GLIBCXX_3.4', to: 'GLIBCXX_9.4',
        lacking: 'it needs GLIBCXX_9.4 of the C++ runtime (libstdc++), newer than this system\'s' },
    ];
    for (const { from, to, lacking } of cases) {
      const dir = packageCopy(t, null);
      const folder = path.join(dir, 'prebuilds', platform);
      fs.mkdirSync(folder, { recursive: true });
      for (const file of fs.readdirSync(release).filter((name) => name.endsWith('.node'))) {
        fs.writeFileSync(path.join(folder, prebuildFileName(path.basename(file, '.node'))),
          renamed(fs.readFileSync(path.join(release, file)), from, to));
      }
      const { out } = run(dir, `
        const outcomes = {};
        for (const entry of ['index', 'desktop', 'backend']) {
          try {
            require('./lib/' + entry + '.js');
            outcomes[entry] = 'loaded';
          } catch (error) {
            outcomes[entry] = { code: error.code, message: error.message, cause: /not found/.test(error.cause.message) };
          }
        }
        return outcomes;`);
      const expected = { code: 'ERR_FRONTMOST_SELECTION_INCOMPATIBLE_BUILD', message: `${prefix}${lacking}${suffix}`, cause: true };
      assert.deepStrictEqual(out, { index: expected, desktop: expected, backend: expected }, from);
      // The install script then compiles, and says why.
      const check = spawnSync(process.execPath, [path.join(dir, 'lib', 'install-check.js')], { encoding: 'utf8' });
      assert.strictEqual(check.status, 1, from);
      assert.strictEqual(check.stderr.trim(), `frontmost-selection: ${prefix}${lacking}${suffix}`, from);
    }
  });

test('a missing library is named with the Debian package that brings it',
  { skip: !builtOverAtspi && 'needs the module built over AT-SPI' }, (t) => {
    const cases = [
      { library: 'libgio-2.0.so.9', install: 'libglib2.0-0' },
      { library: 'libdbus-1.so.9', install: 'libdbus-1-3' },
      { library: 'libxcb.so.9', install: 'libxcb1' },
    ];
    for (const { library, install } of cases) {
      const dir = packageCopy(t, {
        'selection.node': renamed(fs.readFileSync(path.join(release, 'selection.node')), 'libgio-2.0.so.0', library),
        'selection_simulated.node': fs.readFileSync(path.join(release, 'selection_simulated.node')),
        'desktop.node': fs.readFileSync(path.join(release, 'desktop.node')),
      });
      const { out, warnings } = run(dir, "require('./lib/index.js'); return { ...require('./lib/backend.js') };");
      assert.deepStrictEqual(out, { name: 'simulated', reason: `the AT-SPI backend could not load: ${library} is missing` });
      assert.strictEqual(warnings[0].detail,
        `Install ${install} (Debian, Ubuntu: sudo apt-get install ${install}), then start the application again.`);
    }
  });

test('musl\'s loader refusing a glibc prebuild is told apart from a missing library', () => {
  const { lacking } = require('../../lib/addons');
  const musl = 'it is built for glibc, and this system\'s C library (musl, say) lacks what it needs';
  const cases = [
    ['Error relocating /app/prebuilds/linux-x64/selection.node: __sprintf_chk: symbol not found', musl],
    ['Error relocating /app/prebuilds/linux-x64/selection.node: gnu_get_libc_version: symbol not found', musl],
    ['Error loading shared library libgio-2.0.so.0: No such file or directory (needed by /app/selection.node)', null],
    ['libgio-2.0.so.0: cannot open shared object file: No such file or directory', null],
  ];
  for (const [message, expected] of cases) assert.strictEqual(lacking(new Error(message)), expected, message);
});
