'use strict';
// Every code block of README.md and docs/*.md that a user would paste runs as
// written: the example tests are quoted whole from files of this suite; the
// other JavaScript blocks run here against the simulated desktop and must
// print what they are checked for (and test/types type-checks them); the
// commands in shell blocks name scripts that exist and options the
// command-line tool takes.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { root, docFiles, docBlocks, docBlock, simulatedProject } = require('./readme-blocks');
const { desktop, editorScene, EDITOR_PID } = require('./helpers');

const exampleDir = path.join(__dirname, 'example');
const examples = fs.readdirSync(exampleDir).map((file) => fs.readFileSync(path.join(exampleDir, file), 'utf8'));

const EDITOR = editorScene();
const NOTHING_IN_FRONT = { trusted: true };
const NOT_TRUSTED = { trusted: false, frontmost: EDITOR_PID, applications: [{ pid: EDITOR_PID }] };
const NO_FOCUS = { trusted: true, frontmost: EDITOR_PID, applications: [{ pid: EDITOR_PID }] };
// An editor that says where its selection is, and an application whose
// accessibility gives no text but whose Copy menu item copies it.
const WITH_BOUNDS = editorScene({
  focused: { AXSelectedTextRange: { $range: 's' }, AXBoundsForRange: { $rect: [120, 300, 64, 18] } },
});
// An editor that says what is around its selection, and its window.
const AROUND = {
  trusted: true,
  frontmost: EDITOR_PID,
  applications: [{ pid: EDITOR_PID, executable: '/Applications/Editor.app/Contents/MacOS/Editor', attributes: {
    AXFocusedWindow: { AXTitle: 'Notes.txt', AXPosition: { $point: [0, 25] }, AXSize: { $size: [800, 600] } },
    AXFocusedUIElement: { AXRole: 'AXTextArea', AXSelectedText: 'Grüße', AXSelectedTextRange: { $cfrange: [6, 5] },
      AXNumberOfCharacters: 20, AXStringForRange: { $sequence: ['Hello ', ' aus Köln'] }, AXBoundsForRange: { $rect: [120, 300, 40, 18] } },
  } }],
};
const COPIED = {
  trusted: true,
  frontmost: EDITOR_PID,
  applications: [{ pid: EDITOR_PID, copy: { text: 'Copied text' }, attributes: {
    AXFocusedUIElement: { AXRole: 'AXGroup' },
    AXMenuBar: { AXChildren: [{ AXChildren: [{ AXChildren: [
      { AXMenuItemCmdChar: 'C', AXMenuItemCmdModifiers: 0, AXEnabled: true, copies: true },
    ] }] }] },
  } }],
};

// The blocks that run, by their first line: the file each is saved as, and
// what it prints on each scene (`said`: the page that shows it says so, in
// backquotes).
const PROGRAMS = [
  {
    firstLine: '// read-selection.mjs: run it with `node read-selection.mjs`',
    file: 'read-selection.mjs',
    runs: [
      { scene: EDITOR, prints: 'Hello true Editor\n' },
      { scene: NOTHING_IN_FRONT, prints: 'ERR_NO_FRONT_PROCESS no front process\n' },
      { scene: NOT_TRUSTED, prints: 'not trusted for Accessibility (see Permissions)\n' },
    ],
  },
  {
    firstLine: '// read-selection.cjs',
    file: 'read-selection.cjs',
    runs: [
      { scene: EDITOR, prints: 'Hello 501\n' },
      { scene: NOT_TRUSTED, prints: 'ERR_PERMISSION_NOT_ENABLED\n' },
    ],
  },
  {
    firstLine: '// first-change.mjs: waits for the first change, then stops watching',
    file: 'first-change.mjs',
    runs: [
      { scene: EDITOR, prints: 'Hello\n' },
      { scene: NOT_TRUSTED, prints: 'ERR_PERMISSION_NOT_ENABLED\n' },
    ],
  },
  {
    firstLine: '// first-change.cjs: prints the selection as watching starts, then stops',
    file: 'first-change.cjs',
    runs: [
      { scene: EDITOR, prints: 'Hello Editor\n' },
      { scene: NOT_TRUSTED, prints: 'ERR_PERMISSION_NOT_ENABLED\n' },
    ],
  },
  {
    firstLine: '// read-once.cjs: prints the selection, where it came from and where it is',
    file: 'read-once.cjs',
    runs: [
      { scene: WITH_BOUNDS, prints: 'Hello accessibility 120,300\n', said: true },
      { scene: COPIED, prints: 'Copied text copy nowhere\n', said: true },
      { scene: NO_FOCUS, prints: 'ERR_NO_VALID_SELECTION\n' },
    ],
  },
  {
    firstLine: '// around.cjs: the sentence around the selection, the caret, the window\'s title',
    file: 'around.cjs',
    runs: [
      { scene: AROUND, prints: 'Hello [Grüße] aus Köln 11 Notes.txt\n' },
      { scene: NO_FOCUS, prints: 'ERR_NO_VALID_SELECTION\n' },
    ],
  },
];

// The selection object the API shows: what getSelection() gives on EDITOR.
const SELECTION_OBJECT = /^\{\n {2}text: 'Hello',/;

const where = ({ file, line }) => `${file}:${line}`;

test('the documentation quotes every example file verbatim, once', () => {
  for (const file of fs.readdirSync(exampleDir)) {
    const example = fs.readFileSync(path.join(exampleDir, file), 'utf8');
    const quoting = docBlocks().filter(({ language, text }) => language === 'js' && text === example);
    assert.strictEqual(quoting.length, 1, `README.md or docs/ must contain test/js/example/${file} as a block, once`);
  }
});

// The anchors of a page's headings, as GitHub makes them.
function anchors(text) {
  return new Set([...text.matchAll(/^#+ (.+)$/gm)].map(([, heading]) => heading.toLowerCase()
    .replace(/[^\p{L}\p{N}\s_-]/gu, '').trim().replace(/\s/g, '-')));
}

test('every link between the documentation\'s pages names a page and a heading that are there', () => {
  const text = (file) => fs.readFileSync(path.join(root, file), 'utf8');
  for (const file of docFiles()) {
    for (const [, target, anchor] of text(file).matchAll(/\]\(((?:[^)#\s:]+\.md)?)(?:#([^)\s]*))?\)/g)) {
      const linked = target ? path.posix.normalize(path.posix.join(path.posix.dirname(file), target)) : file;
      assert.ok(fs.existsSync(path.join(root, linked)), `${file} links ${target}`);
      if (anchor) assert.ok(anchors(text(linked)).has(anchor), `${file} links ${target}#${anchor}: no such heading`);
    }
  }
});

// Scenes that between them take every route of getSelection(): the text
// read directly and through a text marker, the focused window standing in,
// the tree walk, and the writes an application that needs manual
// accessibility gets.
const EVERY_ROUTE = [
  editorScene({ focused: { AXChildren: [{ id: 'line', AXChildren: [] }] } }),
  editorScene({
    app: { bundleIdentifier: 'org.mozilla.firefox' },
    focused: { AXSelectedText: { $error: -25205 }, AXSelectedTextMarkerRange: { $range: 'r' }, AXStringForTextMarkerRange: 'marked' },
  }),
  editorScene({ app: { attributes: { AXFocusedUIElement: { $error: -25204 }, AXFocusedWindow: { AXRole: 'AXWindow', AXSelectedText: '' } } } }),
];

test('the documentation lists every attribute the module reads or writes, and nothing else', async () => {
  const testing = fs.readFileSync(path.join(root, 'docs', 'testing.md'), 'utf8');
  const section = /\n#+ What the module reads\n([\s\S]*?)\n#+ /.exec(testing)[1];
  const listed = new Set([
    ...[...section.matchAll(/^\| `(AX\w+)` \|/gm)].map((match) => match[1]),
    ...[...section.matchAll(/writes `true` to\s+the application element's `(AX\w+)` and then\s+`(AX\w+)`/g)].flatMap((match) => match.slice(1)),
  ]);
  const touched = new Set();
  for (const scene of EVERY_ROUTE) {
    desktop.load(scene);
    await desktop.selection.getSelection();
    for (const { attribute } of desktop.calls()) if (attribute) touched.add(attribute);
  }
  assert.deepStrictEqual([...listed].sort(), [...touched].sort());
});

test('every JavaScript block of the documentation is an example test of this suite or is checked here', () => {
  const unchecked = docBlocks()
    .filter(({ language }) => ['js', 'javascript', 'mjs', 'cjs', 'ts'].includes(language))
    .filter(({ text }) => !examples.includes(text) && !SELECTION_OBJECT.test(text) &&
      !PROGRAMS.some(({ firstLine }) => text.startsWith(`${firstLine}\n`)));
  assert.deepStrictEqual(unchecked.map(where), [],
    'make each of these a file under test/js/example/ quoted whole, or check it in test/js/readme.test.js');
});

test('the programs run as written and print what they say', (t) => {
  const dir = simulatedProject();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const { firstLine, file, runs } of PROGRAMS) {
    const block = docBlock('js', firstLine);
    fs.writeFileSync(path.join(dir, file), block.text);
    const page = fs.readFileSync(path.join(root, block.file), 'utf8');
    for (const { scene, prints, said } of runs) {
      const result = spawnSync(process.execPath, [file], {
        cwd: dir, encoding: 'utf8', timeout: 30000, env: { ...process.env, README_SCENE: JSON.stringify(scene) },
      });
      assert.strictEqual(result.stderr, '', `${file}`);
      assert.strictEqual(result.status, 0, file);
      assert.strictEqual(result.stdout, prints, `${file} on ${JSON.stringify(scene)}`);
      if (said) assert.ok(page.includes(`\`${prints.trim()}\``), `${block.file} says that ${file} prints ${prints.trim()}`);
    }
  }
});

test('the selection object the API shows is what getSelection() gives, keys in order', async () => {
  const shown = docBlocks().filter(({ text }) => SELECTION_OBJECT.test(text));
  assert.strictEqual(shown.length, 1);
  // eslint-disable-next-line no-new-func
  const object = new Function(`return (${shown[0].text});`)();
  desktop.load(EDITOR);
  const answer = await desktop.selection.getSelection();
  assert.deepStrictEqual(answer, object);
  assert.deepStrictEqual(JSON.stringify(answer), JSON.stringify(object));
});

// The commands of the documentation's shell blocks, comments left out.
function shellCommands() {
  return docBlocks().filter(({ language }) => language === 'sh')
    .flatMap(({ file, text, line }) => text.split('\n').map((command, i) => ({ file, command: command.replace(/#.*$/, '').trim(), line: line + 1 + i })))
    .filter(({ command }) => command !== '');
}

test('the npm commands of the documentation name scripts that exist, or this package', () => {
  const { scripts } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  for (const { file, command, line } of shellCommands().filter(({ command }) => command.startsWith('npm '))) {
    const [, verb, ...rest] = command.split(/\s+/);
    const where = `${file}:${line}: ${command}`;
    if (verb === 'run') {
      assert.ok(rest[0] in scripts, where);
    } else if (verb === 'test' || verb === 'start') {
      assert.ok(verb in scripts, where);
    } else {
      assert.ok(['install', 'rebuild'].includes(verb), where);
      assert.ok(rest.filter((word) => !word.startsWith('-')).every((word) => word === 'frontmost-selection'), where);
    }
  }
});

// Runs the command-line tool with `args` until it exits, or for --watch until
// its first line; gives its exit status (0 for a watch that printed) and output.
function runTool(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(root, 'bin', 'frontmost-selection.js'), ...args]);
    let stdout = '';
    let stderr = '';
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`frontmost-selection ${args.join(' ')} did not finish`));
    }, 30000);
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (args.includes('--watch') && stdout.includes('\n')) child.kill();
    });
    child.on('exit', (status) => {
      clearTimeout(timer);
      resolve({ status: args.includes('--watch') && stdout !== '' ? 0 : status, stdout, stderr });
    });
  });
}

test('the command-line tool takes every command the documentation gives it', async () => {
  const commands = shellCommands().map(({ file, command, line }) => {
    const match = /^(?:npx frontmost-selection|npm start(?: --)?)((?: --?\w+)*)$/.exec(command);
    return match && { args: match[1].split(' ').filter(Boolean), where: `${file}:${line}: ${command}` };
  }).filter(Boolean);
  assert.ok(commands.length >= 5, 'the documentation shows the tool\'s options');
  for (const { args, where: at } of commands) {
    // Always over the demo scene, so that no permission is asked for here.
    const { status, stdout, stderr } = await runTool(args.includes('--demo') ? args : [...args, '--demo']);
    assert.strictEqual(status, 0, `${at}\n${stderr}`);
    assert.notStrictEqual(stdout, '', at);
  }
});

// The rows of a table of `page` whose first cell is a code in backquotes, under the heading `heading`.
function tableCodes(page, heading, pattern) {
  const text = fs.readFileSync(path.join(root, page), 'utf8');
  const section = text.slice(text.indexOf(heading)).split(/\n## /)[0];
  return [...section.matchAll(/^\| `?'?([A-Z_]+)'?`? \|/gm)].map((match) => match[1]).filter((code) => pattern.test(code));
}

test('the codes the documentation tables are the module\'s: every error code and every status() cause, no more', () => {
  // The rejection codes, as isSelectionError knows them (their tables give each as its message, then its code).
  const api = fs.readFileSync(path.join(root, 'docs', 'api.md'), 'utf8');
  const errors = api.slice(api.indexOf('## Errors'), api.indexOf('## `status()`'));
  const documented = [...errors.matchAll(/^\| `"[^`]*"` \| `'(ERR_[A-Z_]+)'`/gm)].map((match) => match[1]);
  const known = ['ERR_NO_FRONT_PROCESS', 'ERR_PERMISSION_NOT_ENABLED', 'ERR_NO_VALID_SELECTION', 'ERR_READ_TIMEOUT', 'ERR_APPLICATION_LEFT_ALONE'];
  const { isSelectionError } = require('frontmost-selection/errors');
  const fields = { pid: 1, timeout: 1, retryAfterMs: 1 };
  assert.deepStrictEqual(known.filter((code) => isSelectionError(Object.assign(new Error('x'), { code, ...fields }))), known);
  assert.deepStrictEqual(documented.sort(), [...known].sort());
  // status()'s causes: the table of docs/api.md, the ones lib/status.js can give, and the declarations' StatusCode.
  const table = tableCodes('docs/api.md', '## `status()`', /^[A-Z]+(_[A-Z]+)*$/);
  const given = [...fs.readFileSync(path.join(root, 'lib', 'status.js'), 'utf8').matchAll(/cause\('([A-Z_]+)'/g)].map((m) => m[1]);
  const declarations = fs.readFileSync(path.join(root, 'lib', 'backend.d.ts'), 'utf8');
  const union = declarations.slice(declarations.indexOf('export type StatusCode')).split('\n\n')[0]
    .split('\n').filter((line) => !line.trim().startsWith('//')).join('\n');
  const declared = [...union.matchAll(/'([A-Z_]+)'/g)].map((m) => m[1]);
  assert.deepStrictEqual([...new Set(given)].sort(), [...table].sort());
  assert.deepStrictEqual([...declared].sort(), [...table].sort());
  // And the troubleshooting page names each cause.
  const troubleshooting = fs.readFileSync(path.join(root, 'docs', 'troubleshooting.md'), 'utf8');
  for (const code of table.filter((each) => each !== 'SIMULATED')) assert.ok(troubleshooting.includes(`\`${code}\``), `troubleshooting.md names ${code}`);
});

test('no page says what the module does not do: bounds null on Linux, a fixed 2 s in place of timeout, nothing downloaded', () => {
  const everything = docFiles().concat('CHANGELOG.md').map((file) => [file, fs.readFileSync(path.join(root, file), 'utf8').replace(/\s+/g, ' ')]);
  const claims = [
    /reads on Linux what `getSelection\(\)` reads, with `source` `'accessibility'` or `'primary'`, `bounds` `null`/,
    /On Linux and Windows it gives no bounds yet/,
    /keeps the backend's own bounds \(2 s a call\) in place of `timeout`/,
    /Nothing is downloaded while building/,
  ];
  for (const [file, text] of everything) {
    for (const claim of claims) assert.doesNotMatch(text, claim, file);
  }
});
