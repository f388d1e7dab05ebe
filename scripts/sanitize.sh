#!/usr/bin/env bash
# The sanitizer runs (npm run test:sanitize), in three stages, each in build
# directories of its own so that the normal builds (build/native,
# build/Release) are left as they are:
#
#   native  the native suite (both test executables) built with
#           -fsanitize=address,undefined in build/asan and run by ctest, with
#           leak detection on;
#   module  selection.node and desktop.node built the same way by node-gyp in a
#           copy of the package (build/sanitize/module), and the module suite
#           run there by node with the sanitizer runtimes preloaded, with leak
#           detection on and only node's own lasting allocations suppressed;
#   tsan    the concurrent native cases built with -fsanitize=thread in
#           build/tsan and run.
#
# Clean means no report at all. Every sanitizer stops the program at its first
# report (nothing is built to recover), and a stage fails on a failed command,
# on a report file left under build/sanitize/logs/<stage>, or on a report in
# the output of any test, passing or not, whatever the exit codes said (UBSan,
# beside ASan, writes to stderr only). One verdict line per stage; the exit
# status is non-zero when any stage failed.
#
# Environment: CXX (default g++: the runtimes preloaded into node are the ones
# this compiler ships), JOBS (default: the number of cores), TSAN_FILTER (the
# gtest filter of the tsan stage), SANITIZE_STAGES (default
# "native module tsan").
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cxx=${CXX:-g++}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
stages=${SANITIZE_STAGES:-native module tsan}
# The tests that start threads: by convention any whose name has
# "Concurrent" or "Threads" in it, and the desktop's own cases whose held,
# slow or injected reads go on beside other calls.
tsan_filter=${TSAN_FILTER:-*Concurrent*:*Threads*:SimulatedDesktop.Hang*:SimulatedDesktop.Latency*:SimulatedDesktop.WritesOneCallRecordPerOperation:SimulatedDesktop.Injected*}

asan_flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
logs=$root/build/sanitize/logs
failed=0
verdicts=()

# Runtime options shared by the ASan+UBSan runs: stop at the first report, as
# an abort, with the stack.
asan_common="halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
ubsan_common="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
# The first line of a sanitizer report in a program's output: one per report.
report_pattern='(ERROR|WARNING): (AddressSanitizer|LeakSanitizer|ThreadSanitizer|UndefinedBehaviorSanitizer)|: runtime error: '

section() { printf '\n==== sanitize: %s ====\n' "$*"; }

# verdict STAGE STATUS DETAIL: prints and keeps the stage's one-line verdict.
verdict() {
  local line
  if [ "$2" = 0 ]; then
    line="sanitize $1: clean ($3)"
  else
    line="sanitize $1: FAILED ($3)"
    failed=1
  fi
  verdicts+=("$line")
  echo "$line"
}

# reports DIR OUTPUT...: prints every report file in DIR and every report line
# in the OUTPUT files; sets `found` to how many there were.
found=0
reports() {
  local dir=$1 file lines
  shift
  found=0
  for file in "$dir"/*; do
    [ -f "$file" ] || continue
    found=$((found + 1))
    echo "---- sanitizer report file: $file"
    cat "$file"
  done
  for file in "$@"; do
    [ -f "$file" ] || continue
    lines=$(grep -cE "$report_pattern" "$file")
    [ "$lines" -gt 0 ] || continue
    found=$((found + lines))
    echo "---- sanitizer report lines in $file:"
    grep -E "$report_pattern" "$file" | head -50
  done
}

# runner_for BINARY: sets `runner` to what runs the sanitized BINARY: nothing
# in front of it, or, where the runtime cannot map its shadow memory beside
# the kernel's address-space randomization, setarch -R (randomization off for
# it and the processes it starts).
runner=()
runner_for() {
  runner=()
  if ! "$1" --gtest_list_tests >/dev/null 2>&1 &&
    setarch "$(uname -m)" -R "$1" --gtest_list_tests >/dev/null 2>&1; then
    echo "$1 runs only with address-space randomization off: running under setarch -R"
    runner=(setarch "$(uname -m)" -R)
  fi
}

# fresh_logs STAGE: an empty report directory for the stage, and no output
# files left from an earlier run.
fresh_logs() {
  rm -rf "${logs:?}/$1" "$logs/$1".*
  mkdir -p "$logs/$1"
}

# ---------------------------------------------------------------------------
# native: the native suite under ASan+UBSan, leaks included.

stage_native() {
  section "native suite, ASan+UBSan, build/asan"
  fresh_logs native
  local dir=$logs/native status=0 summary
  # Tests are listed when ctest runs, under the same options as the tests.
  cmake -S . -B build/asan -DCMAKE_CXX_COMPILER="$(command -v "$cxx")" \
      -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined \
      -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null &&
    cmake --build build/asan -j "$jobs" || status=1
  if [ "$status" = 0 ]; then
    runner_for build/asan/simulated_desktop_test
    # The JUnit file keeps the output of every test, passed or failed, for the
    # report scan.
    ASAN_OPTIONS="$asan_common:detect_leaks=1:log_path=$dir/asan" \
      UBSAN_OPTIONS="$ubsan_common:log_path=$dir/ubsan" \
      "${runner[@]}" ctest --test-dir build/asan -j "$jobs" --no-tests=error --output-on-failure \
        --output-junit "$logs/native.junit.xml" 2>&1 | tee "$logs/native.ctest.out" || status=1
  fi
  reports "$dir" "$logs/native.junit.xml"
  [ "$found" = 0 ] || status=1
  summary=$(grep -E 'tests passed|tests failed' "$logs/native.ctest.out" 2>/dev/null | tail -1)
  verdict "native ASan+UBSan" "$status" "${summary:-no tests run}; $found sanitizer reports"
}

# ---------------------------------------------------------------------------
# module: the module under ASan+UBSan, in a copy of the package.

# The node-gyp that npm runs scripts with: on PATH inside npm scripts, else
# the one bundled with npm.
find_node_gyp() {
  if command -v node-gyp >/dev/null 2>&1; then
    command -v node-gyp
    return
  fi
  local bundled
  bundled=$(npm root -g 2>/dev/null)/npm/node_modules/node-gyp/bin/node-gyp.js
  [ -f "$bundled" ] || return 1
  echo "$bundled"
}

# run_node_gyp WHICH ARGUMENTS...: runs what find_node_gyp found.
run_node_gyp() {
  local which=$1
  shift
  case $which in
    *.js) node "$which" "$@" ;;
    *) "$which" "$@" ;;
  esac
}

# Node's headers, never downloaded: npm's nodedir setting (handed to scripts
# as npm_config_nodedir), else the installation prefix of this node when the
# headers are there.
find_nodedir() {
  local dir=${npm_config_nodedir:-}
  if [ -z "$dir" ]; then
    dir=$(npm config get nodedir 2>/dev/null)
    case $dir in undefined | null) dir= ;; esac
  fi
  [ -n "$dir" ] || dir=$(node -p 'require("path").resolve(process.execPath, "..", "..")')
  if [ ! -f "$dir/include/node/node_api.h" ]; then
    echo "no Node headers under $dir: set npm's nodedir" >&2
    return 1
  fi
  echo "$dir"
}

stage_module() {
  section "module suite, ASan+UBSan, build/sanitize/module"
  fresh_logs module
  local dir=$logs/module copy=$root/build/sanitize/module status=0 node_gyp nodedir
  local asan_lib ubsan_lib summary
  node_gyp=$(find_node_gyp) || { echo "no node-gyp: run as npm run test:sanitize"; status=1; }
  nodedir=$(find_nodedir) || status=1
  asan_lib=$("$cxx" -print-file-name=libasan.so)
  ubsan_lib=$("$cxx" -print-file-name=libubsan.so)
  if [ ! -e "$asan_lib" ] || [ ! -e "$ubsan_lib" ]; then
    echo "the sanitizer runtimes of $cxx are missing: $asan_lib $ubsan_lib"
    status=1
  fi

  # The package as the module suite sees it (it loads the modules through the
  # package's own name): sources, scripts, tests, and the dependencies:
  # node-addon-api for its headers, node-gyp-build, which finds the addons.
  # README.md, docs/ and the files they link to are read by a test.
  if [ "$status" = 0 ]; then
    rm -rf "$copy"
    mkdir -p "$copy/node_modules" "$copy/test"
    cp -a binding.gyp package.json README.md CHANGELOG.md LICENSE src lib bin scripts docs "$copy/" &&
      cp -a test/js "$copy/test/js" &&
      mkdir -p "$copy/test/mac" && cp -a test/mac/run.sh "$copy/test/mac/" &&
      cp -a node_modules/node-addon-api node_modules/node-gyp-build "$copy/node_modules/" || status=1
  fi

  # node-gyp's Makefiles take CFLAGS, CXXFLAGS and LDFLAGS from the
  # environment; CC and CXX pick the compiler whose runtimes are preloaded.
  if [ "$status" = 0 ]; then
    (cd "$copy" &&
      CC="${CC:-gcc}" CXX="$cxx" CFLAGS="$asan_flags -g" CXXFLAGS="$asan_flags -g" \
        LDFLAGS="-fsanitize=address,undefined" \
        run_node_gyp "$node_gyp" rebuild --nodedir="$nodedir" --jobs="$jobs") \
      >"$logs/module.build.out" 2>&1 ||
      { cat "$logs/module.build.out"; status=1; }
  fi
  if [ "$status" = 0 ]; then
    echo "built $copy/build/Release/selection.node and desktop.node"
  fi

  # The modules link the runtimes but node does not: the ASan runtime must be
  # the first library of the process, so both runtimes are preloaded, into
  # node and into every process it starts (node --test runs each test file in
  # a child process, which inherits the environment).
  #
  # Leaks: on, with node's own lasting allocations suppressed by the name of
  # the node function that makes them (scripts/sanitize-node-leaks.supp says
  # which and why). A suppression matches a frame anywhere in the stack, so
  # none names node's binary or any frame that our calls pass through.
  if [ "$status" = 0 ]; then
    (cd "$copy" &&
      LD_PRELOAD="$asan_lib $ubsan_lib" \
        ASAN_OPTIONS="$asan_common:detect_leaks=1:log_path=$dir/asan" \
        LSAN_OPTIONS="suppressions=$root/scripts/sanitize-node-leaks.supp:print_suppressions=0" \
        UBSAN_OPTIONS="$ubsan_common:log_path=$dir/ubsan" \
        node --test $(node "$root/scripts/node-test.js" --list test/js)) 2>&1 | tee "$logs/module.test.out" || status=1
  fi
  reports "$dir" "$logs/module.test.out"
  [ "$found" = 0 ] || status=1
  summary=$(grep -E '^# (pass|fail) [0-9]+$' "$logs/module.test.out" 2>/dev/null |
    sed 's/^# //' | paste -sd, - | sed 's/,/, /')
  verdict "module ASan+UBSan" "$status" "${summary:-no tests run}; $found sanitizer reports"
}

# ---------------------------------------------------------------------------
# tsan: the concurrent native cases under TSan.

stage_tsan() {
  section "concurrent native cases, TSan, build/tsan, filter $tsan_filter"
  fresh_logs tsan
  local dir=$logs/tsan status=0 ran=0 binary count
  # Tests are listed when run: the build never runs the executables.
  cmake -S . -B build/tsan -DCMAKE_CXX_COMPILER="$(command -v "$cxx")" \
      -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread \
      -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null &&
    cmake --build build/tsan -j "$jobs" || status=1
  if [ "$status" = 0 ]; then
    runner_for build/tsan/simulated_desktop_test
    for binary in build/tsan/simulated_desktop_test build/tsan/backend_test build/tsan/notifications_test \
        build/tsan/read_test; do
      [ -x "$binary" ] || continue
      count=$("${runner[@]}" "$binary" --gtest_filter="$tsan_filter" --gtest_list_tests | grep -c '^  ')
      [ "$count" -gt 0 ] || continue
      ran=$((ran + count))
      TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:log_path=$dir/tsan" \
        "${runner[@]}" "$binary" --gtest_filter="$tsan_filter" 2>&1 | tee -a "$logs/tsan.test.out" || status=1
    done
    if [ "$ran" = 0 ]; then
      echo "no test matches $tsan_filter"
      status=1
    fi
  fi
  reports "$dir" "$logs/tsan.test.out"
  [ "$found" = 0 ] || status=1
  verdict "native TSan" "$status" "$ran concurrent tests; $found sanitizer reports"
}

for stage in $stages; do
  case $stage in
    native) stage_native ;;
    module) stage_module ;;
    tsan) stage_tsan ;;
    *) verdict "$stage" 1 "no such stage" ;;
  esac
done

printf '\n'
for line in "${verdicts[@]}"; do echo "$line"; done
exit "$failed"
