'use strict';
// Reads what the macOS prebuilds' checks need from a Mach-O file: its
// architecture, minimum macOS and SDK, the libraries it loads, its ad-hoc code
// signature (verified page by page, as the kernel does on arm64), and, through
// llvm-objdump, its binds and exports.
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');

const MH_MAGIC_64 = 0xfeedfacf;
const CPU_TYPES = { 0x0100000c: 'arm64', 0x01000007: 'x64' };
const LC_LOAD_DYLIB = 0xc;
const LC_LOAD_WEAK_DYLIB = 0x80000018;
const LC_REEXPORT_DYLIB = 0x8000001f;
const LC_LAZY_LOAD_DYLIB = 0x20;
const LC_CODE_SIGNATURE = 0x1d;
const LC_BUILD_VERSION = 0x32;
const PLATFORM_MACOS = 1;
const CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0;
const CSMAGIC_CODEDIRECTORY = 0xfade0c02;
const CS_ADHOC = 0x2;
const CS_HASHTYPE_SHA256 = 2;

function version(packed) {
  return `${packed >>> 16}.${(packed >>> 8) & 0xff}.${packed & 0xff}`.replace(/\.0$/, '');
}

/** The header and load commands of a thin 64-bit Mach-O file. */
function readMachO(buffer) {
  if (buffer.readUInt32LE(0) !== MH_MAGIC_64) throw new Error('not a thin 64-bit Mach-O file');
  const arch = CPU_TYPES[buffer.readUInt32LE(4)] || `cputype ${buffer.readUInt32LE(4)}`;
  const fileType = buffer.readUInt32LE(12);
  const count = buffer.readUInt32LE(16);
  const facts = { arch, fileType, dylibs: [], build: null, signature: null };
  let at = 32;
  for (let i = 0; i < count; i += 1) {
    const cmd = buffer.readUInt32LE(at);
    const size = buffer.readUInt32LE(at + 4);
    if ([LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, LC_LAZY_LOAD_DYLIB].includes(cmd)) {
      const nameAt = at + buffer.readUInt32LE(at + 8);
      facts.dylibs.push(buffer.toString('latin1', nameAt, buffer.indexOf(0, nameAt)));
    } else if (cmd === LC_BUILD_VERSION) {
      facts.build = {
        platform: buffer.readUInt32LE(at + 8) === PLATFORM_MACOS ? 'macos' : `platform ${buffer.readUInt32LE(at + 8)}`,
        minos: version(buffer.readUInt32LE(at + 12)),
        sdk: version(buffer.readUInt32LE(at + 16)),
      };
    } else if (cmd === LC_CODE_SIGNATURE) {
      facts.signature = { offset: buffer.readUInt32LE(at + 8), size: buffer.readUInt32LE(at + 12) };
    }
    at += size;
  }
  return facts;
}

/**
 * Verifies the embedded code signature: an ad-hoc CodeDirectory over SHA-256
 * whose page hashes match every page up to the signature. Gives its
 * identifier, or throws saying what is wrong.
 */
function verifyAdhocSignature(buffer) {
  const { signature } = readMachO(buffer);
  if (!signature) throw new Error('no code signature (LC_CODE_SIGNATURE)');
  const blob = buffer.subarray(signature.offset, signature.offset + signature.size);
  if (blob.readUInt32BE(0) !== CSMAGIC_EMBEDDED_SIGNATURE) throw new Error('the signature is not an embedded signature');
  const count = blob.readUInt32BE(8);
  let directory = null;
  for (let i = 0; i < count; i += 1) {
    const offset = blob.readUInt32BE(12 + i * 8 + 4);
    if (blob.readUInt32BE(offset) === CSMAGIC_CODEDIRECTORY) directory = blob.subarray(offset);
  }
  if (!directory) throw new Error('the signature holds no CodeDirectory');
  const flags = directory.readUInt32BE(12);
  const hashOffset = directory.readUInt32BE(16);
  const identOffset = directory.readUInt32BE(20);
  const codeSlots = directory.readUInt32BE(28);
  const codeLimit = directory.readUInt32BE(32);
  const hashSize = directory.readUInt8(36);
  const hashType = directory.readUInt8(37);
  const pageSize = 2 ** directory.readUInt8(39);
  if (!(flags & CS_ADHOC)) throw new Error('the signature is not ad-hoc');
  if (hashType !== CS_HASHTYPE_SHA256 || hashSize !== 32) throw new Error(`hash type ${hashType} of ${hashSize} bytes`);
  if (codeLimit !== signature.offset) throw new Error(`the signature covers ${codeLimit} bytes, not the ${signature.offset} before it`);
  if (codeSlots !== Math.ceil(codeLimit / pageSize)) throw new Error(`${codeSlots} page hashes for ${codeLimit} bytes`);
  for (let page = 0; page < codeSlots; page += 1) {
    const expected = directory.subarray(hashOffset + page * 32, hashOffset + page * 32 + 32);
    const actual = crypto.createHash('sha256')
      .update(buffer.subarray(page * pageSize, Math.min((page + 1) * pageSize, codeLimit))).digest();
    if (!actual.equals(expected)) throw new Error(`page ${page} does not match its hash`);
  }
  return directory.toString('latin1', identOffset, directory.indexOf(0, identOffset));
}

function objdump(tool, args, file) {
  const result = spawnSync(tool, ['--macho', ...args, file], { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (result.status !== 0) throw new Error(`${tool} ${args.join(' ')} ${file}: ${result.stderr}`);
  return result.stdout.split('\n');
}

/** Every import with the library it binds to ('flat-namespace' where the host is searched; 'weak' for a weak bind). */
function binds(tool, file) {
  const rows = [];
  let table = null;
  for (const line of objdump(tool, ['--bind', '--lazy-bind', '--weak-bind'], file)) {
    if (/^(Bind|Lazy bind|Weak bind) table:/.test(line)) {
      table = line.split(' table:')[0];
      continue;
    }
    if (!table || !line.trim() || /^segment\s/.test(line)) continue;
    const fields = line.trim().split(/\s+/);
    const symbol = fields[fields.length - 1];
    if (table === 'Weak bind') rows.push({ table, dylib: 'weak', symbol });
    else rows.push({ table, dylib: fields[fields.length - 2], symbol });
  }
  return rows;
}

/** The symbols the file exports. */
function exportedSymbols(tool, file) {
  return objdump(tool, ['--exports-trie'], file).map((line) => /^0x[0-9A-F]+\s+(\S+)/i.exec(line.trim()))
    .filter(Boolean).map((match) => match[1]).sort();
}

module.exports = { binds, exportedSymbols, readMachO, verifyAdhocSignature };
