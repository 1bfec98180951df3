#!/usr/bin/env bash
# The main job, end to end: builds and installs the module alone (setting up what a fresh
# machine lacks; `scripts/build.sh module`), starts the local historical-data service and a
# fake Bybit instrument endpoint on loopback, back-tests the example moving-average-cross
# strategy on the bundled BTC perpetual one-minute candles and prints its trades and a
# performance summary.
#
#   bash scripts/demo.sh [--start 2022-01-03] [--end 2022-01-10] [--fast 20] [--slow 60]
#
# Set MARANTHEX_DEMO_SKIP_BUILD=1 to use the module already importable by the interpreter of
# scripts/python.sh (PYTHON, or the project virtual environment .venv where python3 is the
# system's own).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${MARANTHEX_DEMO_SKIP_BUILD:-0}" != "1" ]; then
  bash scripts/build.sh module
fi
source scripts/python.sh

# The data service over the bundled candles and Bybit's instrument list, on loopback, with the
# variables that point the example at them (tools/backtest_venue).
"$PY" -m tools.backtest_venue -- "$PY" examples/ma_cross.py "$@"
