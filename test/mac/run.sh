#!/usr/bin/env bash
# The macOS layer on Linux: built with clang as shipped, with strict warnings,
# against GNUstep's headers and the stand-in headers; analyzed; run over the
# stand-in frameworks. Without clang or GNUstep it is skipped with a line
# saying what to install, except in CI, where that is a failure.
# With --missing it only prints the Debian packages it lacks (npm test asks).
set -euo pipefail
cd "$(dirname "$0")/../.."

# On macOS the layer is built for real by npm install.
if [ "$(uname -s)" != Linux ]; then
  echo "test:mac skipped: it checks the macOS layer on Linux, with Debian's clang and GNUstep"
  exit 0
fi

missing=()
command -v clang++ >/dev/null || missing+=(clang)
command -v gnustep-config >/dev/null && [ -f "$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS)/Foundation/Foundation.h" ] ||
  missing+=(libgnustep-base-dev)
command -v gnustep-config >/dev/null && [ -f "$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS)/AppKit/AppKit.h" ] ||
  missing+=(libgnustep-gui-dev)
if [ "${1:-}" = --missing ]; then
  echo "${missing[*]}"
  exit 0
fi
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "test:mac cannot run, and CI must run it: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "test:mac skipped: the macOS layer check needs clang and GNUstep (apt-get install ${missing[*]})"
  exit 0
fi

# Node's headers, where node-gyp takes them from: npm's nodedir, else beside node.
node_include="${npm_config_nodedir:-$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")}/include/node"
if [ ! -f "$node_include/node_api.h" ]; then
  if [ "${CI:-}" = true ]; then
    echo "test:mac: Node's headers are not in $node_include" >&2
    exit 1
  fi
  echo "test:mac: Node's headers are not in $node_include: the binding layer's test is left out"
fi

cmake -S test/mac -B build/mac -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_OBJCXX_COMPILER=clang++ \
  -DNODE_INCLUDE="$node_include" >/dev/null
cmake --build build/mac -j 4
ctest --test-dir build/mac --output-on-failure -j 4
