'use strict';
// The package's entry points, as CommonJS and as ES modules: both give
// the very same objects, by name and by default, from one copy of each addon.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

const ENTRIES = {
  'frontmost-selection': [
    'checkAccessibilityPermissions', 'checkInputMonitoringPermissions', 'askForInputMonitoringAccess',
    'getSelection', 'getFrontProcessID', 'hasTextSelected', 'getFrontApplicationName',
    'getFrontApplicationCursorType', 'getFrontApplicationPosition',
  ],
  'frontmost-selection/desktop': [
    'selection', 'load', 'reset', 'calls', 'clearCalls', 'liveValues', 'faults', 'blocked', 'unblock', 'inject',
    'post', 'pasteboard',
  ],
  'frontmost-selection/backend': ['name', 'reason', 'status'],
  'frontmost-selection/watch': ['watchSelection', 'SelectionWatcher', 'once'],
  'frontmost-selection/errors': ['isSelectionError'],
  'frontmost-selection/read': ['readSelection'],
};

for (const [entry, names] of Object.entries(ENTRIES)) {
  test(`${entry}: import gives require's object by default and each of its names`, async () => {
    const required = require(entry);
    const imported = await import(entry);
    assert.deepStrictEqual(Object.keys(required), names);
    assert.deepStrictEqual(Object.keys(imported).sort(), [...names, 'default'].sort());
    assert.strictEqual(imported.default, required);
    for (const name of names) assert.strictEqual(imported[name], required[name], name);
  });
}

test('an ES module application sees the same module and desktop as a CommonJS one', () => {
  const program = `
    import { createRequire } from 'node:module';
    import { getSelection } from 'frontmost-selection';
    import desktop, { load, selection } from 'frontmost-selection/desktop';
    const require = createRequire(import.meta.url);
    load({ trusted: true, frontmost: 7, applications: [{ pid: 7,
      attributes: { AXFocusedUIElement: { AXSelectedText: 'from ESM', AXRole: 'AXTextField' } } }] });
    const answer = await require('frontmost-selection/desktop').selection.getSelection();
    console.log(JSON.stringify({
      answer,
      sameDesktop: desktop === require('frontmost-selection/desktop') && selection === desktop.selection,
      sameModule: getSelection === require('frontmost-selection').getSelection,
      liveValues: desktop.liveValues(),
    }));`;
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', program],
    { cwd: __dirname, encoding: 'utf8', timeout: 30000 });
  assert.strictEqual(result.status, 0, result.stderr);
  assert.deepStrictEqual(JSON.parse(result.stdout), {
    answer: { text: 'from ESM', editable: true, application: { pid: 7 } },
    sameDesktop: true,
    sameModule: true,
    liveValues: 0,
  });
});

test('where no build fits, an import inside try/catch is caught, once, and the program goes on', (t) => {
  // A copy of the package with its lib/ and no build or prebuild.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-no-build-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, 'node_modules', 'frontmost-selection');
  fs.mkdirSync(copy, { recursive: true });
  fs.cpSync(path.join(root, 'lib'), path.join(copy, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(root, 'package.json'), path.join(copy, 'package.json'));
  fs.symlinkSync(path.join(root, 'node_modules', 'node-gyp-build'), path.join(dir, 'node_modules', 'node-gyp-build'));
  for (const entry of Object.keys(ENTRIES).filter((name) => name !== 'frontmost-selection/errors')) { // it loads no addon
    const program = `
      process.on('unhandledRejection', (error) => console.log('unhandled', error.code));
      try {
        const loaded = await import('${entry}');
        if (loaded.watchSelection) loaded.watchSelection().close(); // the watcher loads the module when it starts
        if (loaded.readSelection) await loaded.readSelection(); // and the read when it is called
      } catch (error) {
        console.log('caught', error.code);
      }
      console.log('went on');`;
    const result = spawnSync(process.execPath, ['--input-type=module', '-e', program], { cwd: dir, encoding: 'utf8', timeout: 30000 });
    assert.strictEqual(result.status, 0, `${entry}\n${result.stderr}`);
    assert.strictEqual(result.stdout, 'caught ERR_FRONTMOST_SELECTION_NO_BUILD\nwent on\n', entry);
  }
});
