#!/usr/bin/env bash
# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer: a build of only the test
# executables (no Python module, no benchmarks) in build/sanitize, unoptimised (-O0), then ctest;
# the first report stops the test that made it. scripts/test.sh runs this unless
# MARANTHEX_SANITIZE=0. JOBS sets the parallel compile and test jobs (default: all cores).
#
#   bash scripts/sanitize.sh [build|test]   # both by default
set -euo pipefail
cd "$(dirname "$0")/.."
bd=build/sanitize
jobs=${JOBS:-$(nproc)}
what=${1:-all}
if [ "$what" = all ] || [ "$what" = build ]; then
  start=$(date +%s)
  cmake -S . -B "$bd" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DMARANTHEX_TESTS=ON -DMARANTHEX_PYTHON=OFF \
    -DMARANTHEX_BENCH=OFF -DMARANTHEX_UNITY=4 >/dev/null
  cmake --build "$bd" -j "$jobs"
  echo "[sanitize] build took $(( $(date +%s) - start ))s"
fi
if [ "$what" = all ] || [ "$what" = test ]; then
  start=$(date +%s)
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  # Each test program runs once: a test that fails only at times fails the run. Half as many
  # programs at once as compile jobs: the unoptimised, instrumented socket tests run several
  # threads each, and a core shared by several of them slows them past their waits.
  rc=0
  ctest --test-dir "$bd" --output-on-failure -j "$(( jobs > 1 ? jobs / 2 : 1 ))" || rc=$?
  echo "[sanitize] tests took $(( $(date +%s) - start ))s"
  if [ "$rc" != 0 ] && [ -f "$bd/Testing/Temporary/LastTest.log" ]; then
    # The failed checks once more at the end, where a long log's reader looks first.
    echo "[sanitize] the failed checks:"
    grep -a -A6 -E ': Failure$|ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' \
      "$bd/Testing/Temporary/LastTest.log" | head -150 || true
  fi
  exit "$rc"
fi
