"""Back-test speed: candles per second of the replay and the peak memory of a run.

    PYTHONPATH=<dir with the built module> python3 bench/backtest_bench.py [--candles 500000]
        [--data-counts 1,100,1000] [--strategies trivial,example]

Tiles the bundled BTC perpetual 1-minute candles (45,031 rows) with shifted times up to
--candles rows, serves them from the local data service, starts the fake Bybit instrument
endpoint, and back-tests each (strategy, data_count) pair in its own process. Per run it prints
the replay rate (first to last on_candle_closed), the whole run's wall time (download and
sorting included) and the process's peak resident memory.
"""
import argparse
import csv
import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
MINUTE = 60_000


def _ms(text: str) -> int:
    t = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc)
    return int(t.timestamp() * 1000)


def _text(ms: int) -> str:
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S.%f")


def tile(src: str, dst_folder: str, count: int) -> tuple[int, int]:
    """Writes `count` one-minute candles made of copies of `src` shifted in time (the same CSV
    form); returns the first and last start time (ms)."""
    with open(src, newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        rows = [[_ms(r[0])] + r[1:] for r in reader]
    first = rows[0][0]
    span = rows[-1][0] - first + MINUTE
    out = os.path.join(dst_folder, "btc-tiled-1m.csv")
    last = first
    with open(out, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        n = 0
        copy = 0
        while n < count:
            shift = copy * span
            for r in rows:
                if n >= count:
                    break
                last = r[0] + shift
                w.writerow([_text(last)] + r[1:])
                n += 1
            copy += 1
    with open(os.path.join(dst_folder, "datasets.json"), "w") as f:
        json.dump({"candles": [{"file": "btc-tiled-1m.csv", "symbol": "BTC/USD", "interval": "1m"}], "data": []}, f)
    return first, last


RUN = r'''
import asyncio, datetime as dt, json, resource, sys, time
sys.path.insert(0, sys.argv[5])
from maranthex.models import RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime
start_ms, end_ms, data_count, which = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

class Trivial:
    async def on_init(self, trader): pass
    async def on_candle_closed(self, trader, topic, symbol, data): pass
    async def on_backtest_complete(self, trader): pass

base = Trivial
if which == "example":
    sys.path.insert(0, sys.argv[5] + "/examples")
    from ma_cross import MovingAverageCross
    base = MovingAverageCross

class Timed(base):
    def __init__(self):
        if base is not Trivial:
            slow = max(2, min(60, data_count))
            super().__init__(fast=max(1, slow // 3), slow=slow)
        self.n = 0
        self.first = self.last = None
    async def on_candle_closed(self, trader, topic, symbol, data):
        now = time.perf_counter()
        if self.first is None:
            self.first = now
        self.n += 1
        await base.on_candle_closed(self, trader, topic, symbol, data)
        self.last = time.perf_counter()

async def main():
    cfg = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=["candles-1m-BTC/USD-bybit"],
                        hedge_mode=False, active_order_interval=60,
                        start_time=dt.datetime.fromtimestamp(start_ms / 1000, dt.timezone.utc),
                        end_time=dt.datetime.fromtimestamp(end_ms / 1000, dt.timezone.utc),
                        data_count=data_count, initial_capital=1e9, api_key="bench", api_secret="bench")
    s = Timed()
    rt = Runtime()
    await rt.connect(cfg, s)
    t0 = time.perf_counter()
    perf = await rt.start()
    wall = time.perf_counter() - t0
    trades = sum(len(v) for v in perf.trades.values())
    rate = (s.n - 1) / (s.last - s.first) if s.n > 1 else 0.0
    print(json.dumps({"candles": s.n, "rate": rate, "wall": wall, "trades": trades,
                      "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))

asyncio.run(main())
'''


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--candles", type=int, default=500_000)
    p.add_argument("--data-counts", default="1,100,1000")
    p.add_argument("--strategies", default="trivial,example")
    a = p.parse_args(argv)
    sys.path.insert(0, ROOT)
    from tools.fake_bybit.server import FakeBybit

    tmp = tempfile.mkdtemp(prefix="maranthex-bench-")
    first, last = tile(os.path.join(ROOT, "examples", "data", "btcusd-perp-1m.csv"), tmp, a.candles)
    bybit = FakeBybit(os.path.join(tmp, "tls"), ["BTCUSD"]).serve_in_thread()
    service = subprocess.Popen([sys.executable, "-m", "tools.datasource_service", "--port", "0", "--data", tmp],
                               cwd=ROOT, stdout=subprocess.PIPE, text=True)
    info = json.loads(service.stdout.readline())
    env = dict(os.environ, DATASOURCE_RESTFUL_HOST=info["http"], SSL_CERT_FILE=bybit.ca,
               MARANTHEX_ENDPOINTS=bybit.info()["endpoints"])
    print(f"{a.candles} one-minute candles, {time.strftime('%Y-%m-%d %H:%M')}, python {sys.version.split()[0]}")
    print(f"{'strategy':<9} {'data_count':>10} {'candles':>8} {'replay candles/s':>17} {'run s':>7} "
          f"{'trades':>7} {'peak MB':>8}")
    try:
        for which in a.strategies.split(","):
            for dc in (int(x) for x in a.data_counts.split(",")):
                out = subprocess.run([sys.executable, "-c", RUN, str(first), str(last), str(dc), which, ROOT],
                                     env=env, capture_output=True, text=True)
                line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
                if out.returncode != 0 or not line.startswith("{"):
                    print(f"{which:<9} {dc:>10}  failed: {out.stderr.strip().splitlines()[-1:]}")
                    continue
                r = json.loads(line)
                print(f"{which:<9} {dc:>10} {r['candles']:>8} {r['rate']:>17,.0f} {r['wall']:>7.1f} "
                      f"{r['trades']:>7} {r['peak_mb']:>8.0f}", flush=True)
    finally:
        service.terminate()
        service.wait(timeout=10)
        bybit.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
