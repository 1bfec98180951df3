"""Back-test speed: the whole run, the load of the window, the replay rate and the peak memory.

    PYTHONPATH=<dir with the built module> python3 bench/backtest_bench.py [--candles 500000]
        [--data-counts 1,60,100,1000] [--strategies trivial,example,orders] [--rounds 1]

Tiles the bundled BTC perpetual 1-minute candles (45,031 rows) with shifted times up to
--candles rows, serves them from the local data service, starts the fake Bybit instrument
endpoint, and back-tests each (strategy, data_count) pair in its own process. Per run it prints
the whole run (`await runtime.start()`), the load (from `start` to the first on_candle_closed:
history, download and sorting), the replay rate (first to last on_candle_closed), the trades and
the process's peak resident memory (VmHWM).

Strategies: `trivial` does nothing; `example` is examples/ma_cross.py (slow window = data_count,
at most 60, fast window a third of it; data_count 60 is the example's own setting, the demo's);
`orders` opens a market order on every candle (buy, then sell), so the cost of one
order end to end (the awaited call and its order updates and trade delivered to their handlers)
is the difference of its time per candle to the trivial one at the same data_count.

Yardsticks, measured first against the same service and the same pages as the runs' load:
- service: a raw keep-alive socket client that only reads the reply bytes, so the figure is the
  local service's own serving time (it stands in for a real service);
- python: a plain-Python client (urllib and json.loads), the load a Python user would write.
With --rounds N every run is repeated N times, interleaved, and the medians are printed.
"""
import argparse
import csv
import datetime
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
MINUTE = 60_000
TOPIC = "candles-1m-BTC/USD-bybit"
PAGE = 1000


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


def pages(first: int, last: int):
    """The (count, start) of the pages the run's window download asks for."""
    start, left = last // 1000 * 1000, (last - first) // MINUTE + 1
    while left > 0:
        count = min(left, PAGE)
        yield count, start
        left -= count
        start -= PAGE * MINUTE


def query(count: int, start: int) -> str:
    return urllib.parse.urlencode({"topics": json.dumps([TOPIC], separators=(",", ":")), "count": count,
                                   "start": start})


def service_seconds(http: str, first: int, last: int) -> float:
    """The pages fetched over one keep-alive connection, bodies read and not parsed."""
    host, port = http.rsplit("/", 1)[1].split(":")
    with socket.create_connection((host, int(port))) as s, s.makefile("rb") as f:
        t0 = time.perf_counter()
        for count, start in pages(first, last):
            s.sendall(f"GET /historical_candles_normalized?{query(count, start)} HTTP/1.1\r\nHost: {host}\r\n"
                      "x-maranthex-api-key: bench\r\nx-maranthex-api-secret: bench\r\n\r\n".encode())
            length = 0
            while (line := f.readline()) not in (b"\r\n", b""):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            f.read(length)
        return time.perf_counter() - t0


def python_seconds(http: str, first: int, last: int) -> float:
    """The pages fetched with urllib and parsed with json.loads, rows gathered oldest first."""
    t0 = time.perf_counter()
    gathered = []
    for count, start in pages(first, last):
        req = urllib.request.Request(f"{http}/historical_candles_normalized?{query(count, start)}",
                                     headers={"x-maranthex-api-key": "bench", "x-maranthex-api-secret": "bench"})
        with urllib.request.urlopen(req) as r:
            page = json.loads(r.read())[TOPIC]
        if not page:
            break
        gathered.append(page)
    rows = [row for page in reversed(gathered) for row in page]
    assert len(rows) == (last - first) // MINUTE + 1
    return time.perf_counter() - t0


RUN = r'''
import asyncio, datetime as dt, json, sys, time
sys.path.insert(0, sys.argv[5])
from maranthex.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime
start_ms, end_ms, data_count, which = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

class Trivial:
    async def on_init(self, trader): pass
    async def on_candle_closed(self, trader, topic, symbol, data): pass
    async def on_backtest_complete(self, trader): pass

class Orders(Trivial):
    side = OrderSide.Buy
    async def on_candle_closed(self, trader, topic, symbol, data):
        await trader.open(Exchange.BybitLinear, symbol, self.side, 0.001)
        self.side = OrderSide.Sell if self.side == OrderSide.Buy else OrderSide.Buy
    async def on_order_update(self, trader, update): pass
    async def on_trade(self, trader, trade): pass
    async def on_active_order_interval(self, trader, orders): pass

base = {"trivial": Trivial, "orders": Orders}.get(which)
if which == "example":
    sys.path.insert(0, sys.argv[5] + "/examples")
    from ma_cross import MovingAverageCross
    base = MovingAverageCross

class Timed(base):
    def __init__(self):
        if which == "example":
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
    # The process's own peak (getrusage would count the parent's size at the fork as well).
    peak_kb = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
    print(json.dumps({"candles": s.n, "rate": rate, "wall": wall, "load": (s.first or t0) - t0, "trades": trades,
                      "peak_mb": peak_kb / 1024}))

asyncio.run(main())
'''


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--candles", type=int, default=500_000)
    p.add_argument("--data-counts", default="1,60,100,1000")
    p.add_argument("--strategies", default="trivial,example,orders")
    p.add_argument("--rounds", type=int, default=1, help="interleaved repetitions; medians are printed")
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
    load = os.getloadavg()
    print(f"{a.candles} one-minute candles, {time.strftime('%Y-%m-%d %H:%M')}, python {sys.version.split()[0]}, "
          f"load average {load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f} on {os.cpu_count()} cores")
    try:
        service_seconds(info["http"], first, last)  # the service reads its data and writes its texts once
        svc = statistics.median(service_seconds(info["http"], first, last) for _ in range(3))
        ref = statistics.median(python_seconds(info["http"], first, last) for _ in range(3))
        print(f"load of the window ({(last - first) // MINUTE + 1} candles): service alone {svc:.2f} s, "
              f"plain-Python client (urllib + json.loads) {ref:.2f} s")
        runs = [(which, int(dc)) for which in a.strategies.split(",") for dc in a.data_counts.split(",")]
        results: dict = {r: [] for r in runs}
        for _ in range(a.rounds):
            for which, dc in runs:
                out = subprocess.run([sys.executable, "-c", RUN, str(first), str(last), str(dc), which, ROOT],
                                     env=env, capture_output=True, text=True)
                line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
                if out.returncode != 0 or not line.startswith("{"):
                    print(f"{which:<9} {dc:>10}  failed: {out.stderr.strip().splitlines()[-1:]}")
                    continue
                results[(which, dc)].append(json.loads(line))
        print(f"{'strategy':<9} {'data_count':>10} {'candles':>8} {'run s':>7} {'load s':>7} "
              f"{'replay candles/s':>17} {'trades':>7} {'peak MB':>8} {'us/order':>9}")
        rates = {}
        for which, dc in runs:
            rs = results[(which, dc)]
            if not rs:
                continue
            med = {k: statistics.median(r[k] for r in rs) for k in ("rate", "wall", "load", "peak_mb")}
            rates[(which, dc)] = med["rate"]
            per_order = ""
            if which == "orders" and rates.get(("trivial", dc)) and med["rate"]:
                per_order = f"{1e6 / med['rate'] - 1e6 / rates[('trivial', dc)]:.1f}"
            print(f"{which:<9} {dc:>10} {rs[0]['candles']:>8} {med['wall']:>7.2f} {med['load']:>7.2f} "
                  f"{med['rate']:>17,.0f} {rs[0]['trades']:>7} {med['peak_mb']:>8.0f} {per_order:>9}", flush=True)
    finally:
        service.terminate()
        service.wait(timeout=10)
        bybit.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
