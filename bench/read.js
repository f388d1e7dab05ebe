'use strict';
// readSelection on the simulated desktop: how long a read of a hung
// application takes to settle against its timeout, the cost of the read and
// of its bounds as ratios against getSelection() in the same run, and the
// cost of the Copy fallback with its snapshot and restore.
//
//   node bench/read.js [--rounds N]   (default 20 hung reads, 4000 timed reads)
const common = require('./common');

const desktop = common.loadDesktop();
const { readSelection } = require('../lib/read');
const { selection } = desktop;
const rounds = Number(common.argValue('--rounds', 20));

const read = (options) => readSelection({ desktop: selection, ...options });
const withBounds = { AXSelectedTextRange: { $range: 'selection' }, AXBoundsForRange: { $rect: [120, 300, 64, 18] } };

async function timeEach(count, call) {
  const samples = [];
  for (let i = 0; i < count; i += 1) {
    const start = common.now();
    await call().catch(() => {});
    samples.push(Number(common.now() - start));
  }
  return samples;
}

async function hung() {
  console.log(`A hung application (its AXSelectedText never answers), ${rounds} reads each:`);
  for (const timeout of [100, 500, 2000]) {
    desktop.load(common.referenceScene({ focused: { AXSelectedText: { $hang: true, $then: 'late' } } }));
    const ms = (await timeEach(timeout >= 2000 ? Math.min(rounds, 5) : rounds, () => read({ timeout }))).map((ns) => ns / 1e6);
    const late = ms.map((value) => value - timeout);
    console.log(`  timeout ${String(timeout).padStart(4)} ms: settled in median ${common.median(ms).toFixed(1)} ms, ` +
      `max ${Math.max(...ms).toFixed(1)} ms (at most ${Math.max(...late).toFixed(1)} ms past the timeout); ` +
      `held reads after: ${desktop.blocked()}`);
    if (Math.max(...ms) > timeout * 1.2) process.exitCode = 1;
  }
}

async function cost() {
  const count = rounds * 200;
  desktop.load(common.referenceScene({ focused: withBounds }));
  // Alternating, so that drift in the machine's load falls on each alike.
  const rows = { getSelection: [], 'readSelection, bounds: false': [], readSelection: [] };
  for (let i = 0; i < 4; i += 1) {
    rows.getSelection.push(...await timeEach(count / 4, () => selection.getSelection()));
    rows['readSelection, bounds: false'].push(...await timeEach(count / 4, () => read({ bounds: false })));
    rows.readSelection.push(...await timeEach(count / 4, () => read({})));
    desktop.clearCalls();
  }
  const base = common.median(rows.getSelection);
  console.log(`\nOne read of the reference scene, ${count} each, median (ratio to getSelection):`);
  for (const [label, samples] of Object.entries(rows)) {
    console.log(`  ${label.padEnd(30)} ${common.formatNs(common.median(samples)).padStart(10)}  ${(common.median(samples) / base).toFixed(2)}x`);
  }
  console.log(`  bounds cost: ${(common.median(rows.readSelection) / common.median(rows['readSelection, bounds: false'])).toFixed(2)}x a read without`);
}

async function copy() {
  const big = 'x'.repeat(4 * 1024 * 1024);
  const scene = (items) => ({
    trusted: true,
    frontmost: 601,
    pasteboard: { changeCount: 1, items },
    applications: [{ pid: 601, copy: { text: 'copied' }, attributes: {
      AXFocusedUIElement: { AXRole: 'AXGroup' },
      AXMenuBar: { AXChildren: [{ AXChildren: [{ AXChildren: [{ AXMenuItemCmdChar: 'C', AXMenuItemCmdModifiers: 0, AXEnabled: true, copies: true }] }] }] },
    } }],
  });
  console.log(`\nThe Copy fallback ('menu'), ${rounds} reads each, median:`);
  for (const [label, items] of [['one small item', [{ 'public.utf8-plain-text': 'kept' }]],
    ['five items, three types each', Array.from({ length: 5 }, (_, i) => ({ 'public.utf8-plain-text': `t${i}`, 'public.html': `<p>${i}</p>`, 'public.rtf': `{\\rtf1 ${i}}` }))],
    ['one item of 4 MB', [{ 'public.tiff': big }]]]) {
    desktop.load(scene(items));
    const samples = await timeEach(rounds, () => read({ copy: 'menu' }));
    console.log(`  ${label.padEnd(30)} ${common.formatNs(common.median(samples)).padStart(10)}`);
  }
}

(async () => {
  await hung();
  await cost();
  await copy();
})();
