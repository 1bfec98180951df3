#!/usr/bin/env bash
# Sets up, builds and runs every test. The optimised tree (build/main) builds the module users
# install, its test build for the Python tests (pytest), the fake management program and the
# benchmarks; the C++ tests are compiled once, in the sanitizer tree (build/sanitize:
# AddressSanitizer and UndefinedBehaviorSanitizer, scripts/sanitize.sh), and run there. With
# MARANTHEX_SANITIZE=0 (a quicker local run) the C++ tests are built and run in build/main.
#
# Python is that of scripts/python.sh (PYTHON, or the project virtual environment .venv where
# python3 is the system's own). JOBS sets the parallel jobs of every step (default: all cores).
# Each step prints its wall seconds, and the run ends with its wall and CPU seconds (user +
# system of every process).
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
sanitize=${MARANTHEX_SANITIZE:-1}

cpu_file=$(mktemp)
# CPU: the user + system seconds of this shell's finished children (and all of theirs). `times`
# must run in this shell itself, not in a command substitution's subshell.
cpu_seconds() {
  times > "$cpu_file"
  CPU=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } printf "%.0f", t }' "$cpu_file")
}
now() { date +%s.%N; }
run_start=$(now)
summary() {
  local rc=$?
  cpu_seconds
  awk -v a="$run_start" -v b="$(now)" -v c="$CPU" -v j="$JOBS" \
    'BEGIN { printf "[test] run took %.0fs wall, %ss CPU (user + system), JOBS=%s\n", b - a, c, j }'
  rm -f "$cpu_file"
  exit $rc
}
trap summary EXIT
# step NAME COMMAND...: runs the command and prints its wall and CPU seconds.
step() {
  local name=$1
  shift
  local t0 c0
  t0=$(now)
  cpu_seconds
  c0=$CPU
  "$@"
  cpu_seconds
  awk -v n="$name" -v a="$t0" -v b="$(now)" -v c0="$c0" -v c1="$CPU" \
    'BEGIN { printf "[step] %s: %.0fs wall, %ss CPU\n", n, b - a, c1 - c0 }'
}

if [ "$sanitize" != "0" ]; then
  step build env MARANTHEX_CXX_TESTS=OFF bash scripts/build.sh
  step sanitize-build bash scripts/sanitize.sh build
else
  step build env MARANTHEX_CXX_TESTS=ON bash scripts/build.sh
fi
# The interpreter the build installed into (after the build: it may have set it up).
source scripts/python.sh
step ctest ctest --test-dir build/main --output-on-failure -j "$JOBS"
step pytest env PYTHONPATH="$PWD/build/main/bindings/python${PYTHONPATH:+:$PYTHONPATH}" "$PY" -m pytest -q tests/python
if [ "$sanitize" != "0" ]; then
  step sanitize-ctest bash scripts/sanitize.sh test
fi
