"""A live test-network run on the wall clock against the loopback venue, with a data service whose
clock runs 5 s ahead of this machine's (its closed candles come 5 s before their close here; the
run has not learnt that clock at first) and that sends a forming row of candles-1m-XRP/USDT-bybit
every 5 s. Its history fails while a held candle is looked for there:

    PYTHONPATH=build/main/bindings/python python3 bench/live_held_candle_run.py [--restart] [--seconds 330]

Without --restart, history answers 503 from the run's second 100 to 200 (the look for its second
live candle fails). With --restart the service restarts at second 100 instead: its connection
dropped, its handshakes refused 70 s, its history without its last two minutes for two minutes
more. The run (a child process) is ended with a Ctrl-C (SIGINT) after --seconds; the script
prints the history requests the service got, the WARNs the run logged, the candles handed over
(each once, in order, or named missing) and the run's exit status, as one JSON object, and fails
(exit status 1) when a bound is broken: at most 60 history requests, 30 WARNs.
"""
from __future__ import annotations

import argparse
import asyncio
import calendar
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

TOPIC = "candles-1m-XRP/USDT-bybit"
MINUTE = 60_000
AHEAD = 5_000  # the service's clock ahead of this machine's (ms)
FORMING_EVERY = 5_000


def now_ms() -> int:
    return int(time.time() * 1000)


# ---- the run (the child) ----------------------------------------------------------------------

def child(keys: str) -> int:
    import logging

    from maranthex.models import RuntimeConfig, RuntimeMode
    from maranthex.runtime import Runtime

    logging.basicConfig(level=logging.INFO, stream=sys.stderr, format="%(levelname)s %(name)s %(message)s")

    class Strategy:
        async def on_init(self, trader):
            pass

        async def on_candle_closed(self, trader, topic, symbol, data):
            row = data[topic][-1]
            print(json.dumps({"start": int(row["start"]), "at": now_ms(), "close": row["close"],
                              "confirm": row.get("confirm")}), flush=True)

        async def on_datasource_interval(self, trader, topic, data):
            pass

        async def on_order_update(self, trader, update):
            pass

        async def on_trade(self, trader, trade):
            pass

        async def on_active_order_interval(self, trader, orders):
            pass

        async def on_backtest_complete(self, trader):
            pass

    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[TOPIC],
                           hedge_mode=False, active_order_interval=60, data_count=5, api_key="key",
                           api_secret="secret", exchange_keys=keys)

    async def main():
        rt = Runtime()
        await rt.connect(config, Strategy())
        await rt.start()

    asyncio.run(main())
    return 0


# ---- the venue and its data service (the parent) ------------------------------------------------

def service_store(first: int):
    from hand_candles import walk
    from tools.datasource_service.data import Store, _series, symbol_key

    folder = os.path.join(ROOT, "examples", "data")
    with open(os.path.join(folder, "datasets.json"), encoding="utf-8") as fh:
        manifest = json.load(fh)
    manifest["candles"] = []
    store = Store(folder, manifest)
    store._candles[(symbol_key("XRP/USDT"), MINUTE)] = _series(MINUTE, walk(first, 12 * 60, seed=3, price=0.6))
    return store


def parent(seconds: float, restart: bool) -> int:
    from tools.datasource_service.server import Options, Service
    from tools.live_venue import LiveVenue, serve_in_thread

    folder = tempfile.mkdtemp(prefix="maranthex-held-")
    venue = LiveVenue(folder, "key", "secret")
    # Candles from 6 hours before now on; the feed begins at the service's present.
    first = (now_ms() - 6 * 3600_000) // MINUTE * MINUTE
    store = service_store(first)
    series = store.candle_series(TOPIC)

    def wait(session, moment):
        # A forming row of the candle closing at `moment` every 5 s of the service's clock, then
        # its closed row at its close by that clock.
        start = moment - MINUTE
        row = series.rows[series.starts.index(start)] if start in series.starts else None
        next_forming = start + FORMING_EVERY
        while True:
            service_now = now_ms() + AHEAD
            if service_now >= moment:
                return session._wait(0)
            if row is not None and service_now >= next_forming:
                o = row["open"]
                topics = session.subscription["topics"] if session.subscription else []
                for t in topics:
                    if t.startswith("candles"):
                        session.send_json([t, {"start": row["start"], "open": o, "high": row["high"], "low": row["low"],
                                               "close": o, "volume": "0.5", "confirm": "false"}])
                next_forming += FORMING_EVERY
            if not session._wait(min(0.1, (min(moment, next_forming) - service_now) / 1000)):
                return False

    options = Options(ws_live=True, ws_from=now_ms() + AHEAD, clock_offset=AHEAD, ws_wait=wait, ws_partials=False,
                      on_candle=venue._on_candle)
    venue.data = Service(("127.0.0.1", 0), store, options)
    venue.start()
    service = venue.data
    stop = threading.Event()

    def present():
        while not stop.is_set():
            service.move_to(now_ms())
            time.sleep(0.05)
    threading.Thread(target=present, daemon=True).start()

    env = dict(os.environ, **venue.environment_variables())
    # The run starts 15 s into a minute: its first live candle closes 45 s later, its second one
    # 105 s later, inside the history's outage.
    while now_ms() % MINUTE // 1000 != 15:
        time.sleep(0.2)
    begun = time.time()
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", venue.keys_file], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out_lines, err_lines = [], []
    readers = [threading.Thread(target=lambda: out_lines.extend(proc.stdout), daemon=True),
               threading.Thread(target=lambda: err_lines.extend(proc.stderr), daemon=True)]
    for r in readers:
        r.start()

    events = []
    history_lost_by = None
    while time.time() - begun < seconds:
        elapsed = time.time() - begun
        if not restart:
            down = 100 <= elapsed < 200
            if down != bool(service.history_down):
                service.history_down = down
                events.append((round(elapsed, 1), "history down" if down else "history back"))
        else:
            if 100 <= elapsed and not any(e[1] == "restart" for e in events):
                service.refuse_handshakes = 1_000_000
                history_lost_by = (now_ms() + AHEAD) // MINUTE * MINUTE - 2 * MINUTE
                service.history_closed_by = history_lost_by
                for s in service.open_sessions():
                    s.drop()
                events.append((round(elapsed, 1), "restart"))
            if 170 <= elapsed and service.refuse_handshakes:
                service.refuse_handshakes = 0
                events.append((round(elapsed, 1), "handshakes taken"))
            if 290 <= elapsed and service.history_closed_by is not None:
                service.history_closed_by = None
                events.append((round(elapsed, 1), "history whole"))
        time.sleep(0.1)
    proc.send_signal(signal.SIGINT)
    try:
        status = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        status = "killed after 30 s"
    for r in readers:
        r.join(timeout=5)
    stop.set()
    requests = [r for r in service.stats.snapshot()["requests"] if r["path"] == "/historical_candles_normalized"]
    venue.close()

    candles = [json.loads(line) for line in out_lines if line.startswith("{")]
    warnings = [line.rstrip("\n") for line in err_lines if line.startswith("WARNING")]
    starts = [c["start"] for c in candles]
    # The candles named missing ("N candles of <topic> from <iso> to <iso> could not be had").
    named = set()
    for w in warnings:
        m = re.search(r"(\d+) candles? of \S+ from (\S+) to (\S+) could not be had", w)
        if m:
            a = calendar.timegm(time.strptime(m.group(2), "%Y-%m-%dT%H:%M:%SZ")) * 1000
            named.update(a + k * MINUTE for k in range(int(m.group(1))))
    live = [s for s in starts if s >= int(begun * 1000) - MINUTE]
    expected = list(range(live[0], live[-1] + MINUTE, MINUTE)) if live else []
    once_or_named = all((s in live) != (s in named) for s in expected) and live == sorted(set(live))
    early = [c for c in candles if c["at"] < c["start"] + MINUTE]
    late = [(c["start"], (c["at"] - c["start"] - MINUTE) / 1000) for c in candles if c["start"] in live]
    report = {
        "restart": restart, "seconds": seconds, "events": events, "exit_status": status,
        "history_requests": len(requests), "warnings": len(warnings), "warning_lines": warnings,
        "candles": len(candles), "live_candles": len(live), "named_missing": sorted(named),
        "every_candle_once_or_named": once_or_named, "handed_before_close": len(early),
        "seconds_after_close": late,
    }
    print(json.dumps(report, indent=1))
    ok = (status == 0 and len(requests) <= 60 and len(warnings) <= 30 and once_or_named and not early)
    return 0 if ok else 1


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--restart", action="store_true", help="the service restarts instead of its history failing")
    p.add_argument("--seconds", type=float, default=330.0, help="how long the run goes before its Ctrl-C")
    p.add_argument("--child", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.child:
        return child(a.child)
    return parent(a.seconds, a.restart)


if __name__ == "__main__":
    sys.exit(main())
