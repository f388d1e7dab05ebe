'use strict';
// The Windows x64 addons cross-built on Linux with mingw-w64: binding.gyp's
// targets as node-gyp builds them on Windows (their sources, defines and
// libraries read from binding.gyp with OS=="win"), each linked with the C++
// runtime statically and against an import library of node.exe's Node-API
// (made with dlltool from node-api-headers' def) that is delay-loaded, with a
// hook that resolves it from the host process whatever its name, so that the
// addons need nothing outside Windows' own DLLs.
//
//   node scripts/cross/win32.js [--out DIR]   builds into DIR (build/win32-x64)
//   npm run prebuild -- --platform win32      the same, into prebuilds/win32-x64/
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { prebuildFileName } = require('../../lib/addons');

const root = path.join(__dirname, '..', '..');
const PREFIX = 'x86_64-w64-mingw32-';
// The posix-threads compiler: the win32-threads one has no std::mutex or std::thread.
const CXX = `${PREFIX}g++-posix`;
const DLLTOOL = `${PREFIX}dlltool`;
const TARGETS = ['selection', 'selection_simulated', 'desktop', 'watch'];
const HOOK = 'src/windows/delay_load_hook.cc';

function onPath(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' }).status === 0;
}

/** The Debian packages this build lacks here, [] when it can run. */
function missing() {
  const packages = [];
  if (!onPath(CXX)) packages.push('g++-mingw-w64-x86-64-posix');
  if (!onPath(DLLTOOL)) packages.push('binutils-mingw-w64-x86-64');
  return packages;
}

// ---- binding.gyp, read as node-gyp reads it on Windows

function readGyp() {
  const text = fs.readFileSync(path.join(root, 'binding.gyp'), 'utf8').replace(/^\s*#.*$/gm, '');
  // A gyp file is a Python literal, which is also a JavaScript one.
  return new Function(`return (${text});`)();
}

const WINDOWS = { OS: 'win', atspi_backend: 0, x11_fallbacks: 0 };

function holds(condition) {
  const expression = condition.replace(/\band\b/g, '&&').replace(/\bor\b/g, '||').replace(/\bnot\b/g, '!');
  return new Function(...Object.keys(WINDOWS), `return (${expression});`)(...Object.values(WINDOWS));
}

function expand(list, variables) {
  return list.flatMap((item) => {
    const match = /^<@\((\w+)\)$/.exec(item);
    return match ? variables[match[1]] : [item];
  });
}

// Merges a gyp dictionary's lists into `into`, with its conditions that hold
// on Windows, as gyp merges them.
function merge(into, dict, variables) {
  for (const key of ['sources', 'defines', 'libraries']) {
    if (dict[key]) into[key].push(...expand(dict[key], variables));
    if (dict[`${key}!`]) into[key] = into[key].filter((item) => !dict[`${key}!`].includes(item));
  }
  for (const [condition, then, otherwise] of dict.conditions || []) {
    if (holds(condition)) merge(into, then, variables);
    else if (otherwise) merge(into, otherwise, variables);
  }
  return into;
}

/** Each target binding.gyp builds on Windows: { name, sources, defines, libraries }. */
function targets() {
  const gyp = readGyp();
  const variables = gyp.variables;
  const all = [...gyp.targets];
  for (const [condition, then] of gyp.conditions || []) {
    if (holds(condition)) all.push(...(then.targets || []));
  }
  return TARGETS.map((name) => {
    const target = all.find((candidate) => candidate.target_name === name);
    if (!target) throw new Error(`binding.gyp builds no ${name} on Windows`);
    const defaults = merge({ sources: [], defines: [], libraries: [] }, gyp.target_defaults, variables);
    return { name, ...merge(defaults, target, variables) };
  });
}

// ---- Compiling

function includeDirs() {
  return [
    require('node-addon-api').include_dir,
    path.join(path.dirname(require.resolve('node-api-headers/package.json')), 'include'),
    path.join(root, 'src'),
  ];
}

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}\n${result.stdout}${result.stderr}`);
}

// Runs `jobs` at most `parallel` at a time; each job is [command, args].
function runAll(jobs, parallel) {
  return new Promise((resolve, reject) => {
    let next = 0;
    let running = 0;
    let failed = false;
    const start = () => {
      if (failed) return;
      if (next === jobs.length && running === 0) {
        resolve();
        return;
      }
      while (running < parallel && next < jobs.length) {
        const [command, args] = jobs[next++];
        running++;
        const child = spawn(command, args, { cwd: root, stdio: ['ignore', 'inherit', 'pipe'] });
        let errors = '';
        child.stderr.on('data', (data) => { errors += data; });
        child.on('close', (status) => {
          running--;
          if (status !== 0) {
            failed = true;
            reject(new Error(`${command} ${args.join(' ')}\n${errors}`));
            return;
          }
          start();
        });
      }
    };
    start();
  });
}

/**
 * Builds every addon into `out` (build/win32-x64 by default); resolves with
 * the paths of the addons, by name.
 */
async function build({ out = path.join(root, 'build', 'win32-x64'), jobs = Number(process.env.JOBS) || 4 } = {}) {
  const lacking = missing();
  if (lacking.length > 0) throw new Error(`no mingw-w64: install ${lacking.join(' ')}`);
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(path.join(out, 'obj'), { recursive: true });
  const headers = path.dirname(require.resolve('node-api-headers/package.json'));
  const importLibrary = path.join(out, 'node.delay.a');
  run(DLLTOOL, ['--input-def', path.join(headers, 'def', 'node_api.def'), '--dllname', 'node.exe',
    '--output-delaylib', importLibrary]);

  const flags = ['-std=c++17', '-O2', '-fexceptions', '-Wall', '-Wextra', '-Werror',
    ...includeDirs().map((dir) => `-I${dir}`)];
  const objectOf = (target, source) => path.join(out, 'obj', target, `${source.replace(/[/\\]/g, '_')}.o`);
  const hook = objectOf('hook', HOOK);
  fs.mkdirSync(path.dirname(hook), { recursive: true });
  const compiles = [[CXX, [...flags, '-c', HOOK, '-o', hook]]];
  const links = [];
  const built = {};
  for (const target of targets()) {
    fs.mkdirSync(path.join(out, 'obj', target.name), { recursive: true });
    // Each target's objects of its own: its defines are its own.
    const objects = target.sources.map((source) => {
      const object = objectOf(target.name, source);
      compiles.push([CXX, [...flags, ...target.defines.map((define) => `-D${define}`), '-c', source, '-o', object]]);
      return object;
    });
    built[target.name] = path.join(out, `${target.name}.node`);
    links.push([CXX, ['-shared', '-static', '-o', built[target.name], ...objects, hook, importLibrary, '-ldelayimp',
      ...target.libraries, '-Wl,--no-undefined', '-s']]);
  }
  await runAll(compiles, jobs);
  await runAll(links, jobs);
  return built;
}

/** The DLLs an addon imports, as its PE header names them (objdump -p). */
function imports(addon) {
  const result = spawnSync(`${PREFIX}objdump`, ['-p', addon], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(result.stderr);
  return [...result.stdout.matchAll(/DLL Name: (\S+)/g)].map((match) => match[1]);
}

/** `npm run prebuild -- --platform win32`: the addons, built afresh, in prebuilds/win32-x64/. */
async function prebuild() {
  try {
    const built = await build();
    const out = path.join(root, 'prebuilds', 'win32-x64');
    fs.rmSync(out, { recursive: true, force: true });
    fs.mkdirSync(out, { recursive: true });
    for (const [name, file] of Object.entries(built)) fs.copyFileSync(file, path.join(out, prebuildFileName(name, 'x64')));
    console.log(`prebuild: ${path.relative(process.cwd(), out)}/ ${fs.readdirSync(out).sort().join(' ')}`);
  } catch (error) {
    console.error(`prebuild: ${error.message}`);
    process.exitCode = 1;
  }
}

module.exports = { missing, targets, build, prebuild, imports };

if (require.main === module) {
  const at = process.argv.indexOf('--out');
  build(at >= 0 ? { out: path.resolve(process.argv[at + 1]) } : {}).then((built) => {
    console.log(`win32-x64: ${Object.values(built).map((file) => path.relative(root, file)).join(' ')}`);
  }, (error) => {
    console.error(`win32-x64: ${error.message}`);
    process.exit(1);
  });
}
