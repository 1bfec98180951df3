#!/usr/bin/env bash
# Builds and installs the Python module (the optimised build), and in the same tree (build/main)
# the module's test build, the fake management program and the benchmarks; the C++ tests too
# unless MARANTHEX_CXX_TESTS=OFF (scripts/test.sh builds them in the sanitizer tree instead).
# JOBS sets the parallel compile jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
PY=${PYTHON:-python3}
start=$(date +%s)
CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)} "$PY" -m pip install -q --no-build-isolation --no-deps \
  -Cbuild-dir=build/main -Ccmake.define.MARANTHEX_TESTS=ON \
  -Ccmake.define.MARANTHEX_CXX_TESTS="${MARANTHEX_CXX_TESTS:-ON}" -Ccmake.define.MARANTHEX_UNITY=4 \
  -Cbuild.verbose=false .
echo "[build] build took $(( $(date +%s) - start ))s"
