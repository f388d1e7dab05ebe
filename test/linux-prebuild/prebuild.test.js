'use strict';
// The Linux prebuilds as older and ARM systems take them, made by the build
// `npm run prebuild` runs (scripts/cross/linux.js) into a folder of the test's
// own: what each file needs of its system, read from its ELF headers
// (readelf); the x64 prebuild loaded by Node.js 22 in a Debian 11 root
// (chroot, glibc 2.31) and the arm64 one by Node.js 22 for arm64 under
// qemu-user in a Debian 11 arm64 root, each reading the simulated desktop and
// a real GTK 3 application over this session's buses, and foot's selection
// under headless sway over data-control with Debian 11's libwayland-client
// 1.18, with every symbol bound at load (LD_BIND_NOW), so that one the old
// system lacks fails the load;
// and this machine's own build (glibc 2.34 and later) refused there, saying
// what Debian 11 lacks and what to run.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const linux = require('../../scripts/cross/linux');
const debianRoot = require('../../scripts/cross/debian-root');
const { Session, skipReason: e2eSkipReason, onPath, poll, startWaylandClient } = require('../e2e/session');
const tools = require('./tools');

const root = path.join(__dirname, '..', '..');
const reason = tools.skipReason() || e2eSkipReason();
if (reason && process.env.CI === 'true') throw new Error(`the Linux prebuilds must be checked, and cannot be here: ${reason}`);
const swayMissing = ['sway', 'foot', 'setpriv'].filter((command) => !onPath(command));
const waylandReason = reason || (swayMissing.length > 0 ? `missing: ${swayMissing.join(', ')}` : null);
if (waylandReason && process.env.CI === 'true') {
  throw new Error(`the Linux prebuilds must be checked on Wayland, and cannot be here: ${waylandReason}`);
}

// What a desktop has of what the prebuilds may link: GLib's GIO, libxcb,
// libdbus-1 and the C library's parts (and its loader, for thread-local storage).
const DESKTOP_LIBRARIES = ['libgio-2.0.so.0', 'libgobject-2.0.so.0', 'libglib-2.0.so.0', 'libxcb.so.1', 'libdbus-1.so.3',
  'libc.so.6', 'libm.so.6', 'libpthread.so.0', 'libdl.so.2', 'librt.so.1'];
const isDesktopLibrary = (library) => DESKTOP_LIBRARIES.includes(library) || /^ld-linux[-.\w]*\.so\.\d+$/.test(library);
// The newest of each runtime's symbol versions a glibc 2.28 system has (GCC 8's libstdc++ for the C++ ones).
const FLOOR = { GLIBC: '2.28', GLIBCXX: '3.4.25', CXXABI: '1.3.11' };
// What an addon may export: the Node-API entry points and the tables one addon finds in another.
const EXPORTED = /^(napi_register_module_v1|node_api_module_get_api_version_v1|frontmost_selection_\w+)$/;
// The C++ runtime's own symbols: none may be exported, nor left to another
// library to provide (glibc's own __cxa_atexit and the like, bound to a GLIBC version, aside).
const CXX_RUNTIME = /^(_Z|__cxa_|__gxx_personality|__dynamic_cast|_Unwind_)/;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, timeout: 600000, ...options });
  assert.strictEqual(result.status, 0, `${command} ${args.join(' ')}\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

/** Runs `command`; resolves with { status, stdout, stderr } (the e2e session keeps running meanwhile). */
function runAsync(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 120000);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

/** What `file` needs and gives, from readelf: { needed, versions, exported, imported (name@version) }. */
function dynamicOf(file) {
  const needed = [...run('readelf', ['-d', '-W', file]).matchAll(/\(NEEDED\)\s+Shared library: \[(.+?)\]/g)].map((m) => m[1]);
  const versions = [...run('readelf', ['-V', '-W', file]).matchAll(/Name: ((?:GLIBC|GLIBCXX|CXXABI)_[\d.]+)/g)]
    .map((m) => m[1]);
  const exported = [];
  const imported = [];
  for (const line of run('readelf', ['--dyn-syms', '-W', file]).split('\n')) {
    const columns = line.trim().split(/\s+/);
    if (columns.length < 8 || !/^\d+:$/.test(columns[0]) || !['GLOBAL', 'WEAK'].includes(columns[4])) continue;
    if (columns[6] === 'UND') imported.push(columns[7]);
    else exported.push(columns[7].split('@')[0]);
  }
  return { needed, versions: [...new Set(versions)], exported, imported };
}

function newerThan(version, floor) {
  const a = version.split('.').map(Number);
  const b = floor.split('.').map(Number);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if ((a[i] || 0) !== (b[i] || 0)) return (a[i] || 0) > (b[i] || 0);
  }
  return false;
}

/** The package as installed in `dir`/app: its lib/ and the prebuild of `arch` alone, with node-gyp-build. */
function installedCopy(dir, arch, prebuilds) {
  const app = path.join(dir, 'app');
  const installed = path.join(app, 'node_modules', 'frontmost-selection');
  fs.mkdirSync(path.join(installed, 'prebuilds'), { recursive: true });
  fs.cpSync(path.join(root, 'lib'), path.join(installed, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(root, 'package.json'), path.join(installed, 'package.json'));
  fs.cpSync(path.join(prebuilds, `linux-${arch}`), path.join(installed, 'prebuilds', `linux-${arch}`), { recursive: true });
  fs.cpSync(path.join(root, 'node_modules', 'node-gyp-build'), path.join(app, 'node_modules', 'node-gyp-build'), { recursive: true });
  return app;
}

/** A program for Node.js in `app` that reads the simulated desktop, then the real one until `text` is selected. */
function readingProgram(app, text) {
  return `
    const load = require('module').createRequire(${JSON.stringify(path.join(app, 'x.js'))});
    (async () => {
      const desktop = load('frontmost-selection/desktop');
      desktop.load({ trusted: true, frontmost: 501, applications: [{ pid: 501, executable: '/usr/bin/editor',
        attributes: { AXFocusedUIElement: { id: 'doc', AXRole: 'AXTextArea', AXSelectedText: 'Hello' } } }] });
      const simulated = await desktop.selection.getSelection();
      const simulatedCalls = desktop.calls().length;
      const { getSelection } = load('frontmost-selection');
      let real;
      for (const start = Date.now(); Date.now() - start < 30000;) {
        real = await getSelection().catch((error) => error.message);
        if (real.text === ${JSON.stringify(text)}) break;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      // The libwayland-client loaded, by its file's name: none off Wayland.
      const wayland = require('fs').readFileSync('/proc/self/maps', 'utf8').match(/libwayland-client\\.so[.\\d]*/);
      console.log(JSON.stringify({ arch: process.arch, glibc: process.report.getReport().header.glibcVersionRuntime,
        node: process.versions.node.split('.')[0], backend: load('frontmost-selection/backend').name,
        simulated, simulatedCalls: simulatedCalls > 0, liveValues: desktop.liveValues(), faults: desktop.faults(), real,
        wayland: wayland && wayland[0] }));
    })();`;
}

describe('the Linux prebuilds', { skip: reason || false }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-linux-prebuild-'));
  const prebuilds = path.join(work, 'prebuilds');
  const roots = {};
  let session;
  let gtk;
  let sway;
  let foot;
  let pointer;

  before(async () => {
    const made = Date.now();
    // The roots are made once a machine; the first run makes them while the prebuilds build.
    const [written] = await Promise.all([
      linux.build({ out: prebuilds, buildDir: path.join(work, 'build') }),
      ...Object.keys(linux.ARCHS).map(async (arch) => {
        roots[arch] = await debianRoot.ensureRoot({ ...tools.testRoot(arch),
          onMake: (dir) => console.log(`# making the Debian ${tools.TEST_ROOT.suite} root for ${arch} in ${dir}`) });
      }),
    ]);
    console.log(`# prebuilds and roots ready in ${((Date.now() - made) / 1000).toFixed(1)} s: ${written.map((file) =>
      `${path.relative(prebuilds, file)} ${Math.round(fs.statSync(file).size / 1024)} KiB`).join(', ')}`);
    session = new Session();
    await session.startDisplayAndBus();
    await session.startAccessibilityBus();
    gtk = await session.startApp();
    await gtk.command({ show: 'entry', text: 'Hello, world', start: 7, end: 12 });
    if (!waylandReason) {
      sway = await session.startSway();
      pointer = await startWaylandClient(sway, ['pointer', '800', '600']);
      foot = sway.run('foot', ['-o', 'font=monospace:pixelsize=13', 'sh', '-c', 'printf "hello wayland world\\n"; exec sleep 1000']);
      await poll(() => sway.focused()?.pid === foot.pid, 'foot focused');
    }
  });

  after(async () => {
    if (session) await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('each file is built for its architecture, needs no symbol version past glibc 2.28\'s, no C++ runtime, and only a desktop\'s libraries', () => {
    for (const arch of Object.keys(linux.ARCHS)) {
      for (const addon of linux.ADDONS) {
        const file = path.join(prebuilds, `linux-${arch}`, linux.prebuildName(addon, arch));
        const where = `linux-${arch}/${path.basename(file)}`;
        assert.strictEqual(linux.elfArch(file), arch, where);
        const { needed, versions, exported, imported } = dynamicOf(file);
        assert.deepStrictEqual(versions.filter((version) => {
          const [, runtime, number] = /^(\w+?)_([\d.]+)$/.exec(version);
          return newerThan(number, FLOOR[runtime]);
        }), [], `${where} needs ${versions.join(' ')}`);
        assert.ok(versions.some((version) => version.startsWith('GLIBC_')), `${where} is linked against glibc`);
        // The C++ runtime is linked in: no libstdc++ or libgcc_s to need, none of its symbols shared.
        assert.deepStrictEqual(needed.filter((library) => !isDesktopLibrary(library)), [], where);
        assert.deepStrictEqual(exported.filter((name) => !EXPORTED.test(name)), [], `${where} exports`);
        assert.ok(exported.includes('napi_register_module_v1'), where);
        assert.deepStrictEqual(imported.filter((name) => CXX_RUNTIME.test(name) && !/@GLIBC_/.test(name)), [], `${where} imports`);
      }
      const { needed } = dynamicOf(path.join(prebuilds, `linux-${arch}`, linux.prebuildName('selection', arch)));
      assert.ok(needed.includes('libgio-2.0.so.0'), `linux-${arch} holds the AT-SPI backend`);
      // Every library the module links is one it loads: none linked into it whole (a -dev package's
      // libfoo.a, where the linker could not follow libfoo.so) with what that one needs left unbound.
      assert.ok(needed.includes('libdbus-1.so.3'), `linux-${arch} needs ${needed.join(' ')}`);
    }
  });

  test('a build whose files come out for another architecture writes no prebuild', async () => {
    // A zig that builds for the host whatever it is asked, with the host's
    // headers and libraries in place of the arm64 root's: what a host build
    // handed --arch arm64 does.
    const wrong = path.join(work, 'wrong-zig');
    const swaps = [[`${linux.sysrootDir('arm64')}/`, '/'], ['aarch64-linux-gnu', 'x86_64-linux-gnu']];
    fs.writeFileSync(wrong, `#!${process.execPath}
const swaps = ${JSON.stringify(swaps)};
const args = process.argv.slice(2).map((arg) => swaps.reduce((text, [from, to]) => text.split(from).join(to), arg));
const { status } = require('child_process').spawnSync(${JSON.stringify(linux.findZig())}, args, { stdio: 'inherit' });
process.exitCode = status === null ? 1 : status;
`, { mode: 0o755 });
    const out = path.join(work, 'wrong-prebuilds');
    const saved = process.env.ZIG;
    process.env.ZIG = wrong;
    try {
      await assert.rejects(linux.build({ archs: ['arm64'], out, buildDir: path.join(work, 'wrong-build') }),
        /selection\.node is built for x64, not arm64: no prebuild written/);
    } finally {
      if (saved === undefined) delete process.env.ZIG;
      else process.env.ZIG = saved;
    }
    assert.ok(!fs.existsSync(path.join(out, 'linux-arm64')), 'nothing written for arm64');
  });

  /** What the program printed, after it ran in `arch`'s Debian 11 root. */
  async function readIn(command, args, env = session.env) {
    const { status, stdout, stderr } = await runAsync(command, args, { env: { ...env, LD_BIND_NOW: '1' } });
    assert.strictEqual(status, 0, `${stdout}\n${stderr}`);
    return JSON.parse(stdout.trim().split('\n').pop());
  }

  /**
   * The same on Wayland: given sway's sockets and no X display, while foot's
   * first 13 characters are selected again and again with the virtual
   * pointer (a selection made before the module's data-control connection
   * is nobody's), until the program ends.
   */
  async function readOnWayland(command, args) {
    const env = { ...session.env, ...sway.module };
    delete env.DISPLAY;
    let done = false;
    const reading = readIn(command, args, env).finally(() => { done = true; });
    while (!done) {
      for (const line of ['move 2 8', 'press', `move ${12 * 8 + 2} 8`, 'release']) await pointer.send(line);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    return reading;
  }

  function expected(arch) {
    return {
      arch,
      glibc: '2.31',
      node: '22',
      backend: 'atspi',
      simulated: { text: 'Hello', editable: true, application: { pid: 501, name: 'editor' } },
      simulatedCalls: true,
      liveValues: 0,
      faults: [],
      real: { text: 'world', editable: true, application: { pid: gtk.pid, name: gtk.executableName } },
      wayland: null,
    };
  }

  function expectedOnWayland(arch) {
    return { ...expected(arch), real: { text: 'hello wayland', editable: false, application: { pid: foot.pid, name: 'foot' } },
      wayland: 'libwayland-client.so.0.3.0' };
  }

  /** The command and arguments that run `node` with `args` in the Debian 11 root for x64. */
  function inBullseye(node, args) {
    // A mount namespace of its own: the temporary folder (the buses' and the
    // display's sockets, the package), /dev and /proc, seen in the root.
    const binds = [...new Set(['/tmp', os.tmpdir()])];
    const script = [...binds.map((bind) => `mkdir -p "$1${bind}" && mount --rbind "${bind}" "$1${bind}"`),
      'mount --rbind /dev "$1/dev"', 'mount -t proc proc "$1/proc"', 'root="$1"; shift', 'exec chroot "$root" "$@"'].join(' && ');
    return ['unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, 'sh', roots.x64, node, ...args]];
  }

  test('the x64 prebuild, in a Debian 11 root, loads in Node.js 22 and reads the simulated desktop and a GTK 3 application', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-bullseye-'));
    try {
      const app = installedCopy(dir, 'x64', prebuilds);
      const node = nodeIn(dir);
      assert.deepStrictEqual(await readIn(...inBullseye(node, ['-e', readingProgram(app, 'world')])), expected('x64'));

      // This machine's own build there, as a prebuild: the loader refuses it,
      // and loading says what Debian 11 lacks and what to run.
      const release = path.join(root, 'build', 'Release');
      const hostBuilt = path.join(dir, 'host-prebuilds', 'linux-x64');
      fs.mkdirSync(hostBuilt, { recursive: true });
      for (const addon of linux.ADDONS) {
        fs.copyFileSync(path.join(release, `${addon}.node`), path.join(hostBuilt, linux.prebuildName(addon, 'x64')));
      }
      const needs = dynamicOf(path.join(release, 'selection.node')).versions;
      if (!needs.some((version) => /^GLIBC_/.test(version) && newerThan(version.slice(6), '2.31'))) return;
      const hostApp = installedCopy(path.join(dir, 'host'), 'x64', path.dirname(hostBuilt));
      const refused = await readIn(...inBullseye(node, ['-e', `
        const load = require('module').createRequire(${JSON.stringify(path.join(hostApp, 'x.js'))});
        try {
          load('frontmost-selection');
          console.log(JSON.stringify('loaded'));
        } catch (error) {
          console.log(JSON.stringify({ code: error.code, message: error.message }));
        }`]));
      assert.strictEqual(refused.code, 'ERR_FRONTMOST_SELECTION_INCOMPATIBLE_BUILD');
      assert.match(refused.message, new RegExp("^frontmost-selection's prebuild for linux-x64 does not load on this system: " +
        "it needs (GLIBC_[\\d.]+ of the C library \\(glibc\\), newer than this system's \\(glibc 2\\.31\\)|" +
        'GLIBCXX_[\\d.]+ of the C\\+\\+ runtime \\(libstdc\\+\\+\\), newer than this system\'s)\\. ' +
        'Build it from source here: npm rebuild frontmost-selection$'));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the arm64 prebuild loads in Node.js 22 for arm64 under qemu-user, in a Debian 11 arm64 root, and reads a GTK 3 application', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-arm64-'));
    try {
      const app = installedCopy(dir, 'arm64', prebuilds);
      const answer = await readIn(tools.QEMU, ['-L', roots.arm64, tools.nodeBinary('arm64'), '-e',
        readingProgram(app, 'world')]);
      assert.deepStrictEqual(answer, expected('arm64'));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  /** Node.js 22 for x64 in `dir`, linked (or copied) there so that the Debian 11 root sees it. */
  function nodeIn(dir) {
    const node = path.join(dir, 'node');
    try {
      fs.linkSync(tools.nodeBinary('x64'), node);
    } catch (error) {
      fs.copyFileSync(tools.nodeBinary('x64'), node);
    }
    fs.chmodSync(node, 0o755);
    return node;
  }

  test('on Wayland, with Debian 11\'s libwayland-client, each prebuild reads foot\'s selection under sway over data-control',
    { skip: waylandReason || false }, async () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-bullseye-wayland-'));
      try {
        const x64 = installedCopy(path.join(dir, 'x64'), 'x64', prebuilds);
        assert.deepStrictEqual(await readOnWayland(...inBullseye(nodeIn(dir), ['-e', readingProgram(x64, 'hello wayland')])),
          expectedOnWayland('x64'));
        const arm64 = installedCopy(path.join(dir, 'arm64'), 'arm64', prebuilds);
        assert.deepStrictEqual(await readOnWayland(tools.QEMU, ['-L', roots.arm64, tools.nodeBinary('arm64'), '-e',
          readingProgram(arm64, 'hello wayland')]), expectedOnWayland('arm64'));
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
});
