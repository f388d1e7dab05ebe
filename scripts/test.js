'use strict';
// npm test: every suite, each through its own npm script. A suite whose tools
// are missing here is skipped, with one line saying what to install, and the
// others run; in CI (CI=true) a skipped suite fails the run. A suite that does
// not apply to this system (the Linux end-to-end tests, the macOS layer's
// check, the Linux prebuilds' check and the Windows suite under Wine, off
// Linux) is left out. The macOS prebuilds' checks run wherever clang, ld64.lld
// and Apple's SDK are found, on Linux as on a Mac.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');
const { scripts } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
const ci = process.env.CI === 'true';

function onPath(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' }).status === 0;
}

// Whether CMake, which more than one suite builds with, is here.
const hasCMake = () => onPath('cmake') && onPath('ctest');

// Each suite: its npm script, and what keeps it from running here: null when
// it can run, { skip } naming what to install, or { leftOut } when it does not apply.
const SUITES = [
  {
    name: 'native',
    script: 'test:native',
    blocker() {
      const install = 'install CMake, GoogleTest and nlohmann-json ' +
        '(Debian, Ubuntu: sudo apt-get install cmake libgtest-dev libgmock-dev nlohmann-json3-dev)';
      if (!hasCMake()) return { skip: `no CMake: ${install}` };
      const configure = spawnSync('cmake', ['-S', '.', '-B', path.join('build', 'native')], { cwd: root, encoding: 'utf8' });
      if (configure.status === 0) return null;
      const output = configure.stdout + configure.stderr;
      if (/GTest|GoogleTest|gtest|gmock/.test(output)) return { skip: `no GoogleTest: ${install}` };
      if (/nlohmann/i.test(output)) return { skip: `no nlohmann-json: ${install}` };
      return null;  // the suite itself shows what fails
    },
  },
  { name: 'js', script: 'test:js', blocker: () => null },
  {
    name: 'types',
    script: 'test:types',
    blocker() {
      return fs.existsSync(path.join(root, 'node_modules', 'typescript', 'package.json'))
        ? null : { skip: 'no TypeScript: run npm install (it is a dev dependency)' };
    },
  },
  {
    name: 'e2e',
    script: 'test:e2e',
    env: ci ? { FRONTMOST_SELECTION_E2E: 'require' } : {},
    blocker() {
      if (process.platform !== 'linux') return { leftOut: 'the end-to-end tests run on Linux' };
      const probe = spawnSync(process.execPath, ['-e', "process.stdout.write(require('./test/e2e/session').skipReason() || '')"],
        { cwd: root, encoding: 'utf8', env: { ...process.env, FRONTMOST_SELECTION_E2E: '' } });
      if (probe.status !== 0) return null;  // the suite itself shows what fails
      if (!probe.stdout) return null;
      const install = /simulated desktop/.test(probe.stdout)
        ? 'sudo apt-get install pkg-config libglib2.0-dev, then npm run install'
        : 'sudo apt-get install at-spi2-core xvfb dbus-daemon dbus-bin python3-gi gir1.2-gtk-3.0';
      return { skip: `${probe.stdout} (Debian, Ubuntu: ${install})` };
    },
  },
  {
    name: 'mac',
    script: 'test:mac',
    blocker() {
      if (process.platform !== 'linux') return { leftOut: 'the macOS layer\'s check runs on Linux, against GNUstep' };
      const missing = [
        ...(hasCMake() ? [] : ['cmake']),
        ...spawnSync('bash', [path.join('test', 'mac', 'run.sh'), '--missing'], { cwd: root, encoding: 'utf8' })
          .stdout.split(/\s+/).filter(Boolean),
      ];
      const tools = missing.includes('cmake') ? 'CMake, clang and GNUstep' : 'clang and GNUstep';
      return missing.length === 0 ? null
        : { skip: `no ${missing.join(', ')}: install ${tools} (Debian, Ubuntu: sudo apt-get install ${missing.join(' ')})` };
    },
  },
  {
    name: 'mac-prebuild',
    script: 'test:mac-prebuild',
    blocker() {
      const lacking = require('./cross/darwin').missing();
      const objdump = ['llvm-objdump-14', 'llvm-objdump', ...(process.platform === 'darwin' ? ['objdump'] : [])].some(onPath);
      if (!lacking && objdump) return null;
      const what = [lacking, objdump ? null : 'llvm-objdump'].filter(Boolean).join(', ');
      return { skip: `needs ${what}: the macOS prebuilds are made with clang, ld64.lld and Apple's SDK ` +
        '(Debian, Ubuntu: sudo apt-get install clang-14 lld-14 llvm-14; the SDK in MACOS_SDK or ../shared/macos-sdk)' };
    },
  },
  {
    name: 'linux-prebuild',
    script: 'test:linux-prebuild',
    blocker() {
      if (process.platform !== 'linux') return { leftOut: 'the Linux prebuilds are made and checked on Linux' };
      const reason = require('../test/linux-prebuild/tools').skipReason();
      return reason ? { skip: `the Linux prebuilds' check needs ${reason}` } : null;
    },
  },
  {
    name: 'windows',
    script: 'test:windows',
    blocker() {
      if (process.platform !== 'linux') return { leftOut: 'the Windows backend\'s suite runs on Linux, under Wine' };
      const reason = require('../test/windows/wine').skipReason();
      return reason ? { skip: reason } : null;
    },
  },
];

const outcomes = { passed: [], failed: [], skipped: [] };
for (const suite of SUITES.filter(({ script }) => script in scripts)) {
  const blocker = suite.blocker();
  if (blocker && blocker.leftOut) {
    console.log(`npm test: ${suite.name} left out: ${blocker.leftOut}`);
    continue;
  }
  if (blocker) {
    console.log(`npm test: ${suite.name} skipped${ci ? ' (a failure in CI)' : ''}: ${blocker.skip}`);
    outcomes.skipped.push(suite.name);
    continue;
  }
  console.log(`npm test: ${suite.name} (npm run ${suite.script})`);
  const run = spawnSync('npm', ['run', suite.script], { cwd: root, stdio: 'inherit', env: { ...process.env, ...suite.env } });
  outcomes[run.status === 0 ? 'passed' : 'failed'].push(suite.name);
}

for (const [outcome, names] of Object.entries(outcomes)) {
  if (names.length > 0) console.log(`npm test: ${outcome}: ${names.join(', ')}`);
}
console.log(`suites: ${outcomes.passed.length} passed, ${outcomes.failed.length} failed, ${outcomes.skipped.length} skipped`);
process.exitCode = outcomes.failed.length > 0 || (ci && outcomes.skipped.length > 0) ? 1 : 0;
