#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests (ctest), the Python tests (pytest) against
# the test build of the module (the installed module carries no test hooks), then the C++ tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer (scripts/sanitize.sh; set
# MARANTHEX_SANITIZE=0 to skip that run locally).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
PY=${PYTHON:-python3}
start=$(date +%s)
ctest --test-dir build/main --output-on-failure -j "$(nproc)"
PYTHONPATH="$PWD/build/main/bindings/python${PYTHONPATH:+:$PYTHONPATH}" "$PY" -m pytest -q tests/python
echo "[test] tests took $(( $(date +%s) - start ))s"
if [ "${MARANTHEX_SANITIZE:-1}" != "0" ]; then
  bash scripts/sanitize.sh
fi
