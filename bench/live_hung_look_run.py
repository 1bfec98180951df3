"""A live test-network run on the wall clock against the loopback venue, with a data service on time
that streams three pairs of minutes (BTC/USDT, ETH/USDT, XRP/USDT); XRP's rows stop at the run's
second 60 (its candles are then overdue and come from history), and from second 95 on the
history's requests get no reply until second --hang-until:

    PYTHONPATH=build/main/bindings/python python3 bench/live_hung_look_run.py [--seconds 240]

The run (a child process) is ended with a Ctrl-C after --seconds; the script prints, as one JSON
object, the WARNs the run logged, how long after its close each candle was handed over, per pair,
and the run's exit status, and fails (exit status 1) when a candle the stream brought came more
than 2 s after its close, one came twice or before its close, or no WARN named the request cut.
"""
from __future__ import annotations

import argparse
import asyncio
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

PAIRS = ("BTC/USDT", "ETH/USDT", "XRP/USDT")
TOPICS = [f"candles-1m-{p}-bybit" for p in PAIRS]
MINUTE = 60_000


def now_ms() -> int:
    return int(time.time() * 1000)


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
            print(json.dumps({"topic": topic, "start": int(row["start"]), "at": now_ms()}), flush=True)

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

    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=TOPICS,
                           hedge_mode=False, active_order_interval=60, data_count=5, api_key="key",
                           api_secret="secret", exchange_keys=keys)

    async def main():
        rt = Runtime()
        await rt.connect(config, Strategy())
        await rt.start()

    asyncio.run(main())
    return 0


def parent(seconds: float, hang_until: float) -> int:
    from hand_candles import walk
    from tools.datasource_service.data import Store, _series, symbol_key
    from tools.datasource_service.server import Options, Service
    from tools.live_venue import LiveVenue

    folder = tempfile.mkdtemp(prefix="maranthex-hung-")
    venue = LiveVenue(folder, "key", "secret")
    for p in PAIRS[1:]:
        if p.replace("/", "") not in venue.rest.httpd.symbols:
            venue.rest.list_symbol(p.replace("/", ""))
    first = (now_ms() - 6 * 3600_000) // MINUTE * MINUTE
    data = os.path.join(ROOT, "examples", "data")
    with open(os.path.join(data, "datasets.json"), encoding="utf-8") as fh:
        manifest = json.load(fh)
    manifest["candles"] = []
    store = Store(data, manifest)
    for k, p in enumerate(PAIRS):
        store._candles[(symbol_key(p), MINUTE)] = _series(MINUTE, walk(first, 12 * 60, seed=k + 3, price=0.6 + k))
    state = {"begun": None}

    def skip(topic, row):
        begun = state["begun"]
        return topic.startswith(TOPICS[2]) and begun is not None and time.time() - begun >= 60

    def wait(session, moment):
        # Each candle at its close by the wall clock.
        while now_ms() < moment:
            if not session._wait(min(0.1, (moment - now_ms()) / 1000)):
                return False
        return session._wait(0)

    options = Options(ws_live=True, ws_from=now_ms(), ws_partials=False, ws_skip=skip, ws_wait=wait,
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
    while now_ms() % MINUTE // 1000 != 15:
        time.sleep(0.2)
    begun = state["begun"] = time.time()
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", venue.keys_file], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out_lines, err_lines = [], []
    readers = [threading.Thread(target=lambda: out_lines.extend(proc.stdout), daemon=True),
               threading.Thread(target=lambda: err_lines.extend(proc.stderr), daemon=True)]
    for r in readers:
        r.start()
    events = []
    while time.time() - begun < seconds:
        elapsed = time.time() - begun
        hang = 95 <= elapsed < hang_until
        if hang != (service.history_down == "hang"):
            service.history_down = "hang" if hang else False
            events.append((round(elapsed, 1), "history hangs" if hang else "history answers"))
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
    service.history_down = False
    venue.close()

    candles = [json.loads(line) for line in out_lines if line.startswith("{")]
    warnings = [line.rstrip("\n") for line in err_lines if line.startswith("WARNING")]
    start_ms = int(begun * 1000)
    late = {t: [(c["start"], round((c["at"] - c["start"] - MINUTE) / 1000, 2)) for c in candles
                if c["topic"].startswith(t) and c["start"] + MINUTE > start_ms] for t in TOPICS}
    twice = [t for t in TOPICS if len({s for s, _ in late[t]}) != len(late[t])]
    early = [c for c in candles if c["at"] < c["start"] + MINUTE]
    streamed_late = [(t, s, d) for t in TOPICS[:2] for (s, d) in late[t] if d > 2]
    cut = [w for w in warnings if "had no reply within" in w]
    report = {"seconds": seconds, "events": events, "exit_status": status, "warnings": warnings,
              "seconds_after_close": late, "twice": twice, "early": len(early), "streamed_late": streamed_late,
              "cut_warnings": len(cut)}
    print(json.dumps(report, indent=1))
    ok = status == 0 and not twice and not early and not streamed_late and cut
    return 0 if ok else 1


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seconds", type=float, default=240.0, help="how long the run goes before its Ctrl-C")
    p.add_argument("--hang-until", type=float, default=200.0, help="the run's second the history answers again")
    p.add_argument("--child", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.child:
        return child(a.child)
    return parent(a.seconds, a.hang_until)


if __name__ == "__main__":
    sys.exit(main())
