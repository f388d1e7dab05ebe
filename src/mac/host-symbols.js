'use strict';
// Prints the linker options that let a macOS addon leave Node-API's functions,
// and only those, to be found in the host process at load time: -Wl,-U,_name
// for each function Node's headers in NODE_ROOT_DIR/include/node declare.
// binding.gyp links with them in place of -undefined dynamic_lookup, so that
// any other symbol must bind to a named library or fail the link.
const fs = require('fs');
const path = require('path');

const HEADERS = ['js_native_api.h', 'node_api.h'];

function hostSymbols(nodeRootDir) {
  const names = new Set();
  for (const header of HEADERS) {
    const text = fs.readFileSync(path.join(nodeRootDir, 'include', 'node', header), 'utf8');
    for (const [, name] of text.matchAll(/NAPI_EXTERN\b[^;(]*?\b((?:napi|node_api)_\w+)\s*\(/g)) names.add(name);
  }
  if (names.size === 0) throw new Error(`no Node-API function is declared in ${nodeRootDir}/include/node`);
  return [...names].sort();
}

if (require.main === module) {
  console.log(hostSymbols(process.argv[2]).map((name) => `-Wl,-U,_${name}`).join(' '));
}

module.exports = { hostSymbols };
