'use strict';
// The fenced code blocks of README.md and docs/*.md, and a package stand-in
// under which a block a user would paste runs as written, answering from the
// simulated desktop.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

/** The documentation: README.md, then every docs/*.md, as paths from the package's root. */
function docFiles() {
  const docs = fs.readdirSync(path.join(root, 'docs')).filter((file) => file.endsWith('.md')).sort();
  return ['README.md', ...docs.map((file) => `docs/${file}`)];
}

/** Every fenced block of the documentation: { file, language, text, line } (line: where its fence opens). */
function docBlocks() {
  const blocks = [];
  for (const file of docFiles()) {
    const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
    for (let i = 0; i < lines.length; i++) {
      const open = /^```(\w*)\s*$/.exec(lines[i]);
      if (!open) continue;
      const end = lines.findIndex((line, j) => j > i && line === '```');
      blocks.push({ file, language: open[1], text: `${lines.slice(i + 1, end).join('\n')}\n`, line: i + 1 });
      i = end;
    }
  }
  return blocks;
}

/** The block of `language` that begins with `firstLine`; throws unless the documentation has exactly one. */
function docBlock(language, firstLine) {
  const found = docBlocks().filter((block) => block.language === language && block.text.startsWith(`${firstLine}\n`));
  if (found.length !== 1) throw new Error(`the documentation has ${found.length} ${language} blocks beginning "${firstLine}"`);
  return found[0];
}

/**
 * A project directory whose node_modules/frontmost-selection is the module
 * over the simulated desktop, with the scene in the environment variable
 * README_SCENE loaded: `import` and `require` of the package name give it,
 * its `/watch` watches it and its `/read` reads it.
 */
function simulatedProject() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'frontmost-selection-readme-'));
  const stand = path.join(dir, 'node_modules', 'frontmost-selection');
  fs.mkdirSync(stand, { recursive: true });
  fs.writeFileSync(path.join(stand, 'package.json'), JSON.stringify({
    name: 'frontmost-selection',
    exports: {
      '.': { import: './index.mjs', require: './index.js' },
      './watch': { import: './watch.mjs', require: './watch.js' },
      './errors': { import: './errors.mjs', require: './errors.js' },
      './read': { import: './read.mjs', require: './read.js' },
    },
  }));
  fs.writeFileSync(path.join(stand, 'errors.js'), `module.exports = require(${JSON.stringify(path.join(root, 'lib', 'errors.js'))});\n`);
  fs.copyFileSync(path.join(root, 'lib', 'errors.mjs'), path.join(stand, 'errors.mjs'));
  fs.copyFileSync(path.join(root, 'lib', 'watch.mjs'), path.join(stand, 'watch.mjs'));
  fs.writeFileSync(path.join(stand, 'watch.js'), `'use strict';
require('./index.js'); // loads the scene
const { selection } = require(${JSON.stringify(path.join(root, 'lib', 'desktop.js'))});
const watch = require(${JSON.stringify(path.join(root, 'lib', 'watch.js'))});
module.exports = { ...watch, watchSelection: (options = {}) => watch.watchSelection({ desktop: selection, ...options }) };
`);
  fs.copyFileSync(path.join(root, 'lib', 'read.mjs'), path.join(stand, 'read.mjs'));
  fs.writeFileSync(path.join(stand, 'read.js'), `'use strict';
require('./index.js'); // loads the scene
const { selection } = require(${JSON.stringify(path.join(root, 'lib', 'desktop.js'))});
const read = require(${JSON.stringify(path.join(root, 'lib', 'read.js'))});
module.exports = { ...read, readSelection: (options = {}) => read.readSelection({ desktop: selection, ...options }) };
`);
  fs.writeFileSync(path.join(stand, 'index.js'), `'use strict';
const desktop = require(${JSON.stringify(path.join(root, 'lib', 'desktop.js'))});
desktop.load(JSON.parse(process.env.README_SCENE || '{}'));
module.exports = desktop.selection;
`);
  fs.copyFileSync(path.join(root, 'lib', 'index.mjs'), path.join(stand, 'index.mjs'));
  return dir;
}

module.exports = { root, docFiles, docBlocks, docBlock, simulatedProject };
