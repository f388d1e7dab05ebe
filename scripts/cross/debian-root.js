'use strict';
// Debian roots made by debootstrap from the package mirror this machine's apt
// uses, kept outside the clone (/var/cache/frontmost-selection as root, else
// ~/.cache/frontmost-selection; FRONTMOST_SELECTION_CACHE overrides) under a
// name that says what they hold, so that they are made once a machine: the
// arm64 libraries and headers the arm64 prebuild links against, and the
// Debian 11 systems the prebuilds are loaded in by the tests.
//
// A root for another architecture is debootstrap's first stage (--foreign),
// which needs no emulator: every package it fetched is then unpacked with
// dpkg -x, which is all a compiler, a linker or qemu-user's -L needs.
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

// Changes whenever what a root is made of changes here, so a stale one is never reused.
const LAYOUT = 2;

function onPath(command) {
  return spawnSync('sh', ['-c', `command -v "${command}"`], { encoding: 'utf8' }).stdout.trim() || null;
}

function cacheDir() {
  if (process.env.FRONTMOST_SELECTION_CACHE) return path.resolve(process.env.FRONTMOST_SELECTION_CACHE);
  if (process.getuid && process.getuid() === 0) return '/var/cache/frontmost-selection';
  return path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'frontmost-selection');
}

/** The Debian architecture of a Node.js one. */
const DEBIAN_ARCH = { x64: 'amd64', arm64: 'arm64' };

/** Debian's main archive as this machine's apt sources name it (one-line or deb822 form), or null. */
function mirror() {
  const dir = '/etc/apt';
  const files = [path.join(dir, 'sources.list'),
    ...fs.readdirSync(path.join(dir, 'sources.list.d'), { withFileTypes: true }).filter((entry) => entry.isFile())
      .map((entry) => path.join(dir, 'sources.list.d', entry.name))];
  for (const file of files.filter((name) => /\.(list|sources)$/.test(name) && fs.existsSync(name))) {
    const text = fs.readFileSync(file, 'utf8');
    if (file.endsWith('.sources')) {
      for (const stanza of text.split(/\n\s*\n/)) {
        const field = (name) => (new RegExp(`^${name}:\\s*(.+)$`, 'mi').exec(stanza) || [])[1] || '';
        if (/\bdeb\b/.test(field('Types')) && /\bmain\b/.test(field('Components')) && /\/debian\/?$/.test(field('URIs').split(/\s+/)[0])) {
          return field('URIs').split(/\s+/)[0];
        }
      }
    } else {
      for (const line of text.split('\n')) {
        const match = /^\s*deb\s+(?:\[[^\]]*\]\s+)?(\S+\/debian\/?)\s+\S+\s+.*\bmain\b/.exec(line);
        if (match) return match[1];
      }
    }
  }
  return null;
}

/** What making a root lacks here, in words, or null. */
function missing() {
  const lacking = [];
  if (!onPath('debootstrap') && !fs.existsSync('/usr/sbin/debootstrap')) lacking.push('debootstrap (Debian: debootstrap)');
  if (!process.getuid || process.getuid() !== 0) lacking.push('root (debootstrap runs as root)');
  if (!mirror()) lacking.push('a Debian mirror in /etc/apt\'s sources');
  return lacking.length > 0 ? lacking.join(', ') : null;
}

function rootName({ suite, arch, packages }) {
  const hash = crypto.createHash('sha256').update(JSON.stringify([LAYOUT, [...packages].sort()])).digest('hex').slice(0, 12);
  return `${suite}-${DEBIAN_ARCH[arch]}-${hash}`;
}

/** The folder the root of `suite` for `arch` with `packages` is kept in, whether it is made yet or not. */
function rootDir(spec) {
  return path.join(cacheDir(), rootName(spec));
}

function exec(command, args, log) {
  return new Promise((resolve, reject) => {
    const out = fs.openSync(log, 'a');
    const child = spawn(command, args, { stdio: ['ignore', out, out] });
    child.on('error', reject);
    child.on('close', (status) => {
      fs.closeSync(out);
      if (status === 0) resolve();
      else reject(new Error(`${command} ${args.join(' ')} failed (${status}); its output is in ${log}:\n` +
        fs.readFileSync(log, 'utf8').split('\n').slice(-15).join('\n')));
    });
  });
}

/** Every symbolic link under `root` that names an absolute path made to name the same file inside `root`. */
function rootLinksRelative(root, dir = root) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isSymbolicLink()) {
      const target = fs.readlinkSync(full);
      if (!path.isAbsolute(target)) continue;
      fs.unlinkSync(full);
      fs.symlinkSync(path.relative(dir, path.join(root, target)) || '.', full);
    } else if (entry.isDirectory()) {
      rootLinksRelative(root, full);
    }
  }
}

/**
 * The root of Debian `suite` for `arch` (x64 or arm64) with `packages` and
 * what they depend on, made now unless it is kept already; resolves with its folder.
 * `onMake` is told when it has to be made (it takes minutes).
 */
async function ensureRoot({ suite, arch, packages, onMake = () => {} }) {
  if (!DEBIAN_ARCH[arch]) throw new Error(`no Debian architecture for ${arch}`);
  const dir = rootDir({ suite, arch, packages });
  if (fs.existsSync(path.join(dir, '.complete'))) return dir;
  const lacking = missing();
  if (lacking) throw new Error(`a Debian ${suite} root for ${arch} is not made yet, and making it needs ${lacking}`);
  onMake(dir);
  fs.mkdirSync(cacheDir(), { recursive: true });
  const work = fs.mkdtempSync(path.join(cacheDir(), `.${path.basename(dir)}-`));
  const log = `${work}.log`;
  try {
    const foreign = DEBIAN_ARCH[arch] !== DEBIAN_ARCH[os.arch()];
    await exec('debootstrap', [`--arch=${DEBIAN_ARCH[arch]}`, '--variant=minbase', ...(foreign ? ['--foreign'] : []),
      `--include=${packages.join(',')}`, suite, work, mirror()], log);
    if (foreign) {
      // The first stage unpacked only the base; unpack everything it fetched.
      const archives = path.join(work, 'var', 'cache', 'apt', 'archives');
      for (const deb of fs.readdirSync(archives).filter((name) => name.endsWith('.deb'))) {
        await exec('dpkg', ['-x', path.join(archives, deb), work], log);
        fs.rmSync(path.join(archives, deb));
      }
      // A linker given the root's folders cannot follow a link to /lib/...
      // (a -dev package's libfoo.so), and takes libfoo.a in its place.
      rootLinksRelative(work);
    }
    fs.writeFileSync(path.join(work, '.complete'), `${JSON.stringify({ suite, arch, packages, foreign })}\n`);
    try {
      fs.renameSync(work, dir);
    } catch (error) {
      // Made meanwhile by another run: that one is kept.
      if (!fs.existsSync(path.join(dir, '.complete'))) throw error;
      fs.rmSync(work, { recursive: true, force: true });
    }
    fs.rmSync(log, { force: true });
  } catch (error) {
    fs.rmSync(work, { recursive: true, force: true });
    throw error;
  }
  return dir;
}

module.exports = { DEBIAN_ARCH, cacheDir, ensureRoot, mirror, missing, rootDir };
