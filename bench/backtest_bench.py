"""Back-test speed and memory: the whole run and its phases, the replay rate against the
interpreter's floor and backtesting.py, and the memory a run takes per candle, with two data
services.

    PYTHONPATH=<dir with the built module> python3 bench/backtest_bench.py [--candles 500000]
        [--data-counts 1,20,60,1000,2000] [--strategies trivial,keep,example,sma,orders] [--rounds 1]
        [--services standin,second] [--modules label=dir,...] [--core N] [--service-core M]
        [--no-yardsticks]

Tiles the bundled BTC perpetual 1-minute candles (45,031 rows) with shifted times up to
--candles rows, serves them from each data service, starts the fake Bybit instrument endpoint,
and back-tests each (service, strategy, data_count) in its own process. Per run it prints the
whole process (start to exit: "proc s") and `await runtime.start()` ("run s", and "run cpu" the
processor time of all the process's threads meanwhile: what the run costs), its phases, the
replay rate (first to last on_candle_closed; "cpu" counts the loop thread's own processor time
only, which a loaded machine disturbs less than the wall clock), the fills, the process's peak
resident memory (VmHWM) and what the run added to it per candle ("B/candle": the peak after the
run less the peak before `start`, over the candles replayed).

Services: `standin` is the project's own (tools/datasource_service); `second` is
../shared/tools/second_datasource.py, an independent implementation of the same service. Each
runs in a process of its own, as a real service does: a service started inside the measured
process (`DataService(...).start()` from the same Python program) puts its own rows into that
process's peak (the second service holds every row as a dict and a JSON text, about 650 bytes a
row), which is no memory of the back-test's. "B/candle" is the figure to compare between them.

Phases of a run: "hist" from `start` to the request of the replayed window (the history of
`data_count` candles), "window" from there to the first on_candle_closed (the download of the
window's first piece, with the decoding of its pages: a long window comes in pieces, and the
replay plays each while the next one is downloaded), "replay" the first to the last
on_candle_closed (the rest of the download goes on under it), "end" from the last
on_candle_closed to the return of `start` (on_backtest_complete, the performance record), "exit"
from there to the end of the process. The service yardstick below is the download's own floor;
`bench_rows_load` (built with the tests) measures the decoding and the merge alone.

Strategies:
- `trivial` does nothing;
- `keep` keeps the data map and its rows until the next call (`self.rows = data[topic]`) and
  reads the newest close, as a strategy that looks back at its last call's rows does;
- `keepall` (not run by default) keeps every call's rows for the whole run (`self.windows.append(
  data[topic])`) and reads the newest close: a kept window reads the runtime's rows in place
  until it is max(64, data_count) calls old, then takes a list of its own (what `list(rows)` costs
  in time and memory, 8 bytes a row), which its time per candle and "B/candle" show;
- `example` is examples/ma_cross.py (slow window = data_count, at most 60, fast window a third
  of it: at data_count 60 and above the example's own 20 and 60): market entries of 1 (whole
  units, which backtesting.py can trade too) with a take-profit and a stop-loss;
- `sma` is the plain moving average over rows: the mean of the last 30 closes (a float of each
  close's text), a market buy of 1 when the close is above it and no position is held, a market
  sell of 1 when it is below and one is (data_count 30 and above);
- `orders` opens a market order on every candle (buy, then sell), so the cost of one order end to
  end (the awaited call and its order updates and trade delivered to their handlers) is the
  difference of its time per candle to the trivial one at the same data_count;
- `smaclose` and `smarev` (not run by default; data_count 30 and above): an SMA(10/30) cross,
  long 1 while the mean of the last 10 closes is above that of the last 30 and short 1 while it
  is not. `smaclose` turns with `close()` of the position then `open()` of the other side,
  `smarev` with one market order of 2. Their runs are compared (time, realised PnL, the position
  left open), and `smaclose` prints `close()`'s time per call over the run's first and last
  thousand calls, `open()`'s beside it: a close costs the same however many fills the run has made
  (`--strategies smaclose,smarev --data-counts 30 --services standin`).

Yardsticks:
- service: a raw keep-alive socket client that only reads the reply bytes, so the figure is the
  stand-in's own serving time (it stands in for a real service);
- python: a plain-Python client (urllib and json.loads), the load a Python user would write;
- floor (per `trivial` run, in the run's process after the run): a plain CPython loop that calls the same
  strategy's on_candle_closed for each candle with one trader and symbol object and a data map
  built for the call ({topic: [row]}, the row a dict made from the candle's six texts) and
  awaits it: the interpreter's own cost of a handler call, beside which the replay's own work per
  candle should vanish ("of floor" = replay rate / floor rate, wall and cpu);
- backtesting.py (when importable): its Backtest.run() on the same candles (trade_on_close, so
  that a market order fills at the close of the candle it was placed on, as here) with a strategy
  that does nothing and with the twins of `example` and `sma` (the same windows, entries, sizes,
  take-profits and stop-losses; one twin run serves every data_count with the same window).
  Three ratios compare them, each saying what it covers, the whole process first: "whole
  process" from the start of the process to its exit on both sides (the imports, the candles'
  load: the download here, pandas reading the CSV there; the run and its statistics), "run"
  `await runtime.start()` (history, window download and replay, overlapped) against
  Backtest.run() (its set-up, loop and statistics), and "loop" the first to the last handler
  call (on_candle_closed against the strategy's next()). A twin's ratios are printed only where
  its fills (side, price, quantity, in order) are the same as the maranthex run's at that
  data_count; otherwise the bench says where they part.
Last, "per call": the trivial and the keeping strategies' processor time per candle in the replay
at the smallest and the largest data_count (the cost of a call should not grow with the window,
whether the rows are kept or not), the example against its twin at data_count 60 and 1,000, and
the no-op replay against the floor.
With --rounds N every run is repeated N times, interleaved, and the medians are printed. With
--modules the runs of several builds of the module (label=folder) are interleaved as well, and
the fills of the strategies that keep them (example, sma, smaclose, smarev) are compared between
the builds, exactly.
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
SECOND = os.path.join(ROOT, "..", "shared", "tools", "second_datasource.py")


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
cores = {int(c) for c in sys.argv[6].split(",") if int(c) >= 0}
if cores:
    os.sched_setaffinity(0, cores)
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

class Keep(Trivial):
    async def on_candle_closed(self, trader, topic, symbol, data):
        self.data = data
        self.rows = data[topic]
        self.close = self.rows[-1]["close"]

class KeepAll(Trivial):
    windows = None
    async def on_candle_closed(self, trader, topic, symbol, data):
        if self.windows is None:
            self.windows = []
        self.windows.append(data[topic])
        self.close = self.windows[-1][-1]["close"]

class Orders(Trivial):
    side = OrderSide.Buy
    async def on_candle_closed(self, trader, topic, symbol, data):
        await trader.open(Exchange.BybitLinear, symbol, self.side, 0.001)
        self.side = OrderSide.Sell if self.side == OrderSide.Buy else OrderSide.Buy
    async def on_order_update(self, trader, update): pass
    async def on_trade(self, trader, trade): pass
    async def on_active_order_interval(self, trader, orders): pass

class Sma(Trivial):
    """The mean of the last 30 closes; long 1 above it, flat below."""
    held = False
    async def on_candle_closed(self, trader, topic, symbol, data):
        rows = data[topic]
        if len(rows) < 30:
            return
        closes = [float(r["close"]) for r in rows[-30:]]
        mean = sum(closes) / 30
        if not self.held and closes[-1] > mean:
            await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, 1.0)
            self.held = True
        elif self.held and closes[-1] < mean:
            await trader.open(Exchange.BybitLinear, symbol, OrderSide.Sell, 1.0)
            self.held = False
    async def on_order_update(self, trader, update): pass
    async def on_trade(self, trader, trade): pass

class SmaCross(Trivial):
    """SMA(10/30) cross: long 1 while the mean of the last 10 closes is above that of the last 30,
    short 1 while it is not; a turn closes the position with close() and opens the other side
    with open(). Each close() call's time is kept."""
    side = None
    closes_ns = None
    async def on_candle_closed(self, trader, topic, symbol, data):
        rows = data[topic]
        if len(rows) < 30:
            return
        closes = [float(r["close"]) for r in rows[-30:]]
        want = OrderSide.Buy if sum(closes[-10:]) / 10 > sum(closes) / 30 else OrderSide.Sell
        if want == self.side:
            return
        await self.turn(trader, symbol, want)
        self.side = want
    async def turn(self, trader, symbol, want):
        if self.closes_ns is None:
            self.closes_ns, self.opens_ns = [], []
        if self.side is not None:
            t0 = time.perf_counter_ns()
            await trader.close(Exchange.BybitLinear, symbol, self.side, 1.0)
            self.closes_ns.append(time.perf_counter_ns() - t0)
        t0 = time.perf_counter_ns()
        await trader.open(Exchange.BybitLinear, symbol, want, 1.0)
        self.opens_ns.append(time.perf_counter_ns() - t0)
    async def on_order_update(self, trader, update): pass
    async def on_trade(self, trader, trade): pass

class SmaReverse(SmaCross):
    """The same signals as SmaCross, each turn one market order of 2 (the first of 1)."""
    async def turn(self, trader, symbol, want):
        await trader.open(Exchange.BybitLinear, symbol, want, 1.0 if self.side is None else 2.0)

base = {"trivial": Trivial, "keep": Keep, "keepall": KeepAll, "orders": Orders, "sma": Sma, "smaclose": SmaCross,
        "smarev": SmaReverse}.get(which)
if which == "example":
    sys.path.insert(0, sys.argv[5] + "/examples")
    from ma_cross import MovingAverageCross
    base = MovingAverageCross

class Timed(base):
    def __init__(self):
        if which == "example":
            slow = max(2, min(60, data_count))
            # Whole units, which backtesting.py's twin can trade as well.
            super().__init__(fast=max(1, slow // 3), slow=slow, quantity=1.0)
        self.n = 0
        self.first = self.last = None
        self.cpu_first = self.cpu_last = None
    async def on_candle_closed(self, trader, topic, symbol, data):
        now = time.perf_counter()
        if self.first is None:
            self.first = now
            self.cpu_first = time.thread_time()
            # The mark is in: the replay's own INFO records (an order update, a trade) are neither
            # made nor delivered, as in a run that does not ask for them.
            _log.setLevel(logging.WARNING)
        self.n += 1
        await base.on_candle_closed(self, trader, topic, symbol, data)
        self.last = time.perf_counter()
    # The processor time is read at the first candle and right after the last one (the replay
    # calls this next), not at every candle: the clock of a thread is a system call.
    async def on_backtest_complete(self, trader):
        self.cpu_last = time.thread_time()
        await base.on_backtest_complete(self, trader)

# When the run asks for its window (the engine's own INFO record).
marks = {}
class Marks(logging.Handler):
    def emit(self, record):
        if record.getMessage() == "Retrieving Candle data":
            marks.setdefault("window", time.perf_counter())
_log = logging.getLogger("maranthex.runtime")
_log.addHandler(Marks())
_log.setLevel(logging.INFO)  # the record comes at INFO (until the first candle); it is not printed
_log.propagate = False

def vm(key):
    return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith(key + ":"))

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
    before_kb = vm("VmHWM")
    t0, c0 = time.perf_counter(), os.times()
    perf = await rt.start()
    t1, c1 = time.perf_counter(), os.times()
    fills = [["buy" if t.side == OrderSide.Buy else "sell", t.entry_price, t.quantity]
             for v in perf.trades.values() for t in v]
    # close()'s and open()'s time per call over the run's first and last thousand calls, and the
    # run's result.
    def ends_us(ns):
        head, tail = ns[:1000], ns[-1000:]
        return [sum(head) / len(head) / 1e3, sum(tail) / len(tail) / 1e3] if ns else []
    closes_ns = getattr(s, "closes_ns", None) or []
    close_us, open_us = ends_us(closes_ns), ends_us(getattr(s, "opens_ns", None) or [])
    summary = perf.summary() if which in ("smaclose", "smarev") else {}
    wall_rate, cpu_rate = rate(s)
    # The process's own peak (getrusage would count the parent's size at the fork as well).
    peak_kb = vm("VmHWM")
    first = s.first or t1
    phases = {"hist": marks.get("window", t0) - t0, "window": first - marks.get("window", t0),
              "replay": (s.last or first) - first,
              "end": t1 - (s.last or first)}
    floor_wall, floor_cpu = await floor(s.n) if s.n > 1 and which == "trivial" else (0.0, 0.0)
    print(json.dumps({"candles": s.n, "rate": wall_rate, "cpu_rate": cpu_rate, "floor": floor_wall,
                      "floor_cpu": floor_cpu, "wall": t1 - t0,
                      "run_cpu": c1.user + c1.system - c0.user - c0.system, "load": first - t0, "trades": len(fills),
                      "fills": fills if which in ("example", "sma", "smaclose", "smarev") else [],
                      "closes": len(closes_ns), "close_us": close_us, "open_us": open_us,
                      "realised": summary.get("realised_pnl"), "open": summary.get("open_position"),
                      "peak_mb": peak_kb / 1024,
                      "run_bytes": (peak_kb - before_kb) * 1024, "phases": phases, "began": began, "ended": time.perf_counter(),
                      "floor_s": time.perf_counter() - t1}), flush=True)

asyncio.run(main())
'''

# backtesting.py on the same candles: a strategy that does nothing, and the twins of `example` and
# `sma`. The twins compute their averages as the maranthex strategies do (a Python sum of the
# closes' floats, in the same order), so that the same crossings give the same fills.
BT = r'''
import time
began = time.perf_counter()
import json, os, sys, warnings
cores = {int(c) for c in sys.argv[4].split(",") if int(c) >= 0}
if cores:
    os.sched_setaffinity(0, cores)
import pandas as pd
from backtesting import Backtest, Strategy
path, which, slow = sys.argv[1], sys.argv[2], max(2, min(60, int(sys.argv[3])))
fast = max(1, slow // 3)
# The closes as Python's float() reads their texts, as the strategies here do.
df = pd.read_csv(path, float_precision="round_trip")
df.index = pd.to_datetime(df.pop("timestamp"))
df.columns = ["Open", "High", "Low", "Close", "Volume"]

class Idle(Strategy):
    def init(self):
        pass
    def next(self):
        pass

class Cross(Strategy):
    def init(self):
        self.previous = None
    def next(self):
        if len(self.data) < slow:
            return
        closes = self.data.Close[-slow:].tolist()
        diff = sum(closes[-fast:]) / fast - sum(closes) / len(closes)
        previous, self.previous = self.previous, diff
        if previous is None or (previous <= 0) == (diff <= 0) or self.position:
            return
        price = closes[-1]
        if diff > 0:
            self.buy(size=1, tp=round(price * 1.006, 1), sl=round(price * 0.997, 1))
        else:
            self.sell(size=1, tp=round(price * 0.994, 1), sl=round(price * 1.003, 1))

class Sma(Strategy):
    def init(self):
        pass
    def next(self):
        if len(self.data) < 30:
            return
        closes = self.data.Close[-30:].tolist()
        mean = sum(closes) / 30
        if not self.position and closes[-1] > mean:
            self.buy(size=1)
        elif self.position and closes[-1] < mean:
            self.position.close()

loop = {"n": 0, "first": None, "last": None}
base = {"idle": Idle, "cross": Cross, "sma": Sma}[which]

class Timed(base):
    """The strategy's next(), timed from its first call to the end of its last (as the
    maranthex runs time on_candle_closed)."""
    def next(self):
        now = time.perf_counter()
        if loop["first"] is None:
            loop["first"] = now
        loop["n"] += 1
        base.next(self)
        loop["last"] = time.perf_counter()

warnings.simplefilter("ignore")
bt = Backtest(df, Timed, cash=1e9, commission=0, trade_on_close=True)
t0 = time.perf_counter()
c0 = time.thread_time()
stats = bt.run()
wall, cpu = time.perf_counter() - t0, time.thread_time() - c0
ran = time.perf_counter()
# The fills in time order: each closed trade's entry and exit, then the entries still open.
fills = []
for t in stats["_trades"].itertuples():
    side = "buy" if t.Size > 0 else "sell"
    fills.append((t.EntryTime, [side, float(t.EntryPrice), abs(float(t.Size))]))
    fills.append((t.ExitTime, ["sell" if side == "buy" else "buy", float(t.ExitPrice), abs(float(t.Size))]))
for t in stats["_strategy"].trades:
    fills.append((t.entry_time, ["buy" if t.size > 0 else "sell", float(t.entry_price), abs(float(t.size))]))
fills = [f for _, f in sorted(fills, key=lambda x: x[0])]
loop_s = (loop["last"] - loop["first"]) if loop["n"] > 1 else 0.0
print(json.dumps({"candles": len(df), "rate": len(df) / wall, "cpu_rate": len(df) / cpu, "wall": wall,
                  "loop_rate": (loop["n"] - 1) / loop_s if loop_s else 0.0,
                  "trades": int(stats["# Trades"]), "fills": fills, "began": began,
                  "after_s": time.perf_counter() - ran}), flush=True)
'''


def _median(rs: list, key: str) -> float:
    return statistics.median(r[key] for r in rs)


def _cores(text: str) -> list:
    return [int(c) for c in text.split(",") if c != ""] if text not in ("", "-1") else []


def start_services(names: list, tmp: str, pin: list) -> dict:
    """{name: (process, http url)} of each data service, each in a process of its own."""
    started = {}
    for name in names:
        if name == "standin":
            proc = subprocess.Popen(pin + [sys.executable, "-m", "tools.datasource_service", "--port", "0", "--data",
                                           tmp], cwd=ROOT, stdout=subprocess.PIPE, text=True)
            started[name] = (proc, json.loads(proc.stdout.readline())["http"])
        elif name == "second":
            if not os.path.exists(SECOND):
                print(f"(no second service: {SECOND} is missing)")
                continue
            proc = subprocess.Popen(pin + [sys.executable, SECOND, "--csv", os.path.join(tmp, "btc-tiled-1m.csv"),
                                           "--topic", TOPIC], stdout=subprocess.PIPE, text=True)
            started[name] = (proc, proc.stdout.readline().strip().split("=", 1)[1])
        else:
            raise SystemExit(f"unknown service {name!r} (standin, second)")
    return started


def print_call_costs(results: dict, twin_ratios: dict, modules: list, services: dict, data_counts: list) -> None:
    """What a handler call costs as the window grows: the trivial and the keeping strategies' time
    per candle in the replay (loop thread's processor time) at the smallest and the largest
    data_count, the example against its twin at data_count 60 and 1,000, and the no-op replay
    against the interpreter's floor."""
    print("per call:")
    for label, _ in modules:
        for svc in services:
            who = f"  {label or 'maranthex'} ({svc})"
            for which, name, aim in (("trivial", "a no-op call", " (aim: within 1.10x)"),
                                     ("keep", "a call keeping its rows", " (aim: within 1.10x)"),
                                     ("keepall", "a call keeping every window", " (a copy of each window)")):
                runs = {dc: results.get((label, svc, which, dc)) for dc in data_counts}
                runs = {dc: rs for dc, rs in runs.items() if rs}
                if len(runs) > 1:
                    low, high = min(runs), max(runs)
                    us = {dc: 1e6 / _median(rs, "cpu_rate") for dc, rs in runs.items()}
                    print(f"{who}: {name} in the replay (cpu per candle) {us[low]:.3f} us at data_count {low}, "
                          f"{us[high]:.3f} us at {high}: {us[high] / us[low]:.2f}x{aim}")
            trivial = {dc: results.get((label, svc, "trivial", dc)) for dc in data_counts}
            trivial = {dc: rs for dc, rs in trivial.items() if rs}
            example = {dc: twin_ratios.get((label, svc, "example", dc)) for dc in (60, 1000)}
            if all(example.values()):
                print(f"{who}: the example against its twin (loop / whole process): data_count 60 "
                      f"{example[60][1]:.2f}x / {example[60][0]:.2f}x, 1000 {example[1000][1]:.2f}x / "
                      f"{example[1000][0]:.2f}x (aim: 1000 at least as fast as 60, relative to the twin)")
            if low_rs := trivial.get(min(trivial)) if trivial else None:
                ratios = [r["cpu_rate"] / r["floor_cpu"] for r in low_rs if r["floor_cpu"]]
                if ratios:
                    print(f"{who}: the no-op replay against the interpreter's floor (cpu, data_count {min(trivial)}): "
                          f"{statistics.median(ratios):.2f} (aim: 0.85 or more)")


def print_close_costs(results: dict, modules: list, services: dict, data_counts: list) -> None:
    """The SMA(10/30) cross exiting through close() + open() against the same signals as one
    reversing order: the run's time and replay rate, its result, and close()'s time per call over
    the run's first and last thousand calls."""
    for label, _ in modules:
        for svc in services:
            for dc in data_counts:
                closing, reversing = (results.get((label, svc, w, dc)) for w in ("smaclose", "smarev"))
                who = f"  {label or 'maranthex'} ({svc}, data_count {dc})"
                if closing:
                    first, last = (statistics.median(r["close_us"][i] for r in closing) for i in (0, 1))
                    opens = [statistics.median(r["open_us"][i] for r in closing) for i in (0, 1)]
                    print(f"{who}: close() over {closing[0]['closes']} calls: {first:.1f} us per call over the first "
                          f"thousand, {last:.1f} us over the last: {last / first:.2f}x (aim: flat; open() beside it "
                          f"{opens[0]:.1f} and {opens[1]:.1f} us)")
                if closing and reversing:
                    same = (closing[0]["realised"] == reversing[0]["realised"]
                            and closing[0]["open"] == reversing[0]["open"])
                    print(f"{who}: close() + open() {_median(closing, 'wall'):.2f} s (replay "
                          f"{1e6 / _median(closing, 'rate'):.2f} us per candle) against one reversing order "
                          f"{_median(reversing, 'wall'):.2f} s ({1e6 / _median(reversing, 'rate'):.2f} us): "
                          f"{_median(closing, 'wall') / _median(reversing, 'wall'):.2f}x (aim: within 1.50x); "
                          f"realised PnL {closing[0]['realised']:.2f} and {reversing[0]['realised']:.2f}, "
                          f"open position {'the same' if same else 'DIFFERENT'}")


def first_difference(mine: list, theirs: list) -> str:
    """Where two fill lists part ("" when they are the same)."""
    for i, (x, y) in enumerate(zip(mine, theirs)):
        if x[0] != y[0] or abs(x[1] - y[1]) > 1e-9 * abs(y[1]) or abs(x[2] - y[2]) > 1e-12:
            return f"fill {i + 1}: {x} against {y}"
    if len(mine) != len(theirs):
        return f"{len(mine)} fills against {len(theirs)}"
    return ""


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--candles", type=int, default=500_000)
    p.add_argument("--data-counts", default="1,20,60,1000,2000")
    p.add_argument("--strategies", default="trivial,keep,example,sma,orders")
    p.add_argument("--services", default="standin,second", help="data services, each run against every one")
    p.add_argument("--rounds", type=int, default=1, help="interleaved repetitions; medians are printed")
    p.add_argument("--modules", default="", help="label=folder,... : builds of the module to compare (default: "
                                                 "the one on PYTHONPATH)")
    p.add_argument("--core", default="", help="pin every run to these cores (e.g. 0,1)")
    p.add_argument("--service-core", default="", help="pin the data services to these cores")
    p.add_argument("--no-yardsticks", action="store_true", help="skip the service, plain-Python and backtesting.py "
                                                               "yardsticks")
    a = p.parse_args(argv)
    sys.path.insert(0, ROOT)
    from tools.fake_bybit.server import FakeBybit

    cores = ",".join(str(c) for c in _cores(a.core)) or "-1"
    modules = [tuple(m.split("=", 1)) for m in a.modules.split(",") if m] or [("", "")]
    tmp = tempfile.mkdtemp(prefix="maranthex-bench-")
    first, last = tile(os.path.join(ROOT, "examples", "data", "btcusd-perp-1m.csv"), tmp, a.candles)
    bybit = FakeBybit(os.path.join(tmp, "tls"), ["BTCUSD"]).serve_in_thread()
    service_cores = _cores(a.service_core)
    pin = ["taskset", "-c", ",".join(map(str, service_cores))] if service_cores else []
    services = start_services([n for n in a.services.split(",") if n], tmp, pin)
    env = dict(os.environ, SSL_CERT_FILE=bybit.ca, MARANTHEX_ENDPOINTS=bybit.info()["endpoints"])
    load = os.getloadavg()
    print(f"{a.candles} one-minute candles, {time.strftime('%Y-%m-%d %H:%M')}, python {sys.version.split()[0]}, "
          f"load average {load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f} on {os.cpu_count()} cores"
          + (f", runs on cores {cores}" if cores != "-1" else "")
          + (f", services on cores {a.service_core}" if service_cores else ""))
    try:
        for name, (_, url) in services.items():
            if name == "standin":
                service_seconds(url, first, last)  # the service reads its data and writes its texts once
        if not a.no_yardsticks and "standin" in services:
            url = services["standin"][1]
            svc = statistics.median(service_seconds(url, first, last) for _ in range(3))
            ref = statistics.median(python_seconds(url, first, last) for _ in range(3))
            print(f"load of the window ({(last - first) // MINUTE + 1} candles): service alone {svc:.2f} s, "
                  f"plain-Python client (urllib + json.loads) {ref:.2f} s")
        strategies = a.strategies.split(",")
        data_counts = [int(dc) for dc in a.data_counts.split(",")]
        # The maranthex runs compared with backtesting.py, and the twin run of each: the twins'
        # windows stop growing at 60 rows (the sma's is 30 at any data_count), so one run serves
        # every data_count with the same window.
        twins = {"trivial": "idle", "example": "cross", "sma": "sma"}
        compared = [("trivial", 1)] + [(which, dc) for which in strategies if which in ("example", "sma")
                                        for dc in data_counts if dc >= (30 if which == "sma" else 2)]
        def twin_of(which: str, dc: int) -> tuple:
            return twins[which], {"trivial": 1, "example": max(2, min(60, dc)), "sma": 30}[which]
        try:
            import backtesting  # noqa: F401  (only whether it is there)
            bt_runs = [] if a.no_yardsticks else list(dict.fromkeys(twin_of(w, dc) for w, dc in compared))
        except ImportError:
            bt_runs = []
        # `sma` needs its 30 rows in the data map.
        runs = [(label, svc, which, dc) for which in strategies for dc in data_counts
                for svc in services for label, _ in modules if which not in ("sma", "smaclose", "smarev") or dc >= 30]
        results: dict = {r: [] for r in runs}
        bt_results: dict = {r: [] for r in bt_runs}
        for _ in range(a.rounds):
            for label, svc, which, dc in runs:
                folder = dict(modules)[label]
                run_env = dict(env, DATASOURCE_RESTFUL_HOST=services[svc][1])
                if folder:
                    run_env["PYTHONPATH"] = folder + os.pathsep + env.get("PYTHONPATH", "")
                t0 = time.perf_counter()
                out = subprocess.run([sys.executable, "-c", RUN, str(first), str(last), str(dc), which, ROOT, cores],
                                     env=run_env, capture_output=True, text=True)
                t1 = time.perf_counter()
                line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
                if out.returncode != 0 or not line.startswith("{"):
                    print(f"{label} {svc} {which:<9} {dc:>10}  failed: {out.stderr.strip().splitlines()[-1:]}")
                    continue
                r = json.loads(line)
                # The process from its start to its end, without the floor measured after the run.
                r["process"] = t1 - t0 - r["floor_s"]
                r["phases"]["exit"] = t1 - r["ended"]
                r["phases"]["start-up"] = r["began"] - t0
                results[(label, svc, which, dc)].append(r)
            for which, dc in bt_runs:
                t0 = time.perf_counter()
                out = subprocess.run([sys.executable, "-c", BT, os.path.join(tmp, "btc-tiled-1m.csv"), which, str(dc),
                                      cores], capture_output=True, text=True)
                t1 = time.perf_counter()
                line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
                if out.returncode != 0 or not line.startswith("{"):
                    print(f"backtesting.py {which} {dc}  failed: {out.stderr.strip().splitlines()[-1:]}")
                    continue
                r = json.loads(line)
                # The process from its start to its end, without the bench's own reading of the fills.
                r["process"] = t1 - t0 - r["after_s"]
                bt_results[(which, dc)].append(r)
        width = max(len(label) for label, _ in modules)
        print(f"{'':<{width}} {'service':<7} {'strategy':<8} {'data_count':>10} {'candles':>8} {'run s':>6} "
              f"{'run cpu':>7} {'proc s':>6} {'replay/s':>9} {'cpu/s':>9} {'floor/s':>9} {'of floor':>8} {'cpu':>5} {'fills':>6} "
              f"{'peak MB':>7} {'B/candle':>8} {'us/order':>8}")
        rates = {}
        for label, svc, which, dc in runs:
            rs = results[(label, svc, which, dc)]
            if not rs:
                continue
            med = {k: _median(rs, k) for k in ("rate", "cpu_rate", "floor", "floor_cpu", "wall", "run_cpu", "process",
                                                "peak_mb", "run_bytes")}
            rates[(label, svc, which, dc)] = med["rate"]
            per_order = ""
            if which == "orders" and rates.get((label, svc, "trivial", dc)) and med["rate"]:
                per_order = f"{1e6 / med['rate'] - 1e6 / rates[(label, svc, 'trivial', dc)]:.1f}"
            ratios = [r["rate"] / r["floor"] for r in rs if r["floor"]]
            cpu_ratios = [r["cpu_rate"] / r["floor_cpu"] for r in rs if r["floor_cpu"]]
            floor = f"{med['floor']:>9,.0f}" if ratios else f"{'':>9}"
            of_floor = f"{statistics.median(ratios):>8.2f}" if ratios else f"{'':>8}"
            of_floor_cpu = f"{statistics.median(cpu_ratios):>5.2f}" if cpu_ratios else f"{'':>5}"
            per_candle = med["run_bytes"] / max(1, rs[0]["candles"])
            print(f"{label:<{width}} {svc:<7} {which:<8} {dc:>10} {rs[0]['candles']:>8} {med['wall']:>6.2f} "
                  f"{med['run_cpu']:>7.2f} {med['process']:>6.2f} {med['rate']:>9,.0f} {med['cpu_rate']:>9,.0f} {floor} "
                  f"{of_floor} {of_floor_cpu} {rs[0]['trades']:>6} {med['peak_mb']:>7.0f} {per_candle:>8.0f} "
                  f"{per_order:>8}", flush=True)
        # The services side by side: the same runs must cost the same memory and fills.
        if len(services) > 1:
            names = list(services)
            for label, _ in modules:
                for which in strategies:
                    for dc in data_counts:
                        rows = [results.get((label, n, which, dc)) for n in names]
                        if not all(rows):
                            continue
                        per = [_median(rs, "run_bytes") / max(1, rs[0]["candles"]) for rs in rows]
                        # The counts, and the fills themselves where the run keeps them.
                        same = all(rs[0]["candles"] == rows[0][0]["candles"] and rs[0]["trades"] == rows[0][0]["trades"]
                                   and not first_difference(rs[0]["fills"], rows[0][0]["fills"]) for rs in rows)
                        print(f"{label or 'maranthex'} {which} {dc}: bytes per candle " +
                              " / ".join(f"{n} {b:.0f}" for n, b in zip(names, per)) +
                              f" ({max(per) / max(1.0, min(per)):.2f}x); candles and fills "
                              f"{'the same' if same else 'DIFFER'}")
        # The builds side by side: the same run must make the same fills (exactly) with each.
        if len(modules) > 1:
            for svc in services:
                for which in strategies:
                    for dc in data_counts:
                        rows = [results.get((label, svc, which, dc)) for label, _ in modules]
                        if not all(rows) or not rows[0][0]["fills"]:
                            continue
                        same = all(rs[0]["fills"] == rows[0][0]["fills"] for rs in rows)
                        print(f"{svc} {which} {dc}: {len(rows[0][0]['fills'])} fills "
                              f"{'the same' if same else 'DIFFER'} with " + ", ".join(l for l, _ in modules))
        print("phases (s):")
        names = ("start-up", "hist", "window", "replay", "end", "exit")
        for label, svc, which, dc in runs:
            rs = results[(label, svc, which, dc)]
            if rs:
                print(f"{label:<{width}} {svc:<7} {which:<8} {dc:>10}  " +
                      "  ".join(f"{n} {statistics.median(r['phases'][n] for r in rs):.3f}" for n in names))
        # Against backtesting.py: the whole process first (what a script of either takes from its
        # start to its exit: imports, the candles' load, the run and its statistics), then the run
        # alone and the loop alone. Ratios above 1 are maranthex ahead.
        if bt_results:
            print("against backtesting.py on the same candles (ratios above 1: maranthex ahead): whole process = "
                  "each process from its start to its exit (imports, the candles' load, the run, its statistics); "
                  "run = await start() (history, window download and replay) against Backtest.run() (set-up, loop "
                  "and statistics); loop = first to last on_candle_closed against first to last next()")
        twin_ratios: dict = {}
        for mine_which, dc in compared:
            rs = bt_results.get(twin_of(mine_which, dc))
            if not rs:
                continue
            which = twin_of(mine_which, dc)[0]
            name = {"idle": "doing nothing", "cross": f"the example and its twin, data_count {dc}",
                    "sma": f"the sma and its twin, data_count {dc}"}[which]
            print(f"  {name}: backtesting.py whole process {_median(rs, 'process'):.2f} s, run "
                  f"{_median(rs, 'wall'):.2f} s, {len(rs[0]['fills'])} fills")
            for label, _ in modules:
                for svc in services:
                    mine = results.get((label, svc, mine_which, 1 if which == "idle" else dc))
                    if not mine:
                        continue
                    who = f"    {label or 'maranthex'} ({svc})"
                    parted = "" if which == "idle" else first_difference(mine[0]["fills"], rs[0]["fills"])
                    if parted:
                        print(f"{who}: not compared, the fills differ ({parted})")
                        continue
                    whole = _median(rs, "process") / _median(mine, "process")
                    run = _median(rs, "wall") / _median(mine, "wall")
                    loop = _median(mine, "rate") / _median(rs, "loop_rate") if _median(rs, "loop_rate") else 0.0
                    twin_ratios[(label, svc, mine_which, dc)] = (whole, loop)
                    print(f"{who}: whole process {whole:.2f}x ({_median(mine, 'process'):.2f} s), run {run:.2f}x "
                          f"({_median(mine, 'wall'):.2f} s), loop {loop:.2f}x"
                          + ("" if which == "idle" else f", the same {len(rs[0]['fills'])} fills"))
        print_call_costs(results, twin_ratios, modules, services, data_counts)
        print_close_costs(results, modules, services, data_counts)
    finally:
        for proc, _ in services.values():
            proc.terminate()
            proc.wait(timeout=10)
        bybit.close()
    return 0

if __name__ == "__main__":
    sys.exit(main())
