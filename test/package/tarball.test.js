'use strict';
// The package as a user gets it: the tarball a release publishes (packed from
// a checkout after `npm run prebuild` made the Linux prebuilds, x64 and arm64,
// `npm run prebuild -- --platform darwin` the macOS ones and `-- --platform
// win32` the Windows one),
// installed into a fresh project on a machine without a compiler and without
// pkg-config, where the AT-SPI backend must load and answer on a real
// desktop session, to the module and to the package's command, and its
// Windows prebuild must load under Wine; and the packed sources alone installed with
// --ignore-scripts, which must say what to run, and that must mend it.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Session, skipReason, poll } = require('../e2e/session');
const { writeConsumer, typeCheck } = require('../types/consumer');
const { needingInstead } = require('../js/missing-library');
const darwin = require('../../scripts/cross/darwin');
const linux = require('../../scripts/cross/linux');
const { readMachO, verifyAdhocSignature } = require('../mac/macho');
const wine = require('../windows/wine');
const { prebuildFileName } = require('../../lib/addons');
const nodeLines = require('../node-lines');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..');
const reason = skipReason();
const platform = `${os.platform()}-${os.arch()}`;
// Where mingw-w64 and Wine are at hand, the release carries the Windows prebuild too.
const windowsReason = wine.skipReason();
const ADDONS = ['desktop', 'selection', 'selection_simulated', 'watch'];
// The Electron whose rebuild tool the release is tried with.
const ELECTRON = '33.0.0';
// Each addon's file in the prebuild folder `folder` (platform-arch).
const prebuilt = (folder, addon) => prebuildFileName(addon, folder.split('-')[1]);
// What the AT-SPI prebuilds may link: GLib's GIO (libglib2.0-0), libxcb
// (which a desktop with X has through libx11-6), libdbus-1 (libdbus-1-3) and
// the C library's parts; the dynamic loader with libc6 (for the module's
// thread-local storage). The C++ runtime is linked into each addon.
const RUNTIME_LIBRARIES = ['libxcb.so.1', 'libgio-2.0.so.0', 'libgobject-2.0.so.0', 'libglib-2.0.so.0', 'libdbus-1.so.3',
  'libm.so.6', 'libc.so.6', 'libpthread.so.0', 'libdl.so.2'];
const isRuntimeLibrary = (library) => RUNTIME_LIBRARIES.includes(library) || /^ld-linux[-.\w]*\.so\.\d+$/.test(library);
// The macOS prebuilds a release carries, made here with clang, ld64.lld and
// Apple's SDK; without them (outside CI) the release is this platform's alone.
const MACOS = { arm64: '11.0', x64: '10.15' };
const macosLacking = darwin.missing();
// The Linux prebuilds a release carries, x64 and arm64, made with zig (scripts/cross/linux.js).
const LINUX_ARCHS = Object.keys(linux.ARCHS);
const linuxLacking = os.platform() === 'linux' ? LINUX_ARCHS.map((arch) => linux.missing(arch)).filter(Boolean).join(', ') || null
  : 'the Linux prebuilds are made on Linux';
if (linuxLacking && process.env.CI === 'true' && !reason) {
  throw new Error(`the release must carry the Linux prebuilds, and they cannot be made here: they need ${linuxLacking}`);
}
if (macosLacking && process.env.CI === 'true' && !reason) {
  throw new Error(`the release must carry the macOS prebuilds, and they cannot be made here: they need ${macosLacking}`);
}

if (nodeLines.installHint() && process.env.CI === 'true' && !reason) {
  throw new Error(`the release must be tried with Electron's rebuild tool: it ${nodeLines.installHint()}`);
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 600000, ...options });
  assert.strictEqual(result.status, 0, `${command} ${args.join(' ')}\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

/** Packs the package in `dir` into `destination`; gives the tarball's path. */
function pack(dir, destination) {
  fs.mkdirSync(destination, { recursive: true });
  const [{ filename }] = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', destination], { cwd: dir }));
  return path.join(destination, filename);
}

/** A fresh project that depends on nothing yet, with `fields` in its package.json. */
function freshProject(dir, fields = {}) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'fresh-app', version: '1.0.0', private: true, ...fields }));
  return dir;
}

/** A PATH with node, npm and a shell on it, and no compiler, make or pkg-config. */
function bareSearchPath(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (const command of ['node', 'npm', 'sh']) {
    fs.symlinkSync(run('sh', ['-c', `command -v ${command}`]).trim(), path.join(dir, command));
  }
  return dir;
}

describe('the packed package in a fresh project', { skip: reason || (linuxLacking && `the Linux prebuilds need ${linuxLacking}`) || false }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-package-'));
  let source;   // the packed sources
  let release;  // the packed sources with the prebuild
  let session;

  before(() => {
    // A checkout of this worktree, without its builds and prebuilds.
    const checkout = path.join(work, 'checkout');
    for (const file of run('git', ['ls-files', '-co', '--exclude-standard'], { cwd: root }).split('\n').filter(Boolean)) {
      if (!fs.existsSync(path.join(root, file))) continue;
      fs.mkdirSync(path.dirname(path.join(checkout, file)), { recursive: true });
      fs.copyFileSync(path.join(root, file), path.join(checkout, file));
    }
    fs.symlinkSync(path.join(root, 'node_modules'), path.join(checkout, 'node_modules'));
    source = pack(checkout, path.join(work, 'source'));
    // A release: the same, with the Linux prebuilds, x64 and arm64 (the checkout is not beside tmp/zig: zig is named).
    run('npm', ['run', 'prebuild'], { cwd: checkout, env: { ...process.env, JOBS: '4', ZIG: linux.findZig() } });
    // The checkout is not beside shared/: the SDK is named.
    if (!macosLacking) {
      run('npm', ['run', 'prebuild', '--', '--platform', 'darwin'],
        { cwd: checkout, env: { ...process.env, JOBS: '4', MACOS_SDK: darwin.findSdk() } });
    }
    if (!windowsReason) run('npm', ['run', 'prebuild', '--', '--platform', 'win32'], { cwd: checkout });
    release = pack(checkout, path.join(work, 'release'));
  });

  after(async () => {
    if (session) await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('the release holds the Linux prebuilds, x64 and arm64, each linking only GLib, libxcb, libdbus-1 and the C library', () => {
    const files = run('tar', ['tzf', release]).split('\n').filter(Boolean).map((file) => file.replace(/^package\//, ''));
    const platforms = [...LINUX_ARCHS.map((arch) => `linux-${arch}`), ...(macosLacking ? [] : Object.keys(MACOS).map((arch) => `darwin-${arch}`)),
      ...(windowsReason ? [] : ['win32-x64'])];
    assert.deepStrictEqual(files.filter((file) => file.startsWith('prebuilds/')).sort(),
      platforms.flatMap((folder) => ADDONS.map((addon) => `prebuilds/${folder}/${prebuilt(folder, addon)}`)).sort());
    for (const file of ['LICENSE', 'CHANGELOG.md', 'README.md', 'lib/index.mjs', 'lib/backend.js', 'binding.gyp']) {
      assert.ok(files.includes(file), file);
    }
    assert.deepStrictEqual(files.filter((file) => /^(test|scripts|bench)\//.test(file)), []);
    const unpacked = path.join(work, 'unpacked');
    fs.mkdirSync(unpacked);
    run('tar', ['xzf', release, '-C', unpacked]);
    for (const arch of LINUX_ARCHS) {
      const file = path.join(unpacked, 'package', 'prebuilds', `linux-${arch}`, prebuilt(`linux-${arch}`, 'selection'));
      assert.strictEqual(linux.elfArch(file), arch);
      const needed = run('readelf', ['-d', file])
        .split('\n').map((line) => /\(NEEDED\)\s+Shared library: \[(.+)\]/.exec(line)).filter(Boolean).map((match) => match[1]);
      assert.ok(needed.includes('libgio-2.0.so.0'), `the linux-${arch} prebuild is the AT-SPI backend`);
      assert.deepStrictEqual(needed.filter((library) => !isRuntimeLibrary(library)), [], arch);
    }
  });

  test('the release carries the macOS prebuilds: each for its architecture and minimum macOS, signed on arm64',
    { skip: macosLacking ? `the macOS prebuilds need ${macosLacking}` : false }, () => {
      const unpacked = path.join(work, 'unpacked', 'package', 'prebuilds');
      for (const [arch, minos] of Object.entries(MACOS)) {
        for (const addon of ADDONS) {
          const name = prebuilt(`darwin-${arch}`, addon);
          const bytes = fs.readFileSync(path.join(unpacked, `darwin-${arch}`, name));
          const { arch: made, build } = readMachO(bytes);
          assert.deepStrictEqual([made, build.platform, build.minos], [arch, 'macos', minos], `darwin-${arch}/${name}`);
          if (arch === 'arm64') assert.strictEqual(verifyAdhocSignature(bytes), name);
        }
      }
    });

  test('installs without a compiler or pkg-config, and the AT-SPI backend reads a real application', async () => {
    // Its install script allowed: it must find the prebuild and compile nothing.
    const app = freshProject(path.join(work, 'app'), { allowScripts: { 'frontmost-selection': true } });
    const bin = bareSearchPath(path.join(work, 'bare-bin'));
    for (const tool of ['cc', 'gcc', 'g++', 'c++', 'clang', 'make', 'pkg-config', 'python3']) {
      assert.notStrictEqual(spawnSync('sh', ['-c', `command -v ${tool}`], { env: { PATH: bin } }).status, 0, tool);
    }
    const output = run('npm', ['install', '--foreground-scripts', release],
      { cwd: app, env: { ...process.env, PATH: bin, PKG_CONFIG_LIBDIR: path.join(work, 'nowhere') } });
    assert.match(output, /> frontmost-selection@[\d.]+ install\n> node-gyp-build\n/);
    assert.ok(!fs.existsSync(path.join(app, 'node_modules', 'frontmost-selection', 'build')), 'nothing was compiled');
    // Each platform's consumer is given the addons of its own folder: here
    // this platform's, and a Mac's (os.platform and os.arch made to say so) the macOS ones.
    const installed = path.join(app, 'node_modules', 'frontmost-selection');
    const given = (fakePlatform, fakeArch) => JSON.parse(run(process.execPath, ['-e', `
      const os = require('os');
      ${fakePlatform ? `os.platform = () => '${fakePlatform}'; os.arch = () => '${fakeArch}';` : ''}
      const addons = require(${JSON.stringify(path.join(installed, 'lib', 'addons.js'))});
      console.log(JSON.stringify(${JSON.stringify(ADDONS)}.map((addon) =>
        require('path').relative(${JSON.stringify(installed)}, addons.file(addon)))));`], { cwd: app }));
    assert.deepStrictEqual(given(), ADDONS.map((addon) => path.join('prebuilds', platform, prebuilt(platform, addon))));
    // An arm64 machine's, the linux-arm64 ones.
    assert.deepStrictEqual(given('linux', 'arm64'), ADDONS.map((addon) => path.join('prebuilds', 'linux-arm64', prebuilt('linux-arm64', addon))));
    if (!macosLacking) {
      for (const arch of Object.keys(MACOS)) {
        assert.deepStrictEqual(given('darwin', arch), ADDONS.map((addon) => path.join('prebuilds', `darwin-${arch}`, prebuilt(`darwin-${arch}`, addon))));
      }
    }

    session = new Session();
    await session.startDisplayAndBus();
    await session.startAccessibilityBus();
    const gtk = await session.startApp();
    await gtk.command({ show: 'entry', text: 'Hello, world', start: 7, end: 12 });
    const program = `
      const backend = require('frontmost-selection/backend');
      const { getSelection } = require('frontmost-selection');
      (async () => {
        for (const start = Date.now(); Date.now() - start < 20000;) {
          const selection = await getSelection().catch((error) => error.message);
          if (selection.text === 'world') return console.log(JSON.stringify({ backend, selection }));
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        console.log(JSON.stringify({ backend, selection: await getSelection().catch((error) => error.message) }));
      })();`;
    const answer = JSON.parse(run(process.execPath, ['-e', program], { cwd: app, env: { ...session.env, PATH: bin } }));
    assert.deepStrictEqual(answer, {
      backend: { name: 'atspi', reason: 'reads the desktop through AT-SPI' },
      selection: { text: 'world', editable: true, application: { pid: gtk.pid, name: gtk.executableName } },
    });
    // The package's command, as npx runs it, names that backend and reads the same selection.
    const report = run(path.join(app, 'node_modules', '.bin', 'frontmost-selection'), [], { cwd: app, env: { ...session.env, PATH: bin } });
    assert.strictEqual(report.split('\n')[0], 'frontmost-selection — backend: atspi (reads the desktop through AT-SPI)');
    const json = JSON.parse(run(path.join(app, 'node_modules', '.bin', 'frontmost-selection'), ['--json'],
      { cwd: app, env: { ...session.env, PATH: bin } }));
    assert.deepStrictEqual([json.backend.name, json.getSelection.value.text], ['atspi', 'world']);
  });

  test('every link of the README and the docs leads to a file of the installed package', () => {
    const installed = path.join(work, 'app', 'node_modules', 'frontmost-selection');
    const pages = ['README.md', ...fs.readdirSync(path.join(installed, 'docs')).map((page) => `docs/${page}`)];
    assert.ok(pages.includes('docs/api.md'), pages.join(' '));
    for (const page of pages) {
      const text = fs.readFileSync(path.join(installed, page), 'utf8');
      for (const [, target] of text.matchAll(/\]\(([^)#\s:]+)(?:#[^)\s]*)?\)/g)) {
        assert.ok(fs.existsSync(path.join(installed, path.dirname(page), target)), `${page} links ${target}`);
      }
    }
  });

  // Electron's rebuild tool (@electron/rebuild: what Electron Forge and electron-builder's install-app-deps run)
  // over `app` for one platform and architecture, with a home of its own, in Node 22 (it needs 22.12 or later).
  // Headers come from nowhere but `home`: an address that answers nothing stands for Electron's.
  function electronRebuild(app, home, platform, arch) {
    const program = `import { rebuild } from ${JSON.stringify(pathToFileURL(nodeLines.electronRebuild()).href)};
      await rebuild({ buildPath: ${JSON.stringify(app)}, electronVersion: '${ELECTRON}', platform: '${platform}',
        arch: '${arch}', onlyModules: ['frontmost-selection'], force: true, headerURL: 'http://127.0.0.1:9' });`;
    fs.mkdirSync(home, { recursive: true });
    // A file, not -e: the tool forks node-gyp with this process's options.
    const file = path.join(home, 'rebuild.mjs');
    fs.writeFileSync(file, program);
    return spawnSync(nodeLines.nodeBinary(22), [file],
      { cwd: app, encoding: 'utf8', timeout: 600000, env: { ...process.env, HOME: home, DEBUG: 'electron-rebuild' } });
  }

  test('Electron\'s rebuild tool takes the prebuild of each platform the release carries, and compiles nothing',
    { skip: nodeLines.installHint() || false }, () => {
      const installed = path.join(work, 'app', 'node_modules', 'frontmost-selection');
      const folders = fs.readdirSync(path.join(installed, 'prebuilds')).sort();
      assert.ok(folders.includes(platform), folders.join(' '));
      for (const folder of folders) {
        const [folderPlatform, arch] = folder.split('-');
        const { status, stderr } = electronRebuild(path.join(work, 'app'), path.join(work, 'electron-home'), folderPlatform, arch);
        assert.strictEqual(status, 0, `${folder}: ${stderr}`);
        assert.ok(stderr.includes(`Found prebuilt Node-API module in ${path.join(installed, 'prebuilds', folder)}`), `${folder}: ${stderr}`);
        // It records what it did in build/Release/.forge-meta, beside no addon.
        assert.deepStrictEqual(fs.readdirSync(path.join(installed, 'build', 'Release')), ['.forge-meta'], folder);
        // A compiled addon would be copied to bin/<platform>-<arch>-<abi>/, beside the package's command.
        assert.deepStrictEqual(fs.readdirSync(path.join(installed, 'bin')), ['frontmost-selection.js'], folder);
      }
    });

  test('where no prebuild fits, Electron\'s rebuild tool compiles the package, and the build reads the desktop',
    { skip: nodeLines.installHint() || false }, () => {
      const app = freshProject(path.join(work, 'source-app'));
      run('npm', ['install', '--ignore-scripts', source], { cwd: app });
      // Electron's headers as the tool keeps them, here those of this Node: a Node-API build needs no more.
      // Where it keeps them depends on whether it rebuilds modules one at a time: both places.
      const home = path.join(work, 'electron-source-home');
      for (const headers of [path.join(home, '.electron-gyp', ELECTRON), path.join(home, '.electron-gyp', '_p', 'frontmost-selection', ELECTRON)]) {
        fs.cpSync(path.join(darwin.nodeRootDir(), 'include', 'node'), path.join(headers, 'include', 'node'), { recursive: true });
        fs.writeFileSync(path.join(headers, 'installVersion'), '11\n');
      }
      const { status, stderr } = electronRebuild(app, home, os.platform(), os.arch());
      assert.strictEqual(status, 0, stderr);
      assert.match(stderr, /built via node-gyp: frontmost-selection/);
      const program = `const backend = require('frontmost-selection/backend');
        require('frontmost-selection').getFrontProcessID().then((pid) => console.log(JSON.stringify([backend.name, typeof pid])));`;
      assert.deepStrictEqual(JSON.parse(run(process.execPath, ['-e', program], { cwd: app })), ['atspi', 'number']);
      assert.ok(fs.existsSync(path.join(app, 'node_modules', 'frontmost-selection', 'build', 'Release', 'selection.node')));
    });

  test('its win32-x64 prebuild loads in Wine\'s node.exe, from a host renamed as an application would be',
    { skip: windowsReason || false }, async () => {
      const app = freshProject(path.join(work, 'windows-app'));
      const modules = path.join(app, 'node_modules');
      fs.mkdirSync(modules);
      run('tar', ['xzf', release, '-C', modules]);
      fs.renameSync(path.join(modules, 'package'), path.join(modules, 'frontmost-selection'));
      fs.cpSync(path.join(root, 'node_modules', 'node-gyp-build'), path.join(modules, 'node-gyp-build'), { recursive: true });
      const windows = await new wine.WineSession().start();
      try {
        const host = path.join(app, 'Editor.exe');
        fs.copyFileSync(wine.NODE_EXE, host);
        const program = `
          const load = require('module').createRequire(process.argv[1] + '\\\\app.js');
          load('frontmost-selection').getFrontProcessID().then((pid) =>
            console.log(JSON.stringify({ backend: load('frontmost-selection/backend').name, pid: typeof pid })));`;
        const { status, output } = await windows.runWindows(['-e', program, wine.windowsPath(app)], { exe: host });
        assert.strictEqual(status, 0, output);
        assert.deepStrictEqual(JSON.parse(output.trim().split('\n').pop()), { backend: 'windows', pid: 'number' });
      } finally {
        await windows.stop();
      }
    });

  test('in that project, import and require give the same objects, and a strict TypeScript consumer checks', () => {
    const app = path.join(work, 'app');
    const program = `
      import { createRequire } from 'node:module';
      import selection, { getSelection } from 'frontmost-selection';
      import desktop, { load } from 'frontmost-selection/desktop';
      import backend from 'frontmost-selection/backend';
      const require = createRequire(import.meta.url);
      console.log(JSON.stringify([selection === require('frontmost-selection'),
        getSelection === require('frontmost-selection').getSelection,
        desktop === require('frontmost-selection/desktop'), load === desktop.load,
        backend === require('frontmost-selection/backend')]));`;
    assert.deepStrictEqual(JSON.parse(run(process.execPath, ['--input-type=module', '-e', program], { cwd: app })),
      [true, true, true, true, true]);
    writeConsumer(app);
    assert.deepStrictEqual(typeCheck(path.join(root, 'node_modules', '.bin', 'tsc'), app), { status: 0, output: '' });
  });

  test('where the prebuild cannot find GIO, the module answers from the simulated desktop and warns once', () => {
    // That project on a machine without GIO: its prebuild needs one no system has.
    const app = path.join(work, 'app-without-gio');
    fs.cpSync(path.join(work, 'app'), app, { recursive: true, verbatimSymlinks: true });
    const addon = path.join(app, 'node_modules', 'frontmost-selection', 'prebuilds', platform, prebuilt(platform, 'selection'));
    fs.writeFileSync(addon, needingInstead(fs.readFileSync(addon), 'libgio-2.0.so.0', 'libgio-2.0.so.9'));
    const program = `
      const warnings = [];
      process.on('warning', (warning) => warnings.push(warning.code));
      const selection = require('frontmost-selection');
      require('frontmost-selection');
      selection.getSelection().catch((error) => error.code).then((answer) => setImmediate(() => console.log(JSON.stringify({
        backend: require('frontmost-selection/backend'), desktop: selection === require('frontmost-selection/desktop').selection,
        answer, warnings }))));`;
    assert.deepStrictEqual(JSON.parse(run(process.execPath, ['-e', program], { cwd: app })), {
      backend: { name: 'simulated', reason: 'the AT-SPI backend could not load: libgio-2.0.so.9 is missing' },
      desktop: true,
      answer: 'ERR_NO_FRONT_PROCESS',
      warnings: ['FRONTMOST_SELECTION_SIMULATED'],
    });
  });

  test('installed with --ignore-scripts and no prebuild, it says what to run, and that mends it', async () => {
    const app = freshProject(path.join(work, 'app-without-scripts'));
    run('npm', ['install', '--ignore-scripts', source], { cwd: app });
    const load = spawnSync(process.execPath, ['-e', "require('frontmost-selection')"], { cwd: app, encoding: 'utf8' });
    assert.notStrictEqual(load.status, 0);
    assert.match(load.stderr, /frontmost-selection has no native build for .*\. Run: npm rebuild frontmost-selection/);
    run('npm', ['rebuild', 'frontmost-selection'], { cwd: app, env: { ...process.env, JOBS: '4' } });
    assert.strictEqual(run(process.execPath, ['-p', "require('frontmost-selection/backend').name"], { cwd: app }).trim(), 'atspi');
  });
});
