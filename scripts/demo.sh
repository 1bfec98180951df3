#!/usr/bin/env bash
# The main job, end to end: builds and installs the module (setting up what a fresh machine
# lacks), starts the local historical-data service and a fake Bybit instrument endpoint on
# loopback, back-tests the example moving-average-cross strategy on the bundled BTC perpetual
# one-minute candles and prints its trades and a performance summary.
#
#   bash scripts/demo.sh [--start 2022-01-03] [--end 2022-01-10] [--fast 20] [--slow 60]
#
# Set MARANTHEX_DEMO_SKIP_BUILD=1 to use the module already importable by python3.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}

if [ "${MARANTHEX_DEMO_SKIP_BUILD:-0}" != "1" ]; then
  bash scripts/build.sh
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A JSON line on stdout tells where each service listens.
"$PY" -m tools.datasource_service --port 0 --data examples/data > "$work/datasource.json" &
pids+=($!)
"$PY" -m tools.fake_bybit --dir "$work/tls" --symbols BTCUSD,BTCUSDT,XRPUSDT > "$work/bybit.json" &
pids+=($!)

field() {  # field FILE KEY: waits for the service's first line and prints one of its values
  for _ in $(seq 1 100); do
    if [ -s "$1" ]; then
      "$PY" -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())[sys.argv[2]])' "$1" "$2"
      return 0
    fi
    sleep 0.1
  done
  echo "[demo] a local service did not start" >&2
  return 1
}

export DATASOURCE_RESTFUL_HOST=$(field "$work/datasource.json" http)
export SSL_CERT_FILE=$(field "$work/bybit.json" ca)
export MARANTHEX_ENDPOINTS=$(field "$work/bybit.json" endpoints)
echo "[demo] data service at $DATASOURCE_RESTFUL_HOST, Bybit instruments at $(field "$work/bybit.json" url)"

"$PY" examples/ma_cross.py "$@"
