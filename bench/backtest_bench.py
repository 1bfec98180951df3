"""Back-test speed: the whole run and its phases, the replay rate against the interpreter's floor
and backtesting.py, and the peak memory.

    PYTHONPATH=<dir with the built module> python3 bench/backtest_bench.py [--candles 500000]
        [--data-counts 1,60,100,1000] [--strategies trivial,example,orders] [--rounds 1]
        [--modules label=dir,...] [--core N] [--service-core M] [--no-yardsticks]

Tiles the bundled BTC perpetual 1-minute candles (45,031 rows) with shifted times up to
--candles rows, serves them from the local data service, starts the fake Bybit instrument
endpoint, and back-tests each (strategy, data_count) pair in its own process. Per run it prints
the whole run (`await runtime.start()`), its phases, the replay rate (first to last
on_candle_closed; "cpu" counts the loop thread's own processor time only, which a loaded machine
disturbs less than the wall clock), the trades and the process's peak resident memory (VmHWM).

Phases of a run: "hist" from `start` to the request of the replayed window (the history of
`data_count` candles), "window" the download of the window with the decoding of its pages
(which go on together, page by page), "sort" from the end of the download to the first
on_candle_closed (the window's rows merged into one list in time order), "replay" the first to
the last on_candle_closed, "end" from the last on_candle_closed to the return of `start`
(on_backtest_complete, the performance record), "exit" from there to the end of the process.
The download's own share of "window" is the service yardstick below; `bench_rows_load` (built
with the tests) measures the decoding and the sort alone.

Strategies: `trivial` does nothing; `example` is examples/ma_cross.py (slow window = data_count,
at most 60, fast window a third of it; data_count 20 is the 20-candle average, 60 the example's
own setting); `orders` opens a market order on every candle (buy, then sell), so the cost of one
order end to end (the awaited call and its order updates and trade delivered to their handlers)
is the difference of its time per candle to the trivial one at the same data_count.

Yardsticks:
- service: a raw keep-alive socket client that only reads the reply bytes, so the figure is the
  local service's own serving time (it stands in for a real service);
- python: a plain-Python client (urllib and json.loads), the load a Python user would write;
- floor (per `trivial` run, in the run's process after the run): a plain CPython loop that calls the same
  strategy's on_candle_closed for each candle with one trader and symbol object and a data map
  built for the call ({topic: [row]}, the row a dict made from the candle's six texts) and
  awaits it: the interpreter's own cost of a handler call, beside which the replay's own work per
  candle should vanish ("of floor" = replay rate / floor rate, wall and cpu);
- backtesting.py (when importable): its Backtest.run() on the same candles, with a strategy that
  does nothing and with the example's signals (moving averages of the same windows, computed
  vectorised as backtesting.py does, the same entries with take-profit and stop-loss).
With --rounds N every run is repeated N times, interleaved, and the medians are printed. With
--modules the runs of several builds of the module (label=folder) are interleaved as well.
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
import time
began = time.perf_counter()
import asyncio, csv, datetime as dt, json, logging, os, sys
core = int(sys.argv[6])
if core >= 0:
    os.sched_setaffinity(0, {core})
sys.path.insert(0, sys.argv[5])
from maranthex.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode, Symbol
from maranthex.runtime import Runtime
start_ms, end_ms, data_count, which = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
TOPIC = "candles-1m-BTC/USD-bybit"

class Trivial:
    async def on_init(self, trader): pass
    async def on_candle_closed(self, trader, topic, symbol, data): pass
    async def on_active_order_interval(self, trader, orders): pass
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
        self.cpu_first = self.cpu_last = None
    async def on_candle_closed(self, trader, topic, symbol, data):
        now = time.perf_counter()
        if self.first is None:
            self.first = now
            self.cpu_first = time.thread_time()
        self.n += 1
        await base.on_candle_closed(self, trader, topic, symbol, data)
        self.last = time.perf_counter()
    # The processor time is read at the first candle and right after the last one (the replay
    # calls this next), not at every candle: the clock of a thread is a system call.
    async def on_backtest_complete(self, trader):
        self.cpu_last = time.thread_time()
        await base.on_backtest_complete(self, trader)

# When the run asks for its window, and when it has it (the engine's own INFO records).
marks = {}
class Marks(logging.Handler):
    def emit(self, record):
        text = record.getMessage()
        if text == "Retrieving Candle data":
            marks.setdefault("window", time.perf_counter())
        elif text == "[Runtime] Successfully retrieved backtest data":
            marks.setdefault("sort", time.perf_counter())
            # Both marks are in: the replay's own INFO records (an order update, a trade) are
            # neither made nor delivered, as in a run that does not ask for them.
            _log.setLevel(logging.WARNING)
_log = logging.getLogger("maranthex.runtime")
_log.addHandler(Marks())
_log.setLevel(logging.INFO)  # the two records come at INFO (until the second); they are not printed
_log.propagate = False

def rate(s):
    wall = (s.n - 1) / (s.last - s.first) if s.n > 1 else 0.0
    cpu = (s.n - 1) / (s.cpu_last - s.cpu_first) if s.n > 1 and s.cpu_last > s.cpu_first else 0.0
    return wall, cpu

async def floor(n):
    """The same strategy's handler called and awaited by a plain loop, with a one-row data map
    built per candle from the texts of the bundled candles."""
    with open(os.path.join(sys.argv[5], "examples", "data", "btcusd-perp-1m.csv"), newline="") as f:
        reader = csv.reader(f)
        next(reader)
        texts = [(str(i), r[1], r[2], r[3], r[4], r[5]) for i, r in enumerate(reader)]
    seq = (texts * (n // len(texts) + 1))[:n]
    s = Timed()
    trader = object()
    symbol = Symbol("BTC", "USD")
    topic = TOPIC
    call = s.on_candle_closed
    for st, o, h, l, c, v in seq:
        await call(trader, topic, symbol, {topic: [{"start": st, "open": o, "high": h, "low": l, "close": c,
                                                    "volume": v}]})
    s.cpu_last = time.thread_time()
    return rate(s)

async def main():
    cfg = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=[TOPIC],
                        hedge_mode=False, active_order_interval=60,
                        start_time=dt.datetime.fromtimestamp(start_ms / 1000, dt.timezone.utc),
                        end_time=dt.datetime.fromtimestamp(end_ms / 1000, dt.timezone.utc),
                        data_count=data_count, initial_capital=1e9, api_key="bench", api_secret="bench")
    s = Timed()
    rt = Runtime()
    await rt.connect(cfg, s)
    t0 = time.perf_counter()
    perf = await rt.start()
    t1 = time.perf_counter()
    trades = sum(len(v) for v in perf.trades.values())
    wall_rate, cpu_rate = rate(s)
    # The process's own peak (getrusage would count the parent's size at the fork as well).
    peak_kb = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
    first = s.first or t1
    phases = {"hist": marks.get("window", t0) - t0, "window": marks.get("sort", first) - marks.get("window", t0),
              "sort": first - marks.get("sort", first), "replay": (s.last or first) - first,
              "end": t1 - (s.last or first)}
    floor_wall, floor_cpu = await floor(s.n) if s.n > 1 and which == "trivial" else (0.0, 0.0)
    print(json.dumps({"candles": s.n, "rate": wall_rate, "cpu_rate": cpu_rate, "floor": floor_wall,
                      "floor_cpu": floor_cpu, "wall": t1 - t0, "load": first - t0, "trades": trades,
                      "peak_mb": peak_kb / 1024, "phases": phases, "began": began, "ended": time.perf_counter(),
                      "floor_s": time.perf_counter() - t1}), flush=True)

asyncio.run(main())
'''

# backtesting.py on the same candles: a strategy that does nothing, and the example's signals.
BT = r'''
import json, os, sys, time, warnings
core = int(sys.argv[4])
if core >= 0:
    os.sched_setaffinity(0, {core})
import pandas as pd
from backtesting import Backtest, Strategy
path, which, slow = sys.argv[1], sys.argv[2], max(2, min(60, int(sys.argv[3])))
fast = max(1, slow // 3)
df = pd.read_csv(path)
df.index = pd.to_datetime(df.pop("timestamp"))
df.columns = ["Open", "High", "Low", "Close", "Volume"]

def sma(values, n):
    return pd.Series(values).rolling(n).mean().to_numpy()

class Idle(Strategy):
    def init(self):
        pass
    def next(self):
        pass

class Cross(Strategy):
    def init(self):
        self.fast = self.I(sma, self.data.Close, fast)
        self.slow = self.I(sma, self.data.Close, slow)
        self.previous = None
    def next(self):
        s = self.slow[-1]
        if s != s:
            return
        diff = self.fast[-1] - s
        previous, self.previous = self.previous, diff
        if previous is None or (previous <= 0) == (diff <= 0) or self.position:
            return
        price = self.data.Close[-1]
        if diff > 0:
            self.buy(size=0.5, tp=round(price * 1.006, 1), sl=round(price * 0.997, 1))
        else:
            self.sell(size=0.5, tp=round(price * 0.994, 1), sl=round(price * 1.003, 1))

warnings.simplefilter("ignore")
bt = Backtest(df, Idle if which == "idle" else Cross, cash=1e9, commission=0)
t0 = time.perf_counter()
c0 = time.thread_time()
stats = bt.run()
wall, cpu = time.perf_counter() - t0, time.thread_time() - c0
print(json.dumps({"candles": len(df), "rate": len(df) / wall, "cpu_rate": len(df) / cpu, "trades": int(stats["# Trades"])}))
'''


def _median(rs: list, key: str) -> float:
    return statistics.median(r[key] for r in rs)


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--candles", type=int, default=500_000)
    p.add_argument("--data-counts", default="1,20,60,1000")
    p.add_argument("--strategies", default="trivial,example,orders")
    p.add_argument("--rounds", type=int, default=1, help="interleaved repetitions; medians are printed")
    p.add_argument("--modules", default="", help="label=folder,... : builds of the module to compare (default: "
                                                 "the one on PYTHONPATH)")
    p.add_argument("--core", type=int, default=-1, help="pin every run to this core")
    p.add_argument("--service-core", type=int, default=-1, help="pin the data service to this core")
    p.add_argument("--no-yardsticks", action="store_true", help="skip the service, plain-Python and backtesting.py "
                                                               "yardsticks")
    a = p.parse_args(argv)
    sys.path.insert(0, ROOT)
    from tools.fake_bybit.server import FakeBybit

    modules = [tuple(m.split("=", 1)) for m in a.modules.split(",") if m] or [("", "")]
    tmp = tempfile.mkdtemp(prefix="maranthex-bench-")
    first, last = tile(os.path.join(ROOT, "examples", "data", "btcusd-perp-1m.csv"), tmp, a.candles)
    bybit = FakeBybit(os.path.join(tmp, "tls"), ["BTCUSD"]).serve_in_thread()
    pin = ["taskset", "-c", str(a.service_core)] if a.service_core >= 0 else []
    service = subprocess.Popen(pin + [sys.executable, "-m", "tools.datasource_service", "--port", "0", "--data", tmp],
                               cwd=ROOT, stdout=subprocess.PIPE, text=True)
    info = json.loads(service.stdout.readline())
    env = dict(os.environ, DATASOURCE_RESTFUL_HOST=info["http"], SSL_CERT_FILE=bybit.ca,
               MARANTHEX_ENDPOINTS=bybit.info()["endpoints"])
    load = os.getloadavg()
    print(f"{a.candles} one-minute candles, {time.strftime('%Y-%m-%d %H:%M')}, python {sys.version.split()[0]}, "
          f"load average {load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f} on {os.cpu_count()} cores"
          + (f", runs on core {a.core}" if a.core >= 0 else "")
          + (f", service on core {a.service_core}" if a.service_core >= 0 else ""))
    try:
        service_seconds(info["http"], first, last)  # the service reads its data and writes its texts once
        if not a.no_yardsticks:
            svc = statistics.median(service_seconds(info["http"], first, last) for _ in range(3))
            ref = statistics.median(python_seconds(info["http"], first, last) for _ in range(3))
            print(f"load of the window ({(last - first) // MINUTE + 1} candles): service alone {svc:.2f} s, "
                  f"plain-Python client (urllib + json.loads) {ref:.2f} s")
        try:
            import backtesting  # noqa: F401  (only whether it is there)
            bt_runs = [] if a.no_yardsticks else [("idle", 1)] + [
                ("cross", int(dc)) for dc in a.data_counts.split(",")
                if int(dc) >= 2 and "example" in a.strategies.split(",")]
        except ImportError:
            bt_runs = []
        runs = [(label, which, int(dc)) for which in a.strategies.split(",") for dc in a.data_counts.split(",")
                for label, _ in modules]
        results: dict = {r: [] for r in runs}
        bt_results: dict = {r: [] for r in bt_runs}
        for _ in range(a.rounds):
            for label, which, dc in runs:
                folder = dict(modules)[label]
                run_env = dict(env, PYTHONPATH=folder + os.pathsep + env.get("PYTHONPATH", "")) if folder else env
                t0 = time.perf_counter()
                out = subprocess.run([sys.executable, "-c", RUN, str(first), str(last), str(dc), which, ROOT,
                                      str(a.core)], env=run_env, capture_output=True, text=True)
                t1 = time.perf_counter()
                line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
                if out.returncode != 0 or not line.startswith("{"):
                    print(f"{label} {which:<9} {dc:>10}  failed: {out.stderr.strip().splitlines()[-1:]}")
                    continue
                r = json.loads(line)
                # The process from its start to its end, without the floor measured after the run.
                r["process"] = t1 - t0 - r["floor_s"]
                r["phases"]["exit"] = t1 - r["ended"]
                r["phases"]["start-up"] = r["began"] - t0
                results[(label, which, dc)].append(r)
            for which, dc in bt_runs:
                out = subprocess.run([sys.executable, "-c", BT, os.path.join(tmp, "btc-tiled-1m.csv"), which, str(dc),
                                      str(a.core)], capture_output=True, text=True)
                line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
                if out.returncode != 0 or not line.startswith("{"):
                    print(f"backtesting.py {which} {dc}  failed: {out.stderr.strip().splitlines()[-1:]}")
                    continue
                bt_results[(which, dc)].append(json.loads(line))
        width = max(len(label) for label, _ in modules)
        print(f"{'':<{width}} {'strategy':<9} {'data_count':>10} {'candles':>8} {'run s':>6} {'proc s':>6} "
              f"{'replay/s':>9} {'cpu/s':>9} {'floor/s':>9} {'of floor':>8} {'cpu':>5} {'trades':>6} {'peak MB':>7} "
              f"{'us/order':>8}")
        rates = {}
        for label, which, dc in runs:
            rs = results[(label, which, dc)]
            if not rs:
                continue
            med = {k: _median(rs, k) for k in ("rate", "cpu_rate", "floor", "floor_cpu", "wall", "process", "peak_mb")}
            rates[(label, which, dc)] = med["rate"]
            per_order = ""
            if which == "orders" and rates.get((label, "trivial", dc)) and med["rate"]:
                per_order = f"{1e6 / med['rate'] - 1e6 / rates[(label, 'trivial', dc)]:.1f}"
            ratios = [r["rate"] / r["floor"] for r in rs if r["floor"]]
            cpu_ratios = [r["cpu_rate"] / r["floor_cpu"] for r in rs if r["floor_cpu"]]
            floor = f"{med['floor']:>9,.0f}" if ratios else f"{'':>9}"
            of_floor = f"{statistics.median(ratios):>8.2f}" if ratios else f"{'':>8}"
            of_floor_cpu = f"{statistics.median(cpu_ratios):>5.2f}" if cpu_ratios else f"{'':>5}"
            print(f"{label:<{width}} {which:<9} {dc:>10} {rs[0]['candles']:>8} {med['wall']:>6.2f} "
                  f"{med['process']:>6.2f} {med['rate']:>9,.0f} {med['cpu_rate']:>9,.0f} {floor} "
                  f"{of_floor} {of_floor_cpu} {rs[0]['trades']:>6} {med['peak_mb']:>7.0f} {per_order:>8}",
                  flush=True)
        print("phases (s):")
        names = ("start-up", "hist", "window", "sort", "replay", "end", "exit")
        for label, which, dc in runs:
            rs = results[(label, which, dc)]
            if rs:
                print(f"{label:<{width}} {which:<9} {dc:>10}  " +
                      "  ".join(f"{n} {statistics.median(r['phases'][n] for r in rs):.3f}" for n in names))
        for (which, dc), rs in bt_results.items():
            if rs:
                name = "backtesting.py idle" if which == "idle" else f"backtesting.py example signals, slow {max(2, min(60, dc))}"
                print(f"{name}: {_median(rs, 'rate'):,.0f} candles/s (cpu {_median(rs, 'cpu_rate'):,.0f}), "
                      f"{rs[0]['trades']} trades")
                for label, _ in modules:
                    mine = results.get((label, "example" if which == "cross" else "trivial", dc if which == "cross" else 1))
                    if mine:
                        print(f"  {label or 'maranthex'}: {_median(mine, 'rate') / _median(rs, 'rate'):.2f}x "
                              f"(cpu {_median(mine, 'cpu_rate') / _median(rs, 'cpu_rate'):.2f}x)")
    finally:
        service.terminate()
        service.wait(timeout=10)
        bybit.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
