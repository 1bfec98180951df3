#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests (ctest) and the Python tests (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
PY=${PYTHON:-python3}
start=$(date +%s)
ctest --test-dir build/main --output-on-failure -j "$(nproc)"
"$PY" -m pytest -q tests/python
echo "[test] tests took $(( $(date +%s) - start ))s"
