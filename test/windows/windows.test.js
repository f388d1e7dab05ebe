'use strict';
// The Windows backend under Wine: the addons cross-built with mingw-w64
// (scripts/cross/win32.js) into a copy of the package, then the suites of
// inwine/ run by Windows' node.exe against the project's test window and
// Wine's notepad, the package loaded from a host renamed as an application's
// executable would be, and the platform layer's UI Automation calls against
// stand-ins.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const win32 = require('../../scripts/cross/win32');
const { skipReason, windowsPath, applicationWith, WineSession, NODE_EXE } = require('./wine');

const root = path.join(__dirname, '..', '..');
const reason = skipReason();
// Windows' own DLLs; the C++ runtime is linked in.
const SYSTEM_DLLS = ['KERNEL32.dll', 'USER32.dll', 'ole32.dll', 'OLEAUT32.dll', 'msvcrt.dll'];

describe('the Windows backend under Wine', { skip: reason || false }, () => {
  let session;
  let built;
  let app;

  before(async () => {
    built = await win32.build({ out: path.join(root, 'build', 'win32-x64') });
    session = await new WineSession().start();
    app = applicationWith(path.join(session.dir, 'app'), built);
  });

  after(async () => {
    if (session) await session.stop();
  });

  test('each addon imports only Windows\' own DLLs, and Node-API from its host, delay-loaded', () => {
    for (const [name, file] of Object.entries(built)) {
      assert.deepStrictEqual(win32.imports(file).filter((dll) => !SYSTEM_DLLS.includes(dll)), [], name);
    }
  });

  test('the platform layer\'s UI Automation calls against stand-in objects (layer_test.cc)', async () => {
    const exe = session.buildProgram('layer_test.exe', ['test/windows/layer_test.cc', 'src/windows/win32.cc'],
      ['-luser32', '-lole32', '-loleaut32', '-luuid']);
    const { status, output } = await session.runWindows([], { exe });
    assert.strictEqual(status, 0, output);
    assert.match(output, /^0 failed$/m);
  });

  for (const suite of fs.readdirSync(path.join(__dirname, 'inwine')).filter((file) => file.endsWith('.js')).sort()) {
    test(`inwine/${suite} passes in Windows' node.exe`, async () => {
      const { status, output } = await session.runWindows(['--test', '--test-reporter=tap',
        windowsPath(path.join(__dirname, 'inwine', suite))], {
        env: { FRONTMOST_SELECTION_APP: windowsPath(app), FRONTMOST_SELECTION_TEST_APP: windowsPath(session.testApp) },
      });
      assert.strictEqual(status, 0, output);
      assert.match(output, /^# pass [1-9]/m, output);
      assert.match(output, /^# fail 0$/m, output);
    });
  }

  test('the package loads and answers from a host renamed as an application would be', async () => {
    const host = path.join(session.dir, 'Editor.exe');
    fs.copyFileSync(NODE_EXE, host);
    const program = `
      const load = require('module').createRequire(process.argv[1] + '\\\\app.js');
      const selection = load('frontmost-selection');
      const backend = load('frontmost-selection/backend');
      Promise.all([selection.getFrontProcessID(), selection.checkAccessibilityPermissions(false)])
        .then(([pid, trusted]) => console.log(JSON.stringify({ backend: backend.name, pid: typeof pid, trusted })));`;
    const { status, output } = await session.runWindows(['-e', program, windowsPath(app)], { exe: host });
    assert.strictEqual(status, 0, output);
    assert.deepStrictEqual(JSON.parse(output.trim().split('\n').pop()), { backend: 'windows', pid: 'number', trusted: true });
  });
});
