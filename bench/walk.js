'use strict';
// Walk cost: getSelection() walks the tree under the focused element (so that
// applications that build their tree lazily build it) before it looks the
// focus up again, once for the text and once for the role. The walk reads
// AXChildren of at most 8 children of each element, down to depth 8. This
// grows the tree in width, in depth and in both, with a per-read latency
// (latencyMs) in the scene, and prints the AXChildren reads and the time of one
// getSelection(), so that the curve and where it stops growing can be seen.
//
//   node bench/walk.js [--quick] [--latency 0,1]
//
// --quick leaves out the largest trees.
const common = require('./common');

const desktop = common.loadDesktop();
const { selection } = desktop;
const quick = common.hasFlag('--quick');
const latencies = (() => {
  const index = process.argv.indexOf('--latency');
  if (index < 0) return [0, 1];
  return process.argv[index + 1].split(',').map(Number);
})();

// The walk's bound, as the module has it.
const kChildren = 8;
const kDepth = 8;

// A full tree: `width` children per element, `depth` levels under the focused
// element; a leaf answers an empty AXChildren array.
function build(width, depth) {
  let next = 0;
  const node = (level) => {
    const element = { id: `e${next++}`, AXRole: 'AXGroup', AXChildren: [] };
    if (level < depth) for (let i = 0; i < width; i++) element.AXChildren.push(node(level + 1));
    return element;
  };
  const children = [];
  if (depth > 0) for (let i = 0; i < width; i++) children.push(node(1));
  return { elements: next, children };
}

function scene(width, depth, latencyMs) {
  const { elements, children } = build(width, depth);
  return {
    elements,
    scene: common.referenceScene({ focused: { AXChildren: children }, application: { latencyMs } }),
  };
}

// AXChildren reads of one walk: every element above the depth bound that the
// walk reaches, counting at most kChildren children of each.
function expectedWalkReads(width, depth) {
  const w = Math.min(width, kChildren);
  let reads = 0;
  let level = 1;
  for (let l = 0; l <= Math.min(depth, kDepth - 1); l++) {
    reads += level;
    level *= w;
  }
  return reads;
}

async function measure(width, depth, latencyMs, budgetMs, most) {
  const { elements, scene: s } = scene(width, depth, latencyMs);
  desktop.load(s);
  desktop.clearCalls();
  const first = common.now();
  const answer = await selection.getSelection();
  const firstNs = common.elapsedNs(first);
  if (answer.text !== 'Hello') throw new Error(`unexpected answer ${JSON.stringify(answer)}`);
  const records = desktop.calls();
  desktop.clearCalls();
  const children = records.filter((r) => r.op === 'AXUIElementCopyAttributeValue' && r.attribute === 'AXChildren').length;
  const reads = records.filter((r) => r.op.startsWith('AXUIElementCopy')).length;
  // More calls while they fit in the budget; the median of all.
  const times = [firstNs];
  const until = Date.now() + budgetMs;
  while (times.length < most && Date.now() + firstNs / 1e6 < until) {
    const start = common.now();
    await selection.getSelection();
    times.push(common.elapsedNs(start));
    desktop.clearCalls();
  }
  const live = desktop.liveValues();
  const faults = desktop.faults();
  return { elements, children, reads, total: records.length, ns: common.median(times), samples: times.length, live, faults };
}

async function table(title, rows, latencyMs) {
  const { pad, padLeft, formatNs } = common;
  console.log('');
  console.log(`${title}, latencyMs ${latencyMs}`);
  console.log(`  ${pad('width', 6)}${pad('depth', 6)}${padLeft('elements', 10)}${padLeft('AXChildren', 12)}${padLeft('expected', 10)}` +
    `${padLeft('all reads', 11)}${padLeft('time', 12)}${padLeft('per read', 11)}`);
  for (const [width, depth] of rows) {
    const expected = 2 * expectedWalkReads(width, depth);
    // Leave out what would take long at this latency (about 3 s a call).
    if (latencyMs > 0 && expected * latencyMs > 3000) {
      console.log(`  ${pad(width, 6)}${pad(depth, 6)}${padLeft('', 10)}${padLeft('', 12)}${padLeft(expected, 10)}` +
        `${padLeft('', 11)}${padLeft(`~${formatNs(expected * latencyMs * 1e6)}`, 12)}  (not run: ${expected} reads × ${latencyMs} ms)`);
      continue;
    }
    const m = latencyMs > 0 ? await measure(width, depth, latencyMs, 2000, 5) : await measure(width, depth, latencyMs, 1000, 51);
    const flag = m.children === expected ? '' : '  MISMATCH';
    const health = m.live === 0 && m.faults.length === 0 ? '' : `  liveValues ${m.live} faults ${m.faults.length}`;
    console.log(`  ${pad(width, 6)}${pad(depth, 6)}${padLeft(m.elements, 10)}${padLeft(m.children, 12)}${padLeft(expected, 10)}` +
      `${padLeft(m.reads, 11)}${padLeft(formatNs(m.ns), 12)}${padLeft(formatNs(m.ns / m.reads), 11)}${flag}${health}`);
  }
}

async function main() {
  const { formatNs } = common;
  console.log('frontmost-selection walk cost: AXChildren reads and time of one getSelection() as the tree under the focused element grows');
  console.log(`the walk: at most ${kChildren} children of each element, down to depth ${kDepth}; it runs twice per getSelection() (once for the text, once for the role)`);
  console.log('"AXChildren" is counted from desktop.calls(); "expected" is 2 × the walk\'s reads as the bound gives them; "all reads" counts every accessibility read; "per read" is time / all reads');

  const widthRows = [0, 1, 2, 4, 8, 9, 16, 64].map((w) => [w, 1]);
  const depthRows = [0, 1, 2, 4, 7, 8, 9, 12, 16, 32].map((d) => [1, d]);
  const bothRows = [[2, 4], [2, 7], [2, 8], [2, 10], [3, 6], [3, 8], [3, 9], [4, 4], [4, 6], [8, 2], [8, 3], [8, 4], [9, 3], [12, 3]];
  if (!quick) bothRows.push([4, 8], [8, 5], [9, 5], [8, 6]);

  for (const latencyMs of latencies) {
    await table('width grows (depth 1)', widthRows, latencyMs);
    await table('depth grows (a chain, width 1)', depthRows, latencyMs);
    await table('width and depth grow (full trees)', bothRows, latencyMs);
  }

  const bound = 2 * expectedWalkReads(kChildren, kDepth);
  console.log('');
  console.log(`bound: a tree at least ${kChildren} wide and ${kDepth} deep makes ${bound.toLocaleString('en-US')} AXChildren reads per getSelection() ` +
    `(2 × (8^8 − 1) / 7), however much larger it is; at 1 ms a read that is ${formatNs(bound * 1e6)} (${(bound / 60000).toFixed(0)} minutes) for one call, all of it on one worker of the pool`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
