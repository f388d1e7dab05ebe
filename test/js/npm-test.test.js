'use strict';
// npm test on a machine that lacks a suite's tools: that suite is skipped with
// one line saying what to install and the rest runs; in CI a skip fails the
// run. The runner runs in a copy of the package whose suites are stand-ins,
// on a search path that holds only what each case gives it.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const INSTALL = 'install CMake, GoogleTest and nlohmann-json ' +
  '(Debian, Ubuntu: sudo apt-get install cmake libgtest-dev libgmock-dev nlohmann-json3-dev)';

/** A stand-in CMake that configures, or fails printing `failure`. */
function cmake(failure) {
  return failure ? `#!/bin/sh\necho '${failure}' >&2\nexit 1\n` : '#!/bin/sh\nexit 0\n';
}

// A stand-in clang, and a gnustep-config whose system headers (in the copy's
// gnustep/) hold `headers`.
const CLANG = { 'clang++': '#!/bin/sh\nexit 0\n' };
const GNUSTEP = { 'gnustep-config': '#!/bin/sh\necho "${0%/*}/../gnustep"\n' };
const CMAKE = { cmake: cmake(), ctest: cmake() };
const EVERY_TOOL = { ...CMAKE, ...CLANG, ...GNUSTEP };

/**
 * A copy of the package with stand-in suites (`failing` names one that fails),
 * GNUstep's `headers`, and a search path with `tools`.
 */
function copy(t, { tools, failing, headers = ['Foundation/Foundation.h', 'AppKit/AppKit.h'] }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-npm-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'scripts'));
  fs.copyFileSync(path.join(root, 'scripts', 'test.js'), path.join(dir, 'scripts', 'test.js'));
  fs.mkdirSync(path.join(dir, 'test', 'mac'), { recursive: true });
  fs.copyFileSync(path.join(root, 'test', 'mac', 'run.sh'), path.join(dir, 'test', 'mac', 'run.sh'));
  fs.mkdirSync(path.join(dir, 'node_modules', 'typescript'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'node_modules', 'typescript', 'package.json'), '{}');
  for (const header of headers) {
    fs.mkdirSync(path.dirname(path.join(dir, 'gnustep', header)), { recursive: true });
    fs.writeFileSync(path.join(dir, 'gnustep', header), '');
  }
  const scripts = {};
  for (const suite of SUITES) {
    scripts[`test:${suite}`] = `node -e "console.log('${suite} ran'); process.exitCode = ${suite === failing ? 1 : 0}"`;
  }
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'copy', version: '1.0.0', scripts }));
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  for (const command of ['node', 'npm', 'sh', 'bash', 'dirname', 'uname']) {
    const found = spawnSync('sh', ['-c', `command -v ${command}`], { encoding: 'utf8' }).stdout.trim();
    fs.symlinkSync(found, path.join(bin, command));
  }
  for (const [name, script] of Object.entries(tools)) fs.writeFileSync(path.join(bin, name), script, { mode: 0o755 });
  return { dir, bin };
}

// The suites in the order they run; the Linux ones are left out elsewhere.
const SUITES = ['native', 'js', 'types', 'e2e', 'mac'];
const HERE = SUITES.filter((suite) => process.platform === 'linux' || !['e2e', 'mac'].includes(suite));
const but = (...left) => HERE.filter((suite) => !left.includes(suite));
const GNUSTEP_INSTALL = 'install clang and GNUstep (Debian, Ubuntu: sudo apt-get install';
const linuxOnly = (cases) => (process.platform === 'linux' ? cases : []);

const CASES = [
  { name: 'every tool there', tools: EVERY_TOOL, status: 0, ran: HERE, skipped: [] },
  // Every suite that builds with CMake skips, each with its one line.
  { name: 'no CMake', tools: { ...CLANG, ...GNUSTEP },
    status: 0, ran: but('native', 'mac'), skipped: [`native skipped: no CMake: ${INSTALL}`,
      ...linuxOnly([`mac skipped: no cmake: install CMake, clang and GNUstep (Debian, Ubuntu: sudo apt-get install cmake)`])] },
  ...linuxOnly([
    { name: 'no CMake, clang or GNUstep', tools: {},
      status: 0, ran: but('native', 'mac'), skipped: [`native skipped: no CMake: ${INSTALL}`,
        'mac skipped: no cmake, clang, libgnustep-base-dev, libgnustep-gui-dev: install CMake, clang and GNUstep ' +
        '(Debian, Ubuntu: sudo apt-get install cmake clang libgnustep-base-dev libgnustep-gui-dev)'] },
  ]),
  { name: 'no GoogleTest', tools: { ...EVERY_TOOL, cmake: cmake('Could NOT find GTest (missing: GTEST_LIBRARY)') },
    status: 0, ran: but('native'), skipped: [`native skipped: no GoogleTest: ${INSTALL}`] },
  { name: 'no nlohmann-json', tools: { ...EVERY_TOOL, cmake: cmake('Could not find a package configuration file provided by "nlohmann_json"') },
    status: 0, ran: but('native'), skipped: [`native skipped: no nlohmann-json: ${INSTALL}`] },
  ...linuxOnly([
    { name: 'no clang or GNUstep', tools: CMAKE,
      status: 0, ran: but('mac'), skipped: [`mac skipped: no clang, libgnustep-base-dev, libgnustep-gui-dev: ${GNUSTEP_INSTALL} clang libgnustep-base-dev libgnustep-gui-dev)`] },
    { name: 'GNUstep without its AppKit headers', tools: EVERY_TOOL, headers: ['Foundation/Foundation.h'],
      status: 0, ran: but('mac'), skipped: [`mac skipped: no libgnustep-gui-dev: ${GNUSTEP_INSTALL} libgnustep-gui-dev)`] },
  ]),
  { name: 'no CMake, in CI', ci: true, tools: { ...CLANG, ...GNUSTEP },
    status: 1, ran: but('native', 'mac'), skipped: [`native skipped (a failure in CI): no CMake: ${INSTALL}`,
      ...linuxOnly([`mac skipped (a failure in CI): no cmake: install CMake, clang and GNUstep (Debian, Ubuntu: sudo apt-get install cmake)`])] },
  { name: 'a suite that fails', failing: 'js', tools: EVERY_TOOL, status: 1, ran: HERE, skipped: [], line: 'npm test: failed: js' },
];

test('npm test skips a suite whose tools are missing, saying what to install, and runs the rest', (t) => {
  for (const { name, ci, tools, headers, failing, status, ran, skipped, line } of CASES) {
    const { dir, bin } = copy(t, { tools, headers, failing });
    const env = { HOME: process.env.HOME, PATH: bin, CI: ci ? 'true' : '' };
    const result = spawnSync(path.join(bin, 'node'), [path.join('scripts', 'test.js')], { cwd: dir, env, encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(result.status, status, `${name}\n${result.stdout}${result.stderr}`);
    const lines = result.stdout.split('\n');
    assert.deepStrictEqual(lines.filter((text) => / ran$/.test(text)), ran.map((suite) => `${suite} ran`), `${name}\n${result.stdout}`);
    assert.deepStrictEqual(lines.filter((text) => /^npm test: \w+ skipped/.test(text)).map((text) => text.replace(/^npm test: /, '')), skipped, name);
    if (line) assert.ok(lines.includes(line), `${name}: no line "${line}" in\n${result.stdout}`);
  }
});
