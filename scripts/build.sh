#!/usr/bin/env bash
# Builds and installs the Python module; the same build tree holds the C++ tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
PY=${PYTHON:-python3}
start=$(date +%s)
"$PY" -m pip install -q --no-build-isolation --no-deps \
  -Cbuild-dir=build/main -Ccmake.define.MARANTHEX_TESTS=ON \
  -Cbuild.verbose=false .
echo "[build] build took $(( $(date +%s) - start ))s"
