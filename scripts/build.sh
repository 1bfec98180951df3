#!/usr/bin/env bash
# Builds and installs the Python module (the optimised build, `pip install .` through
# scikit-build-core) in the tree build/main, into the interpreter of scripts/python.sh.
#
#   bash scripts/build.sh          # the module, and in the same tree what the tests need
#   bash scripts/build.sh module   # the module (and its type stubs) alone: what scripts/demo.sh runs
#
# Without "module" the tree also builds the module's test build, the fake management program
# and the benchmarks (unless MARANTHEX_BENCH=OFF), and the C++ tests unless MARANTHEX_CXX_TESTS=OFF (scripts/test.sh builds
# them in the sanitizer tree instead). JOBS sets the parallel compile jobs (default: all cores).
# Each build step prints a line ("[build] 12/345 Building CXX object ..."); pip's whole output
# goes to build/main/build.log, whose end is shown when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/python.sh
targets=()
what="the module and the tests' programs"
if [ "${1:-}" = module ]; then
  targets=("--config-settings=build.targets=maranthex;maranthex_stubs")
  what="the module"
fi
mkdir -p build/main
log=build/main/build.log
echo "[build] building $what in build/main with $("$PY" -c 'import sys; print(sys.executable)') (log: $log)"
start=$(date +%s)
# ninja's "[done/total] step" lines and scikit-build-core's "*** stage" lines, as they come (read
# line by line: awk would wait for a whole block of pip's output).
progress() {
  local line step='^ *\[([0-9]+/[0-9]+)\] (.*)$' stage='^ *\*\*\* (.*)$'
  while IFS= read -r line; do
    if [[ $line =~ $step ]]; then
      echo "[build] ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    elif [[ $line =~ $stage ]]; then
      echo "[build] ${BASH_REMATCH[1]}"
    fi
  done
}
# (--config-settings in full: Debian 12's pip, in a virtual environment made from its python3,
# knows no -C.)
if ! CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)} "$PY" -m pip install -v --no-build-isolation --no-deps \
  --config-settings=build-dir=build/main \
  --config-settings=cmake.define.MARANTHEX_TESTS=ON \
  --config-settings=cmake.define.MARANTHEX_CXX_TESTS="${MARANTHEX_CXX_TESTS:-ON}" \
  --config-settings=cmake.define.MARANTHEX_BENCH="${MARANTHEX_BENCH:-ON}" \
  --config-settings=cmake.define.MARANTHEX_UNITY=4 \
  --config-settings=build.verbose=false "${targets[@]}" . 2>&1 | tee "$log" | progress; then
  echo "[build] failed; the end of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
echo "[build] build took $(( $(date +%s) - start ))s"
