'use strict';
// Finds and loads the package's native addons. They come from one place: the
// local build (build/Release, made by node-gyp at install) when there is one,
// else the prebuild for this platform (prebuilds/<platform>-<arch>/, made by
// `npm run prebuild` with prebuildify), where each is named <name>.napi.node:
//
//   selection            the module, over the macOS frameworks, over AT-SPI, or
//                        over the simulated desktop where neither is built
//   selection_simulated  the module over the simulated desktop, beside a real one
//   desktop              the control of the simulated desktop
//   watch                a script's subscription to a selection module's
//                        notifications of change
//
// node-gyp-build loads one addon per package; this package has four, so each
// is picked by name, by node-gyp-build's own rules for which prebuild fits.
// In a prebuild folder the module itself carries the name prebuildify gives a
// Node-API addon (node.napi.node; node.napi.armv8.node on arm64): that name is
// what Electron's rebuild tools look for before they decide to compile.
const fs = require('fs');
const os = require('os');
const path = require('path');
const gypBuild = require('node-gyp-build/node-gyp-build.js');

const ROOT = path.join(__dirname, '..');
const BUILD_DIR = path.join(ROOT, 'build', 'Release');
const PREBUILDS_DIR = path.join(ROOT, 'prebuilds');
const MAIN = 'selection';
const SIMULATED = 'selection_simulated';

function entries(dir) {
  try {
    return fs.readdirSync(dir);
  } catch (error) {
    return [];
  }
}

/** The file name of addon `name` in the prebuild folder for `arch`. */
function prebuildFileName(name, arch = os.arch()) {
  if (name !== MAIN) return `${name}.node`;
  return arch === 'arm64' ? 'node.napi.armv8.node' : 'node.napi.node';
}

// The first dot-separated part of each addon's file name in a prebuild folder.
function prebuildStem(name) {
  return prebuildFileName(name).split('.')[0];
}

// node-gyp-build's runtime names.
function runtime() {
  if (process.versions.electron || process.env.ELECTRON_RUN_AS_NODE) return 'electron';
  if (process.versions.nw) return 'node-webkit';
  return 'node';
}

// The prebuild of `name` that fits here, in the folder of this platform.
function prebuildFile(name) {
  const folder = entries(PREBUILDS_DIR).map(gypBuild.parseTuple)
    .filter(gypBuild.matchTuple(os.platform(), os.arch())).sort(gypBuild.compareTuples)[0];
  if (!folder) return null;
  const dir = path.join(PREBUILDS_DIR, folder.name);
  const fits = entries(dir).filter((file) => file.split('.')[0] === prebuildStem(name)).map(gypBuild.parseTags)
    .filter(gypBuild.matchTags(runtime(), process.versions.modules)).sort(gypBuild.compareTags(runtime()));
  return fits.length > 0 ? path.join(dir, fits[0].file) : null;
}

let located;
/**
 * Where the addons are: { kind: 'build' | 'prebuild', file(name) }, where
 * file(name) is the path of that addon or null; null when there is neither.
 */
function locate() {
  if (located === undefined) {
    located = null;
    if (fs.existsSync(path.join(BUILD_DIR, `${MAIN}.node`))) {
      located = { kind: 'build', file: (name) => {
        const file = path.join(BUILD_DIR, `${name}.node`);
        return fs.existsSync(file) ? file : null;
      } };
    } else if (prebuildFile(MAIN)) {
      located = { kind: 'prebuild', file: prebuildFile };
    }
  }
  return located;
}

function noBuildError() {
  const error = new Error(`frontmost-selection has no native build for ${os.platform()}-${os.arch()}: ` +
    'its install script did not run (npm install --ignore-scripts, or install scripts not allowed), ' +
    'and no prebuild fits. Run: npm rebuild frontmost-selection');
  error.code = 'ERR_FRONTMOST_SELECTION_NO_BUILD';
  return error;
}

/** The path of addon `name`; throws an error that says what to run when it is missing. */
function file(name) {
  const where = locate();
  const found = where && where.file(name);
  if (!found) throw noBuildError();
  return found;
}

// The shared library a failed load names as missing, e.g. "libgio-2.0.so.0"
// (glibc's loader and musl's say it each their own way).
function missingLibrary(error) {
  const message = String(error && error.message);
  const match = /([^\s:/]+\.so(?:\.[\w.]+)?): cannot open shared object file/.exec(message) ||
    /Error loading shared library ([^\s:/]+\.so(?:\.[\w.]+)?): No such file/.exec(message);
  return match ? match[1] : null;
}

// What to install for a missing library, on Debian and Ubuntu.
function packageFor(library) {
  if (/^lib(glib|gobject|gio|gmodule)-2\.0\./.test(library)) return 'libglib2.0-0';
  if (/^libdbus-1\.so\./.test(library)) return 'libdbus-1-3';
  if (/^libxcb\.so\./.test(library)) return 'libxcb1';
  return null;
}

// This system's glibc, e.g. "2.31", or null (another C library, or unknown).
function glibcVersion() {
  try {
    return process.report.getReport().header.glibcVersionRuntime || null;
  } catch (error) {
    return null;
  }
}

// What this system lacks, in words, where the loader refused a file built
// for a newer glibc or libstdc++ ("version `GLIBC_2.34' not found"), or for
// glibc where the C library is musl ("Error relocating ...: symbol not
// found", a fortified __*_chk function); else null.
function lacking(error) {
  const message = String(error && error.message);
  const version = /version `((GLIBC|GLIBCXX|CXXABI)_[\d.]+)' not found/.exec(message);
  if (version && version[2] === 'GLIBC') {
    const here = glibcVersion();
    return `it needs ${version[1]} of the C library (glibc), newer than this system's${here ? ` (glibc ${here})` : ''}`;
  }
  if (version) return `it needs ${version[1]} of the C++ runtime (libstdc++), newer than this system's`;
  if (/Error relocating|symbol not found|\b__\w+_chk\b/.test(message)) {
    return 'it is built for glibc, and this system\'s C library (musl, say) lacks what it needs';
  }
  return null;
}

/** `file` loaded; where this system cannot load it at all, an error that says what it lacks and what builds one that fits. */
function load(file) {
  try {
    return require(file);
  } catch (error) {
    const why = lacking(error);
    if (!why) throw error;
    const kind = locate() && locate().kind === 'prebuild' ? 'prebuild' : 'build';
    const wrapped = new Error(`frontmost-selection's ${kind} for ${os.platform()}-${os.arch()} does not load on this system: ` +
      `${why}. Build it from source here: npm rebuild frontmost-selection`);
    wrapped.code = 'ERR_FRONTMOST_SELECTION_INCOMPATIBLE_BUILD';
    wrapped.cause = error;
    throw wrapped;
  }
}

/** Addon `name` loaded (see load). */
function loadAddon(name) {
  return load(file(name));
}

// The module with the backend that answers it: the real one where it is
// built and loads, else the simulated desktop, with why and what would fix it.
function backendInfo(real, failure) {
  if (failure) {
    const library = missingLibrary(failure);
    const fix = packageFor(library);
    return {
      name: 'simulated',
      reason: `the AT-SPI backend could not load: ${library} is missing`,
      fix: fix
        ? `Install ${fix} (Debian, Ubuntu: sudo apt-get install ${fix}), then start the application again.`
        : `Install the package that provides ${library}, then start the application again.`,
    };
  }
  if (real) {
    if (process.platform === 'darwin') return { name: 'macos', reason: 'reads the desktop through the macOS accessibility API' };
    if (process.platform === 'win32') return { name: 'windows', reason: 'reads the desktop through UI Automation and Win32 controls' };
    return { name: 'atspi', reason: 'reads the desktop through AT-SPI' };
  }
  if (process.platform === 'linux') {
    return {
      name: 'simulated',
      reason: 'built without AT-SPI: pkg-config found no gio-2.0 or no dbus-1 when the module was compiled',
      fix: 'Install pkg-config, libglib2.0-dev and libdbus-1-dev ' +
        '(Debian, Ubuntu: sudo apt-get install pkg-config libglib2.0-dev libdbus-1-dev), ' +
        'then run: npm rebuild frontmost-selection',
    };
  }
  return {
    name: 'simulated',
    reason: `no backend reads the desktop on ${process.platform}`,
    fix: 'The simulated desktop is for tests; script it through frontmost-selection/desktop.',
  };
}

let main;
/**
 * The module, the file it was loaded from, and its backend:
 * { module, file, backend: { name, reason, fix? } }.
 * Where the real backend is built but a library it needs is missing, the
 * module answers from the simulated desktop instead.
 */
function selection() {
  if (main === undefined) {
    const mainFile = file(MAIN);
    const simulatedFile = locate().file(SIMULATED);
    let loaded;
    let failure = null;
    try {
      loaded = load(mainFile);
    } catch (error) {
      if (!simulatedFile || !missingLibrary(error)) throw error;
      failure = error;
      loaded = load(simulatedFile);
    }
    main = { module: loaded, file: failure ? simulatedFile : mainFile, backend: backendInfo(Boolean(simulatedFile), failure) };
  }
  return main;
}

// The newest change to what the build is made from.
function newestSource(dir = path.join(ROOT, 'src'), newest = fs.statSync(path.join(ROOT, 'binding.gyp')).mtimeMs) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    newest = entry.isDirectory() ? newestSource(full, newest) : Math.max(newest, fs.statSync(full).mtimeMs);
  }
  return newest;
}

/**
 * Throws unless the build or prebuild found fits this machine, so that the
 * install script compiles: when there is none, when a local build is older
 * than its sources, when a local Linux build over the simulated desktop could
 * now be built over AT-SPI, or when its addons do not load here.
 */
function checkFits() {
  const where = locate();
  if (!where) throw noBuildError();
  if (where.kind === 'build') {
    if (fs.statSync(where.file(MAIN)).mtimeMs < newestSource()) throw new Error('the build is older than its sources');
    if (process.platform === 'linux' && !where.file(SIMULATED)) {
      const detect = require('child_process').spawnSync(process.execPath, [path.join(ROOT, 'src', 'linux', 'detect.js')],
        { encoding: 'utf8' });
      if (detect.stdout.trim() === '1') throw new Error('the build is over the simulated desktop, and AT-SPI is there now');
    }
  }
  loadAddon('desktop');
}

module.exports = { file, load, loadAddon, selection, checkFits, lacking, prebuildFileName };
