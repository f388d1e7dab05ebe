'use strict';
// The macOS prebuilds as npm run prebuild -- --platform darwin makes them on
// this machine (clang, ld64.lld and Apple's SDK): built twice in two places,
// byte for byte the same; for the right architecture and minimum macOS; every
// import bound to a named library but Node-API's, left to the host; only the
// entry points exported; no path of this machine inside; the arm64 ad-hoc
// signature valid; clang's analyzer clean over src/mac with Apple's headers.
// And the two mistakes these checks are for, put into the layer on purpose: a
// leaked Create result, and a misspelt framework function declared by hand.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const darwin = require('../../scripts/cross/darwin');
const { hostSymbols } = require('../../src/mac/host-symbols');
const { binds, exportedSymbols, readMachO, verifyAdhocSignature } = require('./macho');
const { prebuildFileName } = require('../../lib/addons');

const root = path.join(__dirname, '..', '..');
const lacking = darwin.missing();
const OBJDUMP = ['llvm-objdump-14', 'llvm-objdump', ...(process.platform === 'darwin' ? ['objdump'] : [])].find((tool) => spawnSync(tool, ['--version']).status === 0);
const reason = lacking ? `needs ${lacking}` : !OBJDUMP ? 'needs llvm-objdump (Debian: llvm-14)' : null;
if (reason && process.env.CI === 'true') throw new Error(`the macOS prebuilds' checks cannot run, and CI must run them: ${reason}`);

const MINIMUM = { arm64: '11.0', x64: '10.15' };
const EXPORTS = {
  selection: ['_frontmost_selection_notifications', '_napi_register_module_v1'],
  selection_simulated: ['_frontmost_selection_notifications', '_frontmost_selection_simulated_control',
    '_napi_register_module_v1'],
  desktop: ['_napi_register_module_v1', '_node_api_module_get_api_version_v1'],
  watch: ['_napi_register_module_v1', '_node_api_module_get_api_version_v1'],
};
const RUNTIME = ['/usr/lib/libSystem.B.dylib', '/usr/lib/libc++.1.dylib'];
const ANALYZER = ['--analyze', '-Xanalyzer', '-analyzer-checker=osx,core,cplusplus,unix,nullability',
  '-Xanalyzer', '-analyzer-werror', '-Xanalyzer', '-analyzer-output=text'];
const LAYER = 'src/mac/platform.mm';
const CREATE = 'Value CreateApplicationElement(int32_t pid) {\n  return AXUIElementCreateApplication(pid);\n}';

function tool(command, args) {
  const env = { ...process.env };
  for (const name of ['LIBRARY_PATH', 'CPATH', 'CPLUS_INCLUDE_PATH', 'OBJCPLUS_INCLUDE_PATH']) delete env[name];
  return spawnSync(command, args, { cwd: root, encoding: 'utf8', env, maxBuffer: 64 << 20 });
}

/** Where the framework names of binding.gyp's selection target lead inside a macOS system. */
function frameworkInstallNames(dylibs) {
  return dylibs.filter((dylib) => dylib.startsWith('/System/Library/Frameworks/'))
    .map((dylib) => /Frameworks\/(\w+)\.framework/.exec(dylib)[1]).sort();
}

/**
 * The public frameworks that `framework` re-exports, by its export list in the SDK: where the code calls
 * into one of them, the linker loads it directly (as ld64 does), though only its umbrella is named.
 */
function reexportedFrameworks(sdk, framework) {
  const tbd = fs.readFileSync(path.join(sdk, 'System', 'Library', 'Frameworks', `${framework}.framework`, `${framework}.tbd`), 'utf8');
  const umbrella = tbd.split(/^--- /m).filter(Boolean)[0];
  const reexported = /^reexported-libraries:\n((?:[ \t].*\n)*)/m.exec(umbrella)?.[1] || '';
  return [...reexported.matchAll(/'\/System\/Library\/Frameworks\/(\w+)\.framework\/Versions\/\w+\/\1'/g)].map(([, name]) => name);
}

describe('the macOS prebuilds', { skip: reason || false }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-darwin-'));
  const builds = [path.join(work, 'first'), path.join(work, 'second')];
  const sdk = darwin.findSdk();
  const { cxx } = darwin.findTools();
  const file = (arch, addon, build = builds[0]) => path.join(build, 'prebuilds', `darwin-${arch}`, prebuildFileName(addon, arch));

  before(async () => {
    for (const build of builds) {
      await darwin.build({ out: path.join(build, 'prebuilds'), buildDir: path.join(build, 'objects') });
    }
  });

  after(() => fs.rmSync(work, { recursive: true, force: true }));

  test('node-gyp on a Mac builds as this build does: the same minimum macOS, warnings, and strict link', () => {
    for (const arch of Object.keys(MINIMUM)) {
      for (const [addon, { xcode_settings: settings }] of Object.entries(darwin.gypTargets(arch))) {
        const where = `${arch} ${addon}`;
        assert.strictEqual(settings.MACOSX_DEPLOYMENT_TARGET, MINIMUM[arch], where);
        // binding.gyp's warnings, and common.gypi's beside them, none turned off.
        assert.deepStrictEqual(['-Wall', '-Wextra', '-Wunguarded-availability']
          .filter((flag) => !settings.WARNING_CFLAGS.includes(flag)), [], where);
        assert.deepStrictEqual(settings.WARNING_CFLAGS.filter((flag) => flag.startsWith('-Wno-')), [], where);
        assert.ok(!settings.OTHER_LDFLAGS.some((flag) => /dynamic_lookup/.test(flag)), `${where}: ${settings.OTHER_LDFLAGS}`);
        assert.deepStrictEqual(settings.OTHER_LDFLAGS.filter((flag) => !flag.startsWith('-Wl,-U,_napi_') &&
          !flag.startsWith('-Wl,-U,_node_api_')), ['-Wl,-undefined,error', '-Wl,-search_paths_first'], where);
      }
    }
  });

  test('each architecture holds every addon, a bundle for its minimum macOS, made with the SDK', () => {
    const { Version } = JSON.parse(fs.readFileSync(path.join(sdk, 'SDKSettings.json'), 'utf8'));
    for (const arch of Object.keys(MINIMUM)) {
      assert.deepStrictEqual(fs.readdirSync(path.join(builds[0], 'prebuilds', `darwin-${arch}`)).sort(),
        darwin.ADDONS.map((addon) => prebuildFileName(addon, arch)).sort());
      for (const addon of darwin.ADDONS) {
        const { arch: made, fileType, build } = readMachO(fs.readFileSync(file(arch, addon)));
        assert.deepStrictEqual({ made, fileType, build }, { made: arch, fileType: 8 /* MH_BUNDLE */,
          build: { platform: 'macos', minos: MINIMUM[arch], sdk: Version } }, `${arch} ${addon}`);
      }
    }
  });

  test('every import binds to a library it names; only Node-API\'s functions are left to the host', () => {
    const nodeApi = new Set(hostSymbols(darwin.nodeRootDir()).map((name) => `_${name}`));
    const frameworks = darwin.gypTargets('arm64').selection.libraries
      .map((library) => /^-framework (\w+)$/.exec(library)[1]).sort();
    for (const arch of Object.keys(MINIMUM)) {
      for (const addon of darwin.ADDONS) {
        const where = `${arch} ${addon}`;
        const rows = binds(OBJDUMP, file(arch, addon));
        assert.deepStrictEqual(rows.filter(({ dylib, symbol }) => dylib === 'weak' || (dylib === 'flat-namespace' && !nodeApi.has(symbol)))
          .map(({ table, symbol }) => `${table}: ${symbol}`), [], `${where}: looked up in the host`);
        assert.ok(rows.some(({ dylib }) => dylib === 'flat-namespace'), `${where} calls Node-API`);
        const { dylibs } = readMachO(fs.readFileSync(file(arch, addon)));
        if (addon === 'selection') {
          const hoisted = new Set(frameworks.flatMap((framework) => reexportedFrameworks(sdk, framework)));
          assert.deepStrictEqual(frameworkInstallNames(dylibs).filter((name) => frameworks.includes(name) || !hoisted.has(name)),
            frameworks, where);
          assert.deepStrictEqual(dylibs.filter((dylib) => !dylib.startsWith('/System/Library/Frameworks/')).sort(),
            [...RUNTIME, '/usr/lib/libobjc.A.dylib'].sort(), where);
        } else {
          assert.deepStrictEqual(dylibs.sort(), RUNTIME, where);
        }
      }
    }
  });

  test('each addon exports only its entry points', () => {
    for (const arch of Object.keys(MINIMUM)) {
      for (const addon of darwin.ADDONS) {
        assert.deepStrictEqual(exportedSymbols(OBJDUMP, file(arch, addon)), EXPORTS[addon], `${arch} ${addon}`);
      }
    }
  });

  test('no path of the build machine is inside, and a second build elsewhere is byte for byte the same', () => {
    const machinePaths = [root, sdk, work, os.homedir(), darwin.nodeRootDir() + '/include', fs.realpathSync(os.tmpdir())];
    for (const arch of Object.keys(MINIMUM)) {
      for (const addon of darwin.ADDONS) {
        const bytes = fs.readFileSync(file(arch, addon));
        const text = bytes.toString('latin1');
        assert.deepStrictEqual(machinePaths.filter((machinePath) => text.includes(machinePath)), [], `${arch} ${addon}`);
        // Every absolute path inside is a macOS system library's. Shorter than
        // 8 characters ("/F/c") it is instruction bytes that read as one.
        const absolute = [...text.matchAll(/(?<![\w.])\/(?:[\w.+-]+\/)+[\w.+-]+/g)].map(([match]) => match)
          .filter((match) => match.length >= 8 && !/^\/(usr\/lib|System\/Library\/Frameworks)\//.test(match));
        assert.deepStrictEqual(absolute, [], `${arch} ${addon}`);
        assert.ok(bytes.equals(fs.readFileSync(file(arch, addon, builds[1]))), `${arch} ${addon} differs between two builds`);
      }
    }
  });

  test('the arm64 addons carry a valid ad-hoc signature, which a changed byte breaks', () => {
    for (const addon of darwin.ADDONS) {
      assert.strictEqual(verifyAdhocSignature(fs.readFileSync(file('arm64', addon))), prebuildFileName(addon, 'arm64'));
    }
    const changed = fs.readFileSync(file('arm64', 'watch'));
    changed[changed.length >> 2] ^= 1;
    assert.throws(() => verifyAdhocSignature(changed), /does not match its hash/);
  });

  test('clang\'s analyzer is clean over src/mac with Apple\'s headers, on both architectures', () => {
    for (const arch of Object.keys(MINIMUM)) {
      for (const { source, flags } of darwin.sourceFlags('selection', arch).filter(({ source }) => source.startsWith('src/mac/'))) {
        const result = tool(cxx, [...ANALYZER, ...flags, source, '-o', '/dev/null']);
        assert.strictEqual(result.status, 0, `${arch} ${source}\n${result.stderr}`);
        assert.strictEqual(result.stderr, '', `${arch} ${source}`);
      }
    }
  });

  describe('the mistakes they are there for, put into the layer', () => {
    const layer = fs.readFileSync(path.join(root, LAYER), 'utf8');
    const { flags } = darwin.sourceFlags('selection', 'arm64').find(({ source }) => source === LAYER);
    // The layer with `replacement` for its CreateApplicationElement (its includes are found through -Isrc).
    function mistaken(name, replacement) {
      assert.ok(layer.includes(CREATE), 'CreateApplicationElement is where the mistakes go');
      const mistake = path.join(work, `${name}.mm`);
      fs.writeFileSync(mistake, layer.replace(CREATE, replacement));
      return mistake;
    }

    test('a leaked Create result is reported by the analyzer', () => {
      const mistake = mistaken('leak', 'Value CreateApplicationElement(int32_t pid) {\n' +
        '  AXUIElementRef element = AXUIElementCreateApplication(pid);\n' +
        '  if (pid <= 0) return nullptr;\n  return element;\n}');
      try {
        const result = tool(cxx, [...ANALYZER, ...flags, mistake, '-o', '/dev/null']);
        assert.notStrictEqual(result.status, 0);
        assert.match(result.stderr, /Potential leak of an object stored into 'element'/);
      } finally {
        fs.rmSync(mistake, { force: true });
      }
    });

    test('a misspelt framework function fails the strict link, naming it; linked loosely, the bind check names it', () => {
      const mistake = mistaken('misspelt', 'extern "C" AXUIElementRef AXUIElementCreateAplication(pid_t pid);\n' +
        'Value CreateApplicationElement(int32_t pid) {\n  return AXUIElementCreateAplication(pid);\n}');
      const object = path.join(work, 'misspelt.o');
      const bundle = path.join(work, 'misspelt.node');
      try {
        const compiled = tool(cxx, [...flags, mistake, '-c', '-o', object]);
        assert.strictEqual(compiled.status, 0, compiled.stderr);
      } finally {
        fs.rmSync(mistake, { force: true });
      }
      const target = darwin.gypTargets('arm64').selection;
      const objects = target.sources.filter((source) => source !== LAYER)
        .map((source) => darwin.builtObject(path.join(builds[0], 'objects'), 'arm64', 'selection', source));
      const link = darwin.linkFlags(target, 'arm64', sdk, darwin.findTools());
      const strict = tool(cxx, [...link, object, ...objects, '-o', bundle]);
      assert.notStrictEqual(strict.status, 0);
      assert.match(strict.stderr, /undefined symbol: _AXUIElementCreateAplication/);
      const loose = tool(cxx, [...link.filter((flag) => !flag.startsWith('-Wl,-U,') && flag !== '-Wl,-undefined,error'),
        '-Wl,-undefined,dynamic_lookup', object, ...objects, '-o', bundle]);
      assert.strictEqual(loose.status, 0, loose.stderr);
      const nodeApi = new Set(hostSymbols(darwin.nodeRootDir()).map((name) => `_${name}`));
      assert.deepStrictEqual(binds(OBJDUMP, bundle).filter(({ dylib, symbol }) => dylib === 'flat-namespace' && !nodeApi.has(symbol))
        .map(({ symbol }) => symbol), ['_AXUIElementCreateAplication']);
    });
  });
});
