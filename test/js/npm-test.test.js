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

/** A copy of the package with stand-in suites (`failing` names one that fails), and a search path with `tools`. */
function copy(t, { tools, failing }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-npm-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'scripts'));
  fs.copyFileSync(path.join(root, 'scripts', 'test.js'), path.join(dir, 'scripts', 'test.js'));
  fs.mkdirSync(path.join(dir, 'node_modules', 'typescript'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'node_modules', 'typescript', 'package.json'), '{}');
  const scripts = {};
  for (const suite of ['native', 'js', 'types', 'e2e']) {
    scripts[`test:${suite}`] = `node -e "console.log('${suite} ran'); process.exitCode = ${suite === failing ? 1 : 0}"`;
  }
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'copy', version: '1.0.0', scripts }));
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  for (const command of ['node', 'npm', 'sh']) {
    const found = spawnSync('sh', ['-c', `command -v ${command}`], { encoding: 'utf8' }).stdout.trim();
    fs.symlinkSync(found, path.join(bin, command));
  }
  for (const [name, script] of Object.entries(tools)) fs.writeFileSync(path.join(bin, name), script, { mode: 0o755 });
  return { dir, bin };
}

const e2e = process.platform === 'linux' ? ['e2e'] : [];
const CASES = [
  { name: 'every tool there', tools: { cmake: cmake(), ctest: cmake() },
    status: 0, ran: ['native', 'js', 'types', ...e2e], line: null },
  { name: 'no CMake', tools: {},
    status: 0, ran: ['js', 'types', ...e2e], line: `npm test: native skipped: no CMake: ${INSTALL}` },
  { name: 'no GoogleTest', tools: { cmake: cmake('Could NOT find GTest (missing: GTEST_LIBRARY)'), ctest: cmake() },
    status: 0, ran: ['js', 'types', ...e2e], line: `npm test: native skipped: no GoogleTest: ${INSTALL}` },
  { name: 'no nlohmann-json', tools: { cmake: cmake('Could not find a package configuration file provided by "nlohmann_json"'), ctest: cmake() },
    status: 0, ran: ['js', 'types', ...e2e], line: `npm test: native skipped: no nlohmann-json: ${INSTALL}` },
  { name: 'no CMake, in CI', ci: true, tools: {},
    status: 1, ran: ['js', 'types', ...e2e], line: `npm test: native skipped (a failure in CI): no CMake: ${INSTALL}` },
  { name: 'a suite that fails', failing: 'js', tools: { cmake: cmake(), ctest: cmake() },
    status: 1, ran: ['native', 'js', 'types', ...e2e], line: 'npm test: failed: js' },
];

test('npm test skips a suite whose tools are missing, saying what to install, and runs the rest', (t) => {
  for (const { name, ci, tools, failing, status, ran, line } of CASES) {
    const { dir, bin } = copy(t, { tools, failing });
    const env = { HOME: process.env.HOME, PATH: bin, CI: ci ? 'true' : '' };
    const result = spawnSync(path.join(bin, 'node'), [path.join('scripts', 'test.js')], { cwd: dir, env, encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(result.status, status, `${name}\n${result.stdout}${result.stderr}`);
    const lines = result.stdout.split('\n');
    assert.deepStrictEqual(lines.filter((text) => / ran$/.test(text)), ran.map((suite) => `${suite} ran`), name);
    if (line) assert.ok(lines.includes(line), `${name}: no line "${line}" in\n${result.stdout}`);
    const skipped = lines.map((text) => /^npm test: (\w+) skipped/.exec(text)).filter(Boolean).map((match) => match[1]);
    assert.deepStrictEqual(skipped, line && line.includes('skipped') ? ['native'] : [], name);
  }
});
