'use strict';
// docs/read.md runs as written: each JavaScript block is either an example
// test of test/js/read-example/ quoted whole (those run in this suite) or a
// program run here against the simulated desktop, printing what the page says.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const page = fs.readFileSync(path.join(root, 'docs', 'read.md'), 'utf8');
const exampleDir = path.join(__dirname, 'read-example');
const examples = fs.readdirSync(exampleDir).map((file) => [file, fs.readFileSync(path.join(exampleDir, file), 'utf8')]);

function blocks() {
  return [...page.matchAll(/^```(\w*)\n([\s\S]*?)^```$/gm)].map((match) => ({ language: match[1], text: match[2] }));
}

const PID = 501;
const WITH_BOUNDS = {
  trusted: true,
  frontmost: PID,
  applications: [{ pid: PID, attributes: { AXFocusedUIElement: {
    AXRole: 'AXTextArea', AXSelectedText: 'Hello', AXSelectedTextRange: { $range: 's' }, AXBoundsForRange: { $rect: [120, 300, 64, 18] },
  } } }],
};
const COPIED = {
  trusted: true,
  frontmost: PID,
  applications: [{ pid: PID, copy: { text: 'Copied text' }, attributes: {
    AXFocusedUIElement: { AXRole: 'AXGroup' },
    AXMenuBar: { AXChildren: [{ AXChildren: [{ AXChildren: [
      { AXMenuItemCmdChar: 'C', AXMenuItemCmdModifiers: 0, AXEnabled: true, copies: true },
    ] }] }] },
  } }],
};
const PROGRAMS = [{
  firstLine: '// read-once.cjs: prints the selection, where it came from and where it is',
  file: 'read-once.cjs',
  runs: [
    { scene: WITH_BOUNDS, prints: 'Hello accessibility 120,300\n' },
    { scene: COPIED, prints: 'Copied text copy nowhere\n' },
    { scene: { trusted: true, frontmost: PID, applications: [{ pid: PID }] }, prints: 'ERR_NO_VALID_SELECTION\n' },
  ],
}];

// A project whose frontmost-selection/read reads the simulated desktop, with
// the scene of README_SCENE loaded.
function simulatedProject() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-docs-'));
  const stand = path.join(dir, 'node_modules', 'frontmost-selection');
  fs.mkdirSync(stand, { recursive: true });
  fs.writeFileSync(path.join(stand, 'package.json'), JSON.stringify({ name: 'frontmost-selection', exports: { './read': './read.js' } }));
  fs.writeFileSync(path.join(stand, 'read.js'), `'use strict';
const desktop = require(${JSON.stringify(path.join(root, 'lib', 'desktop.js'))});
const read = require(${JSON.stringify(path.join(root, 'lib', 'read.js'))});
desktop.load(JSON.parse(process.env.README_SCENE || '{}'));
module.exports = { readSelection: (options = {}) => read.readSelection({ desktop: desktop.selection, ...options }) };
`);
  return dir;
}

test('every JavaScript block of docs/read.md is an example test quoted whole or a program checked here', () => {
  const js = blocks().filter(({ language }) => ['js', 'javascript', 'mjs', 'cjs', 'ts'].includes(language));
  const unchecked = js.filter(({ text }) => !examples.some(([, example]) => example === text) &&
    !PROGRAMS.some(({ firstLine }) => text.startsWith(`${firstLine}\n`)));
  assert.deepStrictEqual(unchecked.map(({ text }) => text.split('\n')[0]), []);
  for (const [file, example] of examples) {
    assert.ok(js.some(({ text }) => text === example), `docs/read.md must quote test/js/read-example/${file} whole`);
  }
});

test('the programs of docs/read.md run as written and print what the page says', (t) => {
  const dir = simulatedProject();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const { firstLine, file, runs } of PROGRAMS) {
    const block = blocks().find(({ text }) => text.startsWith(`${firstLine}\n`));
    fs.writeFileSync(path.join(dir, file), block.text);
    for (const { scene, prints } of runs) {
      const result = spawnSync(process.execPath, [file], {
        cwd: dir, encoding: 'utf8', timeout: 30000, env: { ...process.env, README_SCENE: JSON.stringify(scene) },
      });
      assert.strictEqual(result.stderr, '', file);
      assert.strictEqual(result.stdout, prints, `${file} on ${JSON.stringify(scene)}`);
      assert.ok(page.includes(`\`${prints.trim()}\``) || prints.startsWith('ERR_'), `the page says ${prints.trim()}`);
    }
  }
});
