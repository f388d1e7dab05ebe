'use strict';
// Source builds as node-gyp runs them where users build from source: binding.gyp
// resolved by node-gyp's gyp with Node's common.gypi and addon.gypi (which
// replace much of a file's target_defaults) keeps C++ exceptions on for every
// target and configuration on a Mac (arm64, x64) and under MSVC (Windows x64);
// and on a Mac, gyp's make generator writes the makefiles node-gyp would, which
// make runs with clang and ld64.lld against Apple's SDK: every target compiles
// with the flags written there and links strictly.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const nodeGyp = require('../../scripts/cross/node-gyp');
const darwin = require('../../scripts/cross/darwin');
const win32 = require('../../scripts/cross/win32');
const { exportedSymbols, readMachO } = require('./macho');

const root = path.join(__dirname, '..', '..');
const MINIMUM = { arm64: '11.0', x64: '10.15' };
const HOSTS = [['darwin', 'arm64'], ['darwin', 'x64'], ['win32', 'x64']];
// What each setting must be for C++ exceptions, in every target and configuration.
const EXCEPTIONS = {
  darwin(settings) {
    const xcode = settings.xcode_settings || {};
    const flags = [...(xcode.OTHER_CFLAGS || []), ...(xcode.OTHER_CPLUSPLUSFLAGS || []), ...(settings.cflags || []),
      ...(settings.cflags_cc || [])];
    return [
      xcode.GCC_ENABLE_CPP_EXCEPTIONS !== 'YES' && `GCC_ENABLE_CPP_EXCEPTIONS is ${xcode.GCC_ENABLE_CPP_EXCEPTIONS}`,
      flags.includes('-fno-exceptions') && 'a -fno-exceptions flag',
    ];
  },
  win32(settings) {
    const compiler = (settings.msvs_settings || {}).VCCLCompilerTool || {};
    return [
      String(compiler.ExceptionHandling) !== '1' && `ExceptionHandling is ${compiler.ExceptionHandling} (1 is /EHsc)`,
      (settings.defines || []).includes('_HAS_EXCEPTIONS=0') && 'defines _HAS_EXCEPTIONS=0',
      (compiler.AdditionalOptions || []).some((option) => /^[/-]EH/i.test(option)) && 'an /EH option of its own',
    ];
  },
};
const TARGETS = ['desktop', 'selection', 'selection_simulated', 'watch'];

/** Runs `command`; resolves with its status and output. */
function run(command, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, output }));
  });
}

describe('binding.gyp as node-gyp resolves it, with Node\'s common.gypi', () => {
  const resolved = Object.fromEntries(HOSTS.map(([platform, arch]) => [`${platform}-${arch}`, nodeGyp.targets(platform, arch)]));

  test('every target keeps C++ exceptions in each configuration, on macOS arm64 and x64 and under MSVC', () => {
    const faults = [];
    for (const [platform, arch] of HOSTS) {
      const targets = resolved[`${platform}-${arch}`];
      assert.deepStrictEqual(Object.keys(targets).sort(), TARGETS, `${platform}-${arch}`);
      for (const [name, target] of Object.entries(targets)) {
        assert.deepStrictEqual(Object.keys(target.configurations).sort(), ['Debug', 'Release'], `${platform}-${arch} ${name}`);
        for (const [configuration, settings] of Object.entries(target.configurations)) {
          const where = `${platform}-${arch} ${name} ${configuration}`;
          faults.push(...EXCEPTIONS[platform](settings).filter(Boolean).map((fault) => `${where}: ${fault}`));
          if (!settings.defines.includes('NAPI_CPP_EXCEPTIONS')) faults.push(`${where}: no NAPI_CPP_EXCEPTIONS`);
          if (platform === 'darwin' && settings.xcode_settings.MACOSX_DEPLOYMENT_TARGET !== MINIMUM[arch]) {
            faults.push(`${where}: macOS ${settings.xcode_settings.MACOSX_DEPLOYMENT_TARGET}`);
          }
        }
      }
    }
    assert.deepStrictEqual(faults, []);
  });

  test('gyp\'s msvs generator writes Visual Studio projects with /EHsc and no _HAS_EXCEPTIONS=0 in each configuration', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-msvs-'));
    try {
      const gyp = nodeGyp.configure('win32', 'x64', dir);
      // On Linux the generator writes its files only where the locale's encoding is not UTF-8 (as on Windows).
      const env = { ...process.env, PYTHONPATH: gyp.pylib, LANGUAGE: 'en_US.ISO8859-1', PYTHONCOERCECLOCALE: '0' };
      for (const name of ['LC_ALL', 'LC_CTYPE', 'LANG']) delete env[name];
      const configured = await run(gyp.python, [gyp.gyp, 'binding.gyp', '-f', gyp.format, '-G', 'msvs_version=2022',
        ...gyp.args, '--depth=.', '--no-parallel', '--generator-output', path.join(dir, 'build'), '-Goutput_dir=.'],
      { cwd: root, env });
      assert.strictEqual(configured.status, 0, configured.output);
      const faults = [];
      for (const name of TARGETS) {
        const project = fs.readFileSync(path.join(dir, 'build', `${name}.vcxproj`), 'utf8');
        const groups = [...project.matchAll(/<ItemDefinitionGroup Condition="'\$\(Configuration\)\|\$\(Platform\)'=='(\w+)\|x64'">([\s\S]*?)<\/ItemDefinitionGroup>/g)];
        assert.deepStrictEqual(groups.map(([, configuration]) => configuration).sort(), ['Debug', 'Release'], name);
        for (const [, configuration, group] of groups) {
          const compile = /<ClCompile>([\s\S]*?)<\/ClCompile>/.exec(group)[1];
          const element = (tag) => (new RegExp(`<${tag}>([^<]*)</${tag}>`).exec(compile) || [])[1];
          const where = `${name} ${configuration}`;
          if (element('ExceptionHandling') !== 'Sync') faults.push(`${where}: ExceptionHandling ${element('ExceptionHandling')}`);
          if ((element('PreprocessorDefinitions') || '').split(';').includes('_HAS_EXCEPTIONS=0')) faults.push(`${where}: _HAS_EXCEPTIONS=0`);
          if (/(^|\s)[/-]EH/i.test(element('AdditionalOptions') || '')) faults.push(`${where}: ${element('AdditionalOptions')}`);
        }
      }
      assert.deepStrictEqual(faults, []);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the Windows cross build compiles the sources node-gyp does, with defines node-gyp also sets', () => {
    const targets = resolved['win32-x64'];
    const gypDir = nodeGyp.nodeGypDir();
    for (const { name, sources, defines } of win32.targets()) {
      // node-gyp's delay-load hook is replaced by the cross build's own (src/windows/delay_load_hook.cc).
      assert.deepStrictEqual([...sources].sort(), targets[name].sources.filter((source) => !source.startsWith(gypDir)).sort(), name);
      assert.deepStrictEqual(defines.filter((define) => !targets[name].defines.includes(define)), [], name);
    }
  });
});

const lacking = darwin.missing();
const make = spawnSync('make', ['--version']).status === 0;
const OBJDUMP = ['llvm-objdump-14', 'llvm-objdump', ...(process.platform === 'darwin' ? ['objdump'] : [])]
  .find((tool) => spawnSync(tool, ['--version']).status === 0);
const reason = lacking ? `needs ${lacking}` : !make ? 'needs make' : !OBJDUMP ? 'needs llvm-objdump (Debian: llvm-14)' : null;
if (reason && process.env.CI === 'true') throw new Error(`the Mac source build cannot run, and CI must run it: ${reason}`);

/**
 * Stand-ins for what gyp's Xcode emulation asks a Mac (Xcode's version, the
 * SDK's path and version, the system's build), answering with `sdk`.
 */
function writeStandIns(dir, sdk) {
  const { Version } = JSON.parse(fs.readFileSync(path.join(sdk, 'SDKSettings.json'), 'utf8'));
  const scripts = {
    xcodebuild: `case "$1" in\n  -version) printf 'Xcode 15.2\\nBuild version 15C500b\\n' ;;\n` +
      `  -showsdks) printf 'macOS SDKs:\\n\\tmacOS ${Version}\\t-sdk macosx${Version}\\n' ;;\n  *) exit 1 ;;\nesac\n`,
    xcrun: `for a in "$@"; do\n  case "$a" in\n    --show-sdk-path) echo '${sdk}'; exit 0 ;;\n` +
      `    --show-sdk-version) echo '${Version}'; exit 0 ;;\n  esac\ndone\nexit 1\n`,
    sw_vers: `case "$1" in\n  -buildVersion) echo 23C71 ;;\n  *) echo 14.2 ;;\nesac\n`,
  };
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, body] of Object.entries(scripts)) {
    fs.writeFileSync(path.join(dir, name), `#!/bin/sh\n${body}`, { mode: 0o755 });
  }
}

/** A makefile variable's words, as gyp writes it (one to a line, continued with backslashes). */
function makeVariable(text, name) {
  const match = new RegExp(`^${name} :=((?:.*\\\\\\n)*.*)$`, 'm').exec(text);
  if (!match) return null;
  return match[1].replace(/\\\n/g, ' ').split(/\s+/).filter(Boolean).map((word) => word.replace(/^'(.*)'$/, '$1'));
}

describe('a source build on a Mac, as node-gyp runs it', { skip: reason || false }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-source-'));
  const sdk = darwin.findSdk();
  const tools = darwin.findTools();
  const builds = {};

  before(async () => {
    const standIns = path.join(work, 'bin');
    writeStandIns(standIns, sdk);
    const env = { ...process.env, PATH: `${standIns}${path.delimiter}${process.env.PATH}` };
    for (const name of ['LIBRARY_PATH', 'CPATH', 'C_INCLUDE_PATH', 'CPLUS_INCLUDE_PATH', 'OBJC_INCLUDE_PATH',
      'OBJCPLUS_INCLUDE_PATH', 'MACOSX_DEPLOYMENT_TARGET', 'SDKROOT', 'MAKEFLAGS']) delete env[name];
    await Promise.all(Object.keys(MINIMUM).map(async (arch) => {
      const dir = path.join(work, arch);
      const build = path.join(dir, 'build');
      const gyp = nodeGyp.configure('darwin', arch, dir);
      // node-gyp configure: gyp_main.py binding.gyp -f make (the mac flavour on a Mac) -I ... -D ... and the rest.
      const configured = await run(gyp.python, [gyp.gyp, 'binding.gyp', '-f', gyp.format, ...gyp.args, '--depth=.',
        '--no-parallel', '--generator-output', build, '-Goutput_dir=.'],
      { cwd: root, env: { ...env, PYTHONPATH: gyp.pylib } });
      // node-gyp build: make BUILDTYPE=Release -C build. Where a Mac's clang targets the Mac and finds the
      // SDK (xcrun's), the compiler here is told both; where a Mac links with Xcode's ld64, ld64.lld links.
      const target = ['-target', `${darwin.ARCHS[arch]}-apple-macos`, '-isysroot', sdk];
      const linker = tools.ld ? [`--ld-path=${tools.ld}`, '-mlinker-version=711'] : [];
      const cc = tools.cxx.replace(/clang\+\+([^/]*)$/, 'clang$1');
      const made = configured.status !== 0 ? configured : await run('make', ['-C', build, `-j${Number(process.env.JOBS) || 4}`,
        'BUILDTYPE=Release', 'V=1', `CC.target=${[cc, ...target].join(' ')}`, `CXX.target=${[tools.cxx, ...target].join(' ')}`,
        `LINK.target=${[tools.cxx, ...target, ...linker].join(' ')}`], { cwd: root, env });
      builds[arch] = { build, configured, made };
    }));
  });

  after(() => fs.rmSync(work, { recursive: true, force: true }));

  test('gyp writes the makefiles, with exceptions on and the minimum macOS for every target', () => {
    for (const arch of Object.keys(MINIMUM)) {
      const { build, configured } = builds[arch];
      assert.strictEqual(configured.status, 0, configured.output);
      for (const name of TARGETS) {
        const makefile = fs.readFileSync(path.join(build, `${name}.target.mk`), 'utf8');
        const flags = ['DEFS_Release', 'CFLAGS_Release', 'CFLAGS_CC_Release', 'CFLAGS_OBJCC_Release', 'LDFLAGS_Release']
          .flatMap((variable) => makeVariable(makefile, variable) || assert.fail(`${arch} ${name}: no ${variable}`));
        assert.deepStrictEqual(flags.filter((flag) => /^-fno-(exceptions|rtti)$|dynamic_lookup/.test(flag)), [], `${arch} ${name}`);
        assert.ok(flags.includes(`-mmacosx-version-min=${MINIMUM[arch]}`), `${arch} ${name}`);
        assert.ok(flags.includes('-DNAPI_CPP_EXCEPTIONS'), `${arch} ${name}`);
      }
    }
  });

  test('make compiles and links every target: a bundle for its architecture and minimum macOS, exporting only its entry points', () => {
    for (const arch of Object.keys(MINIMUM)) {
      const { build, made } = builds[arch];
      const errors = made.output.split('\n').filter((line) => /error|\*\*\*/.test(line)).slice(0, 20);
      assert.strictEqual(made.status, 0, `${arch}: make failed\n${errors.join('\n')}`);
      for (const name of TARGETS) {
        const file = path.join(build, 'Release', `${name}.node`);
        const { arch: built, fileType, build: version } = readMachO(fs.readFileSync(file));
        assert.deepStrictEqual({ built, fileType, minos: version.minos }, { built: arch, fileType: 8 /* MH_BUNDLE */,
          minos: MINIMUM[arch] }, `${arch} ${name}`);
        assert.deepStrictEqual(exportedSymbols(OBJDUMP, file).filter((symbol) => !/^_(napi|node_api|frontmost_selection)_/.test(symbol)),
          [], `${arch} ${name}`);
      }
    }
  });
});
