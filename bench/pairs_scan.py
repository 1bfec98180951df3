"""Back-test cost per candle event as the pairs grow: the same total of one-minute candles served
as 1, 4 and 16 pairs and replayed by a strategy that does nothing, so that what the replay itself
spends on a candle event shows; it should not grow with the pairs.

    PYTHONPATH=<dir with the built module> python3 bench/pairs_scan.py [--candles 100000]
        [--pairs 1,4,16] [--rounds 3] [--modules label=dir,...] [--core N] [--service-core M]
        [--callgrind] [--callgrind-candles 16000] [--calls]

Each pair is the bundled BTC perpetual one-minute candles tiled with shifted times (as
bench/backtest_bench.py tiles them) under a pair name of its own, served by the stand-in data
service (tools/datasource_service) with the fake Bybit instrument endpoint listing every pair. A
case of P pairs replays the window of candles/P minutes of P pairs (candles/P x P candle events,
interleaved: every minute brings one candle of each pair), each run in a process of its own.

Per case it prints the candle events, the loop thread's processor time per event ("cpu us/event":
from the first on_candle_closed to on_backtest_complete, the replay's own work and the Python
calls; a loaded machine disturbs it less than the wall clock), the wall time per event over the
same span, the whole process from its start to its exit, and the ratio of each per-event figure
to that of the smallest case (aim: about 1.0 at any number of pairs). With --rounds N the runs
are interleaved N times and the medians printed; with --modules the builds named are run side by
side (label=folder holding the module), each ratio against its own build's smallest case.

--callgrind also counts instructions under valgrind's callgrind, which a busy machine does not
disturb: each case at --callgrind-candles and at twice as many, and the difference over the
events added, so that the start-up and the download's fixed costs cancel out ("instr/event": the
whole process, every thread). --calls prints a digest of the handler call sequence per case (the
topic and the candle's start of every on_candle_closed, in order), the same for every build that
replays the same candles in the same order.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
from backtest_bench import MINUTE, _cores, start_services, tile  # noqa: E402

# The pairs' base coins (the quote is USDT), the first P of them for a case of P pairs.
COINS = ["BTC", "ETH", "SOL", "XRP", "ADA", "DOGE", "DOT", "LTC", "LINK", "AVAX", "ATOM", "UNI", "ETC", "XLM", "BCH",
         "FIL", "NEAR", "APT", "ARB", "OP", "SUI", "TRX", "TON", "SHIB", "AAVE", "MKR", "INJ", "SEI", "TIA", "RUNE",
         "ALGO", "EGLD"]


def topic(coin: str) -> str:
    return f"candles-1m-{coin}/USDT-bybit"


RUN = r'''
import time
began = time.perf_counter()
import asyncio, datetime as dt, hashlib, json, logging, os, sys
cores = {int(c) for c in sys.argv[5].split(",") if int(c) >= 0}
if cores:
    os.sched_setaffinity(0, cores)
from maranthex.models import RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime
start_ms, end_ms, topics, calls = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].split(","), sys.argv[4] == "1"
logging.getLogger("maranthex").setLevel(logging.WARNING)

class Nothing:
    n = 0
    first = last = cpu_first = cpu_last = None
    async def on_init(self, trader): pass
    async def on_candle_closed(self, trader, topic, symbol, data):
        if self.first is None:
            self.first = time.perf_counter()
            self.cpu_first = time.thread_time()
        self.n += 1
        self.last = time.perf_counter()
    async def on_active_order_interval(self, trader, orders): pass
    # The loop thread's clock is read at the first candle and here, right after the last one (a
    # thread's clock is a system call: not one per candle).
    async def on_backtest_complete(self, trader):
        self.cpu_last = time.thread_time()

class Calls(Nothing):
    """Every call's topic and candle start, into one digest."""
    digest = hashlib.sha256()
    async def on_candle_closed(self, trader, topic, symbol, data):
        await Nothing.on_candle_closed(self, trader, topic, symbol, data)
        self.digest.update(f"{topic} {data[topic][-1]['start']}\n".encode())

async def main():
    cfg = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=topics,
                        hedge_mode=False, active_order_interval=60,
                        start_time=dt.datetime.fromtimestamp(start_ms / 1000, dt.timezone.utc),
                        end_time=dt.datetime.fromtimestamp(end_ms / 1000, dt.timezone.utc),
                        data_count=1, initial_capital=1e9, api_key="bench", api_secret="bench")
    s = Calls() if calls else Nothing()
    rt = Runtime()
    await rt.connect(cfg, s)
    t0 = time.perf_counter()
    await rt.start()
    t1 = time.perf_counter()
    spans = s.n > 1 and s.last > s.first
    print(json.dumps({"events": s.n, "cpu_us": 1e6 * (s.cpu_last - s.cpu_first) / (s.n - 1) if spans else 0.0,
                      "wall_us": 1e6 * (s.last - s.first) / (s.n - 1) if spans else 0.0, "run_s": t1 - t0,
                      "calls": s.digest.hexdigest() if calls else ""}), flush=True)

asyncio.run(main())
'''


def write_data(folder: str, candles: int, pairs: list) -> int:
    """Tiles the bundled candles for every pair, each as long as its largest case needs (pair k
    takes part in the cases of more than k pairs), and describes them in datasets.json; returns
    the first candle's start (ms), the same for every pair."""
    src = os.path.join(ROOT, "examples", "data", "btcusd-perp-1m.csv")
    entries = []
    first = 0
    for k, coin in enumerate(COINS[:max(pairs)]):
        need = max(candles // p for p in pairs if p > k)
        sub = os.path.join(folder, coin)
        os.makedirs(sub)
        first, _ = tile(src, sub, need)
        entries.append({"file": os.path.join(sub, "btc-tiled-1m.csv"), "symbol": f"{coin}/USDT", "interval": "1m"})
    with open(os.path.join(folder, "datasets.json"), "w") as f:
        json.dump({"candles": entries, "data": []}, f)
    return first


def run_case(env: dict, first: int, candles: int, p: int, cores: str, calls: bool, prefix: list) -> dict | None:
    """One back-test of `candles` events over `p` pairs in a process of its own."""
    per = candles // p
    last = first + (per - 1) * MINUTE
    args = [str(first), str(last), ",".join(topic(c) for c in COINS[:p]), "1" if calls else "0", cores]
    t0 = time.perf_counter()
    out = subprocess.run(prefix + [sys.executable, "-c", RUN] + args, env=env, capture_output=True, text=True)
    t1 = time.perf_counter()
    line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
    if out.returncode != 0 or not line.startswith("{"):
        print(f"  {p} pairs failed: {out.stderr.strip().splitlines()[-3:]}", flush=True)
        return None
    r = json.loads(line)
    r["process_s"] = t1 - t0
    return r


def instructions(env: dict, first: int, candles: int, p: int, cores: str, folder: str) -> tuple[int, int] | None:
    """(events, instructions) of the whole process under callgrind."""
    out_file = os.path.join(folder, f"callgrind.{p}.{candles}")
    prefix = ["valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={out_file}"]
    r = run_case(env, first, candles, p, cores, False, prefix)
    if not r:
        return None
    with open(out_file) as f:
        total = next(int(line.split()[1]) for line in f if line.startswith(("summary:", "totals:")))
    return r["events"], total


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--candles", type=int, default=100_000, help="candle events per case, over all its pairs")
    p.add_argument("--pairs", default="1,4,16")
    p.add_argument("--rounds", type=int, default=3, help="interleaved repetitions; medians are printed")
    p.add_argument("--modules", default="", help="label=folder,... : builds of the module to compare (default: "
                                                 "the one on PYTHONPATH)")
    p.add_argument("--core", default="", help="pin every run to these cores (e.g. 0,1)")
    p.add_argument("--service-core", default="", help="pin the data service to these cores")
    p.add_argument("--callgrind", action="store_true", help="instructions per event under callgrind as well")
    p.add_argument("--callgrind-candles", type=int, default=16_000,
                   help="candle events of the smaller callgrind run (the larger has twice as many)")
    p.add_argument("--calls", action="store_true", help="a digest of the handler call sequence per case")
    a = p.parse_args(argv)
    sys.path.insert(0, ROOT)
    from tools.fake_bybit.server import FakeBybit

    pairs = sorted({int(x) for x in a.pairs.split(",") if x})
    if max(pairs) > len(COINS):
        raise SystemExit(f"at most {len(COINS)} pairs")
    cores = ",".join(str(c) for c in _cores(a.core)) or "-1"
    modules = [tuple(m.split("=", 1)) for m in a.modules.split(",") if m] or [("", "")]
    tmp = tempfile.mkdtemp(prefix="maranthex-pairs-")
    most = max(a.candles, 2 * a.callgrind_candles if a.callgrind else 0)
    first = write_data(tmp, most, pairs)
    bybit = FakeBybit(os.path.join(tmp, "tls"), [f"{c}USDT" for c in COINS[:max(pairs)]]).serve_in_thread()
    service_cores = _cores(a.service_core)
    pin = ["taskset", "-c", ",".join(map(str, service_cores))] if service_cores else []
    services = start_services(["standin"], tmp, pin)
    env = dict(os.environ, SSL_CERT_FILE=bybit.ca, MARANTHEX_ENDPOINTS=bybit.info()["endpoints"],
               DATASOURCE_RESTFUL_HOST=services["standin"][1])

    def env_of(folder: str) -> dict:
        return dict(env, PYTHONPATH=folder + os.pathsep + env.get("PYTHONPATH", "")) if folder else env

    load = os.getloadavg()
    print(f"{a.candles} one-minute candle events per case over {', '.join(map(str, pairs))} pairs, "
          f"{time.strftime('%Y-%m-%d %H:%M')}, python {sys.version.split()[0]}, load average {load[0]:.1f} / "
          f"{load[1]:.1f} / {load[2]:.1f} on {os.cpu_count()} cores" + (f", runs on cores {cores}" if cores != "-1"
                                                                         else ""), flush=True)
    try:
        # The service reads each pair's file once, before anything is timed.
        for n in pairs:
            run_case(env_of(modules[0][1]), first, n, n, cores, False, [])
        results: dict = {(label, n): [] for label, _ in modules for n in pairs}
        for _ in range(a.rounds):
            for n in pairs:
                for label, folder in modules:
                    if r := run_case(env_of(folder), first, a.candles, n, cores, a.calls, []):
                        results[(label, n)].append(r)
        width = max(4, max(len(label) for label, _ in modules))
        print(f"{'':<{width}} {'pairs':>5} {'events':>8} {'cpu us/event':>12} {'ratio':>6} {'wall us/event':>13} "
              f"{'ratio':>6} {'run s':>6} {'proc s':>6}" + (f"  {'calls digest':<16}" if a.calls else ""))
        for label, _ in modules:
            smallest = None
            for n in pairs:
                rs = results[(label, n)]
                if not rs:
                    continue
                cpu = statistics.median(r["cpu_us"] for r in rs)
                wall = statistics.median(r["wall_us"] for r in rs)
                smallest = smallest or (cpu, wall)
                digests = sorted({r["calls"] for r in rs})
                print(f"{label:<{width}} {n:>5} {rs[0]['events']:>8} {cpu:>12.3f} {cpu / smallest[0]:>6.2f} "
                      f"{wall:>13.3f} {wall / smallest[1]:>6.2f} {statistics.median(r['run_s'] for r in rs):>6.2f} "
                      f"{statistics.median(r['process_s'] for r in rs):>6.2f}"
                      + (f"  {'/'.join(d[:16] for d in digests)}" if a.calls else ""), flush=True)
        if a.callgrind:
            c = a.callgrind_candles
            print(f"callgrind (whole process, every thread): instructions per event from the runs of {c} and "
                  f"{2 * c} candle events")
            for label, folder in modules:
                smallest = None
                for n in pairs:
                    low = instructions(env_of(folder), first, c, n, cores, tmp)
                    high = instructions(env_of(folder), first, 2 * c, n, cores, tmp)
                    if not low or not high or high[0] <= low[0]:
                        continue
                    per = (high[1] - low[1]) / (high[0] - low[0])
                    smallest = smallest or per
                    print(f"{label:<{width}} {n:>5} pairs: {per:>10,.0f} instr/event ({per / smallest:.2f}x)",
                          flush=True)
    finally:
        for proc, _ in services.values():
            proc.terminate()
            proc.wait(timeout=10)
        bybit.close()
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
