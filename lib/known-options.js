'use strict';
// Unknown options: a TypeError naming the option and the known one nearest to it.

// The edit distance between two strings (insertions, deletions, substitutions
// and swaps of neighbours each count one).
function distance(a, b) {
  const rows = Array.from({ length: a.length + 1 }, (_, i) => [i, ...Array(b.length).fill(0)]);
  for (let j = 1; j <= b.length; j++) rows[0][j] = j;
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      rows[i][j] = Math.min(rows[i - 1][j] + 1, rows[i][j - 1] + 1, rows[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) {
        rows[i][j] = Math.min(rows[i][j], rows[i - 2][j - 2] + 1);
      }
    }
  }
  return rows[a.length][b.length];
}

/** The known name nearest to `name`, or null when none is near (more than half of it differs). */
function nearest(name, known) {
  let best = null;
  let bestDistance = Infinity;
  for (const candidate of known) {
    const d = distance(name.toLowerCase(), candidate.toLowerCase());
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return bestDistance <= Math.max(1, Math.floor(Math.max(name.length, best ? best.length : 0) / 2)) ? best : null;
}

/** What to say of an unknown option: 'unknown option "timout" (did you mean "timeout"?)'. */
function unknownOption(name, known) {
  const near = nearest(name, known);
  return `unknown option ${JSON.stringify(name)}${near ? ` (did you mean ${JSON.stringify(near)}?)` : ''}`;
}

/** Throws a TypeError for the first own key of `options` that is not in `known`. */
function checkKnown(options, known) {
  for (const key of Object.keys(options)) {
    if (!known.includes(key)) throw new TypeError(`${unknownOption(key, known)}; the options are ${known.join(', ')}`);
  }
}

module.exports = { checkKnown, unknownOption, nearest };
