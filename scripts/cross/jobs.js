'use strict';
// Runs a cross build's compile and link commands, a number at a time.
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..', '..');

/**
 * Runs `command` with each `{ args, output }` of `list` (after `prefix`), `jobs`
 * at a time, in the clone, with `unset` variables taken from its environment;
 * rejects with the first failure's output. What a command that succeeds says
 * on stderr (its warnings) is passed on.
 */
async function runAll(command, list, jobs, { prefix = [], unset = [] } = {}) {
  const queue = [...list];
  const env = { ...process.env };
  for (const name of unset) delete env[name];
  async function worker() {
    while (queue.length > 0) {
      const { args, output } = queue.shift();
      fs.mkdirSync(path.dirname(output), { recursive: true });
      await new Promise((resolve, reject) => {
        const child = spawn(command, [...prefix, ...args], { cwd: root, env, stdio: ['ignore', 'inherit', 'pipe'] });
        let stderr = '';
        child.stderr.on('data', (chunk) => { stderr += chunk; });
        child.on('error', reject);
        child.on('close', (status) => {
          if (status === 0) {
            if (stderr) process.stderr.write(stderr);
            resolve();
          } else {
            reject(new Error(`${path.relative(root, output)}: ${[command, ...prefix].join(' ')} failed\n${stderr}`));
          }
        });
      });
    }
  }
  await Promise.all(Array.from({ length: Math.max(1, jobs) }, worker));
}

module.exports = { runAll };
