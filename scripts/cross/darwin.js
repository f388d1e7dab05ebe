'use strict';
// The macOS prebuilds, made with clang and an SDK on Linux (ld64.lld links
// them) or on a Mac (Xcode's SDK and linker): every addon binding.gyp builds
// for macOS, for arm64 (macOS 11.0 and later) and x64 (10.15 and later), into
// prebuilds/darwin-<arch>/. The sources, defines, flags and frameworks are
// binding.gyp's, as node-gyp's gyp resolves them on a Mac, with Node's
// common.gypi (node-gyp.js, gyp-targets.py); on top of them, warnings are
// errors here, and there is no debug information.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const crossJobs = require('./jobs');
const { prebuildFileName } = require('../../lib/addons');
const nodeGyp = require('./node-gyp');

const root = path.join(__dirname, '..', '..');
const ARCHS = { arm64: 'arm64', x64: 'x86_64' };
const ADDONS = ['selection', 'selection_simulated', 'desktop', 'watch'];
// The xcode_settings this build knows how to apply (ARCHS is checked against
// the architecture built; a bundle has no install name to base); any other in
// binding.gyp or common.gypi fails the build, so that the two builds cannot
// drift apart unnoticed.
const KNOWN_SETTINGS = new Set(['ARCHS', 'CLANG_CXX_LANGUAGE_STANDARD', 'CLANG_CXX_LIBRARY', 'DYLIB_INSTALL_NAME_BASE',
  'GCC_ENABLE_CPP_EXCEPTIONS', 'GCC_ENABLE_CPP_RTTI', 'GCC_OPTIMIZATION_LEVEL', 'GCC_SYMBOLS_PRIVATE_EXTERN',
  'MACOSX_DEPLOYMENT_TARGET', 'OTHER_CFLAGS', 'OTHER_CPLUSPLUSFLAGS', 'OTHER_LDFLAGS', 'OTHER_LDFLAGS_excluded',
  'WARNING_CFLAGS', 'WARNING_CFLAGS_excluded']);
// common.gypi's settings that, with these values, ask Xcode for what clang and
// the linker do anyway (no -fasm-blocks, -mdynamic-no-pic, -mpascal-strings,
// -prebind, header maps; clang as the compiler): left out with these values,
// and any other fails the build.
const DEFAULT_SETTINGS = { ALWAYS_SEARCH_USER_PATHS: 'NO', GCC_CW_ASM_SYNTAX: 'NO', GCC_DYNAMIC_NO_PIC: 'NO',
  GCC_ENABLE_PASCAL_STRINGS: 'NO', GCC_VERSION: 'com.apple.compilers.llvm.clang.1_0', PREBINDING: 'NO',
  USE_HEADERMAP: 'NO' };
// Variables that would hand the build machine's folders to the cross compiler and linker.
const HOST_SEARCH_VARIABLES = ['LIBRARY_PATH', 'CPATH', 'C_INCLUDE_PATH', 'CPLUS_INCLUDE_PATH', 'OBJC_INCLUDE_PATH',
  'OBJCPLUS_INCLUDE_PATH', 'MACOSX_DEPLOYMENT_TARGET'];

function onPath(command) {
  return spawnSync('sh', ['-c', `command -v "${command}"`], { encoding: 'utf8' }).stdout.trim() || null;
}

/** The SDK: MACOS_SDK, else ../shared/macos-sdk beside the clone, else (on a Mac) Xcode's; null when none is found. */
function findSdk() {
  const isSdk = (dir) => fs.existsSync(path.join(dir, 'SDKSettings.json'));
  if (process.env.MACOS_SDK) return isSdk(path.resolve(process.env.MACOS_SDK)) ? path.resolve(process.env.MACOS_SDK) : null;
  const shared = path.resolve(root, '..', 'shared', 'macos-sdk');
  if (isSdk(shared)) return shared;
  if (process.platform === 'darwin') {
    const xcode = spawnSync('xcrun', ['--sdk', 'macosx', '--show-sdk-path'], { encoding: 'utf8' });
    if (xcode.status === 0 && xcode.stdout.trim()) return xcode.stdout.trim();
  }
  return null;
}

/** The compiler, and the linker where it is not the compiler's own. */
function findTools() {
  if (process.platform === 'darwin') return { cxx: onPath('clang++'), ld: null };
  return { cxx: onPath('clang++-14') || onPath('clang++'), ld: onPath('ld64.lld-14') || onPath('ld64.lld') };
}

/** What this build lacks here, in words, or null when it can run. */
function missing() {
  const { cxx, ld } = findTools();
  const lacking = [];
  if (!cxx) lacking.push('clang (Debian: clang-14)');
  if (process.platform !== 'darwin' && !ld) lacking.push('ld64.lld (Debian: lld-14)');
  if (!findSdk()) {
    lacking.push(process.env.MACOS_SDK ? `a macOS SDK (MACOS_SDK=${process.env.MACOS_SDK} holds no SDKSettings.json)`
      : 'a macOS SDK (MACOS_SDK, or ../shared/macos-sdk beside the clone)');
  }
  return lacking.length > 0 ? lacking.join(', ') : null;
}

const resolved = {};

/** binding.gyp's targets for macOS on `arch`, as node-gyp's gyp resolves them on a Mac (Release). */
function gypTargets(arch) {
  if (!resolved[arch]) resolved[arch] = JSON.stringify(nodeGyp.targets('darwin', arch));
  return JSON.parse(resolved[arch]);
}

function words(list) {
  return (list || []).flatMap((entry) => entry.split(/\s+/)).filter(Boolean);
}

/** The flags every compile of one addon for `arch` takes (before the language and file), from its gyp target. */
function compileFlags(target, arch, sdk) {
  const settings = target.xcode_settings || {};
  for (const [key, value] of Object.entries(settings)) {
    if (key in DEFAULT_SETTINGS ? value !== DEFAULT_SETTINGS[key] : !KNOWN_SETTINGS.has(key)) {
      throw new Error(`binding.gyp sets ${key}${key in DEFAULT_SETTINGS ? ` to ${value}` : ''} for macOS, which scripts/cross/darwin.js does not apply`);
    }
  }
  if (settings.ARCHS && settings.ARCHS.join(' ') !== ARCHS[arch]) {
    throw new Error(`binding.gyp builds ${settings.ARCHS.join(' ')} for macOS ${arch}`);
  }
  const minimum = settings.MACOSX_DEPLOYMENT_TARGET;
  if (!minimum) throw new Error('binding.gyp sets no MACOSX_DEPLOYMENT_TARGET');
  const includes = (target.include_dirs || []).filter((dir) => fs.existsSync(path.resolve(root, dir)))
    .map((dir) => `-I${dir}`);
  return [...targetFlags(arch, settings, sdk), ...includes, ...(target.defines || []).map((define) => `-D${define}`),
    ...(settings.GCC_SYMBOLS_PRIVATE_EXTERN === 'YES' ? ['-fvisibility=hidden'] : []),
    ...words(settings.WARNING_CFLAGS), '-Werror', ...words(settings.OTHER_CFLAGS),
    `-std=${settings.CLANG_CXX_LANGUAGE_STANDARD || 'c++17'}`, `-stdlib=${settings.CLANG_CXX_LIBRARY || 'libc++'}`,
    // The SDK's libc++ headers, never a host's.
    '-nostdinc++', '-isystem', path.join(sdk, 'usr', 'include', 'c++', 'v1'),
    ...(settings.GCC_ENABLE_CPP_EXCEPTIONS === 'NO' ? ['-fno-exceptions'] : []),
    ...(settings.GCC_ENABLE_CPP_RTTI === 'NO' ? ['-fno-rtti'] : []),
    ...words(settings.OTHER_CPLUSPLUSFLAGS)];
}

function targetFlags(arch, settings, sdk) {
  return ['-target', `${ARCHS[arch]}-apple-macos${settings.MACOSX_DEPLOYMENT_TARGET}`, '-isysroot', sdk,
    // What node-gyp's Release configuration compiles with (Xcode's default is -Os).
    `-O${settings.GCC_OPTIMIZATION_LEVEL || 's'}`,
    // No build-machine path in the binaries (there is no debug information either).
    `-ffile-prefix-map=${root}${path.sep}=`, `-ffile-prefix-map=${sdk}${path.sep}=`];
}

function language(source) {
  return source.endsWith('.mm') ? ['-x', 'objective-c++'] : ['-x', 'c++'];
}

/** The flags that link one addon's objects for `arch`, from its gyp target. */
function linkFlags(target, arch, sdk, tools) {
  const settings = target.xcode_settings || {};
  return [...targetFlags(arch, settings, sdk), '-bundle', '-nodefaultlibs',
    ...(tools.ld ? [`--ld-path=${tools.ld}`, '-mlinker-version=711'] : []),
    ...words(settings.OTHER_LDFLAGS), '-lc++', '-lSystem', ...words(target.libraries)];
}

function objectFile(objDir, addon, source) {
  return path.join(objDir, addon, `${source.replace(/[\\/]/g, '_')}.o`);
}

/** The compile and link commands of one addon for `arch`. */
function addonCommands(target, arch, sdk, tools, objDir) {
  const flags = compileFlags(target, arch, sdk);
  const compiles = target.sources.map((source) => {
    const object = objectFile(objDir, target.target_name, source);
    return { args: [...flags, ...language(source), '-c', source, '-o', object], output: object };
  });
  const objects = compiles.map(({ output }) => output);
  // The objects go before the libraries, as node-gyp links them.
  const link = linkFlags(target, arch, sdk, tools);
  const first = link.indexOf('-lc++');
  return { compiles, link: [...link.slice(0, first), ...objects, ...link.slice(first)] };
}

/**
 * Each macOS source of `addon` for `arch` with the flags it compiles with:
 * for checks that read the sources as the build does (the analyzer).
 */
function sourceFlags(addon, arch) {
  const sdk = findSdk();
  const target = gypTargets(arch)[addon];
  return target.sources.map((source) => ({ source, flags: [...compileFlags(target, arch, sdk), ...language(source)] }));
}

function objectDir(buildDir, arch) {
  return path.join(buildDir, arch);
}

/** The object `build` made of `source` for `addon` on `arch` in `buildDir`. */
function builtObject(buildDir, arch, addon, source) {
  return objectFile(objectDir(buildDir, arch), addon, source);
}

/** Runs `jobs` commands at a time, without the host's search folders; rejects with the first failure's output. */
function runAll(command, list, jobs) {
  return crossJobs.runAll(command, list, jobs, { unset: HOST_SEARCH_VARIABLES });
}

/**
 * Builds every macOS addon for each of `archs` into `out`/darwin-<arch>/,
 * compiling in `buildDir`; gives the files made.
 */
async function build({ archs = Object.keys(ARCHS), out = path.join(root, 'prebuilds'),
  buildDir = path.join(root, 'build', 'darwin'), jobs = Number(process.env.JOBS) || 4 } = {}) {
  const lacking = missing();
  if (lacking) throw new Error(`the macOS prebuilds need ${lacking}`);
  const sdk = findSdk();
  const tools = findTools();
  const made = [];
  for (const arch of archs) {
    if (!ARCHS[arch]) throw new Error(`no macOS architecture ${arch} (arm64 or x64)`);
    const targets = gypTargets(arch);
    const objDir = objectDir(buildDir, arch);
    fs.rmSync(objDir, { recursive: true, force: true });
    const dir = path.join(out, `darwin-${arch}`);
    fs.mkdirSync(dir, { recursive: true });
    const commands = ADDONS.map((name) => {
      if (!targets[name]) throw new Error(`binding.gyp builds no ${name} for macOS`);
      return [name, addonCommands(targets[name], arch, sdk, tools, objDir)];
    });
    await runAll(tools.cxx, commands.flatMap(([, { compiles }]) => compiles), jobs);
    await runAll(tools.cxx, commands.map(([name, { link }]) => {
      const file = path.join(dir, prebuildFileName(name, arch));
      return { args: [...link, '-o', file], output: file };
    }), jobs);
    made.push(...ADDONS.map((name) => path.join(dir, prebuildFileName(name, arch))));
  }
  return made;
}

/** npm run prebuild -- --platform darwin [--arch arm64|x64]. */
async function prebuild(argv) {
  const at = argv.indexOf('--arch');
  const archs = at >= 0 ? [argv[at + 1]] : Object.keys(ARCHS);
  const outAt = argv.indexOf('--out');
  const out = outAt >= 0 ? path.resolve(argv[outAt + 1]) : path.join(root, 'prebuilds');
  const buildAt = argv.indexOf('--build');
  const buildDir = buildAt >= 0 ? path.resolve(argv[buildAt + 1]) : undefined;
  try {
    const made = await build({ archs, out, buildDir });
    for (const arch of archs) {
      const names = made.filter((file) => path.basename(path.dirname(file)) === `darwin-${arch}`).map((file) => path.basename(file));
      console.log(`prebuild: ${path.relative(process.cwd(), path.join(out, `darwin-${arch}`)) || '.'}/ ${names.join(' ')}`);
    }
  } catch (error) {
    console.error(`prebuild: ${error.message}`);
    process.exitCode = 1;
  }
}

const { nodeRootDir } = nodeGyp;

module.exports = { ADDONS, ARCHS, build, builtObject, findSdk, findTools, gypTargets, linkFlags, missing, nodeRootDir, prebuild, sourceFlags };
