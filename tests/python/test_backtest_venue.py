"""A back-test on one's own candles: `python3 -m tools.backtest_venue --csv FILE -- COMMAND` serves
the CSV through the local data service (with Bybit's instrument list) and runs the command with
the variables that point the system at them; without a command it prints them."""
import csv
import datetime as dt
import os
import re
import signal
import subprocess
import sys

import pytest

import maranthex
from conftest import ROOT

STRATEGY = '''
import asyncio, sys
from datetime import datetime, timezone
from maranthex.models import RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime

class Strategy:
    def __init__(self):
        self.closes = []
    async def on_init(self, trader): ...
    async def on_candle_closed(self, trader, topic, symbol, data):
        self.closes.append((topic, f"{symbol.base}/{symbol.quote}", data[topic][-1]["close"], len(data[topic])))
    async def on_active_order_interval(self, trader, orders): ...
    async def on_backtest_complete(self, trader): ...

async def main():
    topic, start, end = sys.argv[1], sys.argv[2], sys.argv[3]
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=[topic], hedge_mode=False,
                           active_order_interval=60, initial_capital=1000.0,
                           start_time=datetime.fromisoformat(start).replace(tzinfo=timezone.utc),
                           end_time=datetime.fromisoformat(end).replace(tzinfo=timezone.utc), data_count=2)
    strategy = Strategy()
    runtime = Runtime()
    await runtime.connect(config, strategy)
    await runtime.start()
    for row in strategy.closes:
        print(*row)

asyncio.run(main())
'''


def env_with_module() -> dict:
    env = dict(os.environ)
    for k in ("DATASOURCE_RESTFUL_HOST", "DATASOURCE_WS_URL", "SSL_CERT_FILE", "MARANTHEX_ENDPOINTS"):
        env.pop(k, None)
    # The module under test (the test build) comes first on the path.
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(maranthex.__file__), ROOT,
                                                    env.get("PYTHONPATH", "")] if p)
    return env


def venue(args, timeout=120, **kw):
    return subprocess.run([sys.executable, "-m", "tools.backtest_venue", *args], cwd=ROOT, env=env_with_module(),
                          capture_output=True, text=True, timeout=timeout, **kw)


def write_csv(path, rows, header=("timestamp", "open", "high", "low", "close", "volume")):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)


def hourly(n, first_close=100.0):
    """n one-hour candles from 2023-03-01 00:00 UTC, closes 100, 101, ..."""
    return [(f"2023-03-01 {h:02d}:00:00", "99", "200", "50", f"{first_close + h}", "10") for h in range(n)]


def test_a_csv_of_ones_own_candles_is_backtested_under_the_named_pair(tmp_path):
    data = tmp_path / "eth.csv"
    # Rows out of order and one unreadable row: the service sorts them and leaves that one out.
    rows = hourly(8)
    rows = rows[4:] + [("not a time", "1", "1", "1", "1", "1")] + rows[:4]
    write_csv(data, rows)
    strategy = tmp_path / "strategy.py"
    strategy.write_text(STRATEGY)
    out = venue(["--csv", str(data), "--symbol", "ETH/USDT", "--", sys.executable, str(strategy),
                 "candles-1h-ETH/USDT-bybit", "2023-03-01T03:00", "2023-03-01T06:00"])
    assert out.returncode == 0, out.stderr
    # The interval read from the rows' times, the topic, the candles and their time range.
    assert "# candles-1h-ETH/USDT-bybit: 8 candles from 2023-03-01 00:00 to 2023-03-01 07:00 UTC" in out.stderr
    assert re.search(r"WARN .*eth\.csv: left out 1 unreadable row\(s\), the first on line 6", out.stderr)
    # The candles of the window (its end candle too, where the window includes it), each with the
    # history before it (data_count 2).
    seen = out.stdout.splitlines()
    assert seen[:3] == [f"candles-1h-ETH/USDT-bybit|Normalized ETH/USDT {c}.0 2" for c in (103, 104, 105)]
    assert seen[3:] in ([], ["candles-1h-ETH/USDT-bybit|Normalized ETH/USDT 106.0 2"])


def test_longer_intervals_are_made_from_the_csv(tmp_path):
    data = tmp_path / "one.csv"
    write_csv(data, hourly(12))
    strategy = tmp_path / "strategy.py"
    strategy.write_text(STRATEGY)
    out = venue(["--csv", str(data), "--", sys.executable, str(strategy), "candles-4h-BTC/USD-bybit",
                 "2023-03-01T04:00", "2023-03-01T08:00"])
    assert out.returncode == 0, out.stderr
    # Four hours each (the last close of each four), after the one before the window.
    seen = out.stdout.splitlines()
    assert seen[:1] == ["candles-4h-BTC/USD-bybit|Normalized BTC/USD 107.0 2"]
    assert seen[1:] in ([], ["candles-4h-BTC/USD-bybit|Normalized BTC/USD 111.0 2"])


@pytest.mark.parametrize("content, args, message", [
    ("time,open,close\n2023-03-01 00:00:00,1,2\n", [],
     "no column timestamp, high, low, volume; a candle file's first line names the columns "
     "timestamp,open,high,low,close,volume"),
    ("timestamp,open,high,low,close,volume\n", [], "no readable candle row"),
    ("timestamp,open,high,low,close,volume\n2023-03-01 00:00:00,1,1,1,1,1\n2023-03-01 00:07:00,1,1,1,1,1\n", [],
     "the gaps between the rows' times are no candle interval; name the interval"),
    ("timestamp,open,high,low,close,volume\n2023-03-01 00:00:00,1,1,1,1,1\n", ["--symbol", "BTCUSD"],
     "the symbol 'BTCUSD' is not BASE/QUOTE, e.g. BTC/USD"),
])
def test_a_csv_that_cannot_be_served_says_what_to_fix(tmp_path, content, args, message):
    data = tmp_path / "bad.csv"
    data.write_text(content)
    out = venue(["--csv", str(data), *args, "--", sys.executable, "-c", "print('ran')"])
    assert out.returncode == 2
    assert message in out.stderr
    assert "ran" not in out.stdout


HOURS = [1677628800 + 3600 * h for h in range(3)]  # 2023-03-01 00:00, 01:00, 02:00 UTC in epoch seconds


@pytest.mark.parametrize("times, encoding", [
    ([str(t) for t in HOURS], "utf-8"),                     # epoch seconds
    ([f"{t}.0" for t in HOURS], "utf-8"),                   # epoch seconds with a fraction
    ([str(t * 1000) for t in HOURS], "utf-8"),              # milliseconds
    ([str(t * 1_000_000) for t in HOURS], "utf-8"),         # microseconds
    ([f"2023-03-01 {h:02d}:00:00" for h in range(3)], "utf-8-sig"),  # a byte-order mark before the header
    ([f"2023-03-01T{h:02d}:00:00Z" for h in range(3)], "utf-8"),
], ids=["seconds", "fractional seconds", "milliseconds", "microseconds", "byte-order mark", "ISO with zone"])
def test_each_timestamp_shape_serves_the_same_candles(tmp_path, times, encoding):
    data = tmp_path / "shape.csv"
    with open(data, "w", newline="", encoding=encoding) as f:
        w = csv.writer(f)
        w.writerow(("timestamp", "open", "high", "low", "close", "volume"))
        w.writerows((t, "99", "200", "50", "100", "10") for t in times)
    out = venue(["--csv", str(data), "--", sys.executable, "-c", "print('ran')"])
    assert out.returncode == 0, out.stderr
    assert "# candles-1h-BTC/USD-bybit: 3 candles from 2023-03-01 00:00 to 2023-03-01 02:00 UTC" in out.stderr
    assert "WARN" not in out.stderr and out.stdout == "ran\n"


def test_a_timestamp_too_large_for_every_unit_is_refused_naming_the_units(tmp_path):
    data = tmp_path / "ns.csv"
    write_csv(data, [(str(t * 10**9), "99", "200", "50", "100", "10") for t in HOURS])  # nanoseconds
    out = venue(["--csv", str(data), "--", sys.executable, "-c", "print('ran')"])
    assert out.returncode == 2 and "ran" not in out.stdout
    assert (f"left out 3 unreadable row(s), the first on line 2 (timestamp {HOURS[0] * 10**9} is too large for a "
            "time in seconds, milliseconds or microseconds since the epoch)") in out.stderr
    assert "no readable candle row" in out.stderr


def test_without_a_command_it_prints_the_environment_and_serves_until_stopped(tmp_path):
    data = tmp_path / "c.csv"
    write_csv(data, hourly(3))
    proc = subprocess.Popen([sys.executable, "-m", "tools.backtest_venue", "--csv", str(data), "--dir",
                             str(tmp_path / "v")], cwd=ROOT, env=env_with_module(), stdout=subprocess.PIPE, text=True)
    try:
        lines = [proc.stdout.readline().rstrip("\n") for _ in range(5)]
    finally:
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=30) == 0
    names = [line.split("=", 1)[0] for line in lines[:4]]
    assert names == ["export DATASOURCE_RESTFUL_HOST", "export DATASOURCE_WS_URL", "export SSL_CERT_FILE",
                     "export MARANTHEX_ENDPOINTS"]
    assert f"export SSL_CERT_FILE={tmp_path / 'v' / 'tls' / 'ca.pem'}" in lines
    assert lines[4] == "# candles-1h-BTC/USD-bybit: 3 candles from 2023-03-01 00:00 to 2023-03-01 02:00 UTC"


@pytest.mark.parametrize("ending, status", [
    ("raise SystemExit(3)", 3),
    ("import os, signal; os.kill(os.getpid(), signal.SIGTERM)", 128 + signal.SIGTERM),
    # An uncaught KeyboardInterrupt ends Python by SIGINT, as a Ctrl-C that reached only the command.
    ("import os, signal; os.kill(os.getpid(), signal.SIGINT)", 128 + signal.SIGINT),
], ids=["exit-status", "killed-by-SIGTERM", "killed-by-SIGINT"])
def test_it_ends_as_its_command_did_as_a_shell_tells_it(tmp_path, ending, status):
    data = tmp_path / "c.csv"
    write_csv(data, hourly(3))
    assert venue(["--csv", str(data), "--", sys.executable, "-c", ending]).returncode == status


def test_a_ctrl_c_ends_it_with_its_command_as_the_shell_would(tmp_path):
    """Ctrl-C in a terminal reaches the whole foreground group: the command ends by its SIGINT and
    so does the venue, with 130."""
    data = tmp_path / "c.csv"
    write_csv(data, hourly(3))
    command = "import time; print('ready', flush=True); time.sleep(120)"
    proc = subprocess.Popen([sys.executable, "-m", "tools.backtest_venue", "--csv", str(data), "--", sys.executable,
                             "-c", command], cwd=ROOT, env=env_with_module(), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        assert proc.stdout.readline() == "ready\n"
        os.killpg(proc.pid, signal.SIGINT)
        assert proc.wait(timeout=60) == 128 + signal.SIGINT
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def minutes(n, **spoilt):
    """n one-minute candles from 2023-03-01 00:00; `spoilt` maps a row index to the fields it
    changes."""
    rows = []
    for i in range(n):
        row = {"open": "100", "high": "110", "low": "90", "close": "105", "volume": "2"}
        row.update(spoilt.get(f"r{i}", {}))
        rows.append((f"2023-03-01 00:{i:02d}:00", row["open"], row["high"], row["low"], row["close"], row["volume"]))
    return rows


@pytest.mark.parametrize("spoilt, said", [
    ({"r3": {"low": "0"}, "r7": {"close": "-1", "low": "-2"}}, "2 row(s) with a price at or below zero, the first at "
                                                                "2023-03-01 00:03:00 UTC"),
    ({"r4": {"high": "80"}}, "1 row(s) with its high below its low, the first at 2023-03-01 00:04:00 UTC"),
    ({"r5": {"open": "120"}, "r6": {"close": "89"}}, "2 row(s) with its open or close outside its low..high, the "
                                                     "first at 2023-03-01 00:05:00 UTC"),
    ({"r2": {"volume": "-1"}}, "1 row(s) with a negative volume, the first at 2023-03-01 00:02:00 UTC"),
], ids=["price", "high-below-low", "outside", "volume"])
def test_loading_a_csv_names_the_candles_a_backtest_skips(tmp_path, spoilt, said):
    data = tmp_path / "odd.csv"
    write_csv(data, minutes(10, **spoilt))
    out = venue(["--csv", str(data), "--", sys.executable, "-c", "pass"])
    assert out.returncode == 0, out.stderr
    lines = [line for line in out.stderr.splitlines() if line.startswith("WARN ")]
    assert lines == [f"WARN {data}: {said}; a back-test skips them"]


def test_loading_a_csv_names_repeated_times_and_rows_spaced_unlike_the_interval(tmp_path):
    data = tmp_path / "minutes.csv"
    rows = minutes(10)
    write_csv(data, rows + rows[4:6])
    out = venue(["--csv", str(data), "--interval", "5m", "--", sys.executable, "-c", "pass"])
    assert out.returncode == 0, out.stderr
    lines = [line for line in out.stderr.splitlines() if line.startswith("WARN ")]
    assert lines == [
        f"WARN {data}: 2 row(s) with the time of an earlier row, the first at 2023-03-01 00:04:00 UTC; a back-test "
        "skips them",
        f"WARN {data}: the rows lie 1m apart, not 5m (--interval); each row is served as one 5m candle"]
    # Read from the rows' own times, the interval draws no warning.
    assert "--interval" not in venue(["--csv", str(data), "--", sys.executable, "-c", "pass"]).stderr


@pytest.mark.parametrize("args", [["--interval", "5m"], []], ids=["interval given", "interval read from the rows"])
def test_a_stretch_of_rows_closer_than_the_interval_draws_a_warning(tmp_path, args):
    # Eight hours of 5m candles with 30 one-minute rows amid them: each of those is served as a
    # 5m candle overlapping the one before.
    t0 = dt.datetime(2023, 3, 1, tzinfo=dt.timezone.utc)
    times = ([t0 + dt.timedelta(minutes=5 * i) for i in range(48)]
             + [t0 + dt.timedelta(minutes=236 + i) for i in range(30)]
             + [t0 + dt.timedelta(minutes=270 + 5 * i) for i in range(48)])
    data = tmp_path / "fives.csv"
    write_csv(data, [(t.strftime("%Y-%m-%d %H:%M:%S"), "100", "110", "90", "105", "2") for t in times])
    out = venue(["--csv", str(data), *args, "--", sys.executable, "-c", "pass"])
    assert out.returncode == 0, out.stderr
    lines = [line for line in out.stderr.splitlines() if line.startswith("WARN ")]
    assert lines == [f"WARN {data}: 30 row(s) lie closer than 5m to the row before, the first at 2023-03-01 03:56:00 "
                     "UTC (1m after it); each is served as one 5m candle, overlapping the one before"]



@pytest.mark.parametrize("args", [["--interval", "1m"], []], ids=["interval given", "interval read from the rows"])
def test_rows_further_apart_than_the_interval_draw_a_warning(tmp_path, args):
    # Two hours of 1m candles, then 24 rows 5 minutes apart: no candle is served in the gaps.
    t0 = dt.datetime(2023, 3, 1, tzinfo=dt.timezone.utc)
    times = [t0 + dt.timedelta(minutes=i) for i in range(120)] + [t0 + dt.timedelta(minutes=124 + 5 * i)
                                                                   for i in range(24)]
    data = tmp_path / "gaps.csv"
    write_csv(data, [(t.strftime("%Y-%m-%d %H:%M:%S"), "100", "110", "90", "105", "2") for t in times])
    out = venue(["--csv", str(data), *args, "--", sys.executable, "-c", "pass"])
    assert out.returncode == 0, out.stderr
    lines = [line for line in out.stderr.splitlines() if line.startswith("WARN ")]
    assert lines == [f"WARN {data}: 24 row(s) lie further than 1m from the row before, the first at 2023-03-01 "
                     "02:04:00 UTC (5m after it); no candle is served between them"]
    assert "# candles-1m-BTC/USD-bybit: 144 candles from 2023-03-01 00:00 to 2023-03-01 03:59 UTC" in out.stderr


def test_the_help_shows_the_line_it_prints_for_the_bundled_file():
    help_text = venue(["--help"]).stdout
    shown = [line.strip() for line in help_text.splitlines() if line.strip().startswith("# candles-")]
    assert "--csv examples/data/btcusd-perp-1m.csv" in " ".join(help_text.split())
    out = venue(["--csv", os.path.join("examples", "data", "btcusd-perp-1m.csv"), "--", sys.executable, "-c", "pass"])
    assert out.returncode == 0, out.stderr
    assert shown == [line for line in out.stderr.splitlines() if line.startswith("# ")]
