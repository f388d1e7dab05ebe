#!/usr/bin/env bash
# Every function of the macOS layer ran in its tests: merges the profiles the
# test runs left in DIR and names each function of SOURCE that never ran.
# usage: coverage.sh LLVM_PROFDATA LLVM_COV BINARY DIR SOURCE
set -euo pipefail
profdata=$1 cov=$2 binary=$3 dir=$4 source=$5
shopt -s nullglob
profiles=("$dir"/*.profraw)
if [ "${#profiles[@]}" -eq 0 ]; then
  echo "no profiles in $dir: the layer's tests have not run" >&2
  exit 1
fi
"$profdata" merge -o "$dir/merged.profdata" "${profiles[@]}"
# A function's row: its name, its regions, and how many of them never ran.
never=$("$cov" report -show-functions -instr-profile "$dir/merged.profdata" "$binary" "$source" |
  awk '$2 ~ /^[0-9]+$/ && $2 > 0 && $2 == $3 { print $1 }' | c++filt)
if [ -n "$never" ]; then
  echo "functions of $(basename "$source") that no test ran:" >&2
  echo "$never" >&2
  exit 1
fi
echo "every function of $(basename "$source") ran"
