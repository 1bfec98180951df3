"""Serves one's own candles (or the bundled ones) for a back-test, on loopback, and runs a
command with the environment that points the system at them, or prints that environment.

    python3 -m tools.backtest_venue [--csv FILE [--symbol BASE/QUOTE] [--interval 1m]] [-- COMMAND ...]

FILE is a CSV file of candles with the columns of examples/data/btcusd-perp-1m.csv
(timestamp,open,high,low,close,volume; a timestamp is a UTC date and time such as
"2021-12-31 23:01:00", or seconds, milliseconds or microseconds since the epoch, told apart by
their size). Its candles are served under the topic
candles-<interval>-<BASE/QUOTE>-bybit (by default candles-1m-BTC/USD-bybit for one-minute rows)
and at every longer interval made from them (candles-1h-..., candles-1d-...), in buckets counted
from the epoch; a bucket the file covers only in part (its first or last, or one across a gap) is
served as a whole candle of what the file holds of it: the file's first day may be 59 minutes of
it, its last week a day. Without --csv the bundled data of examples/data is served.

With a COMMAND after "--", it runs the command with the variables set and ends with it (with
128 + N for a command killed by signal N, as a shell tells it):

    python3 -m tools.backtest_venue --csv my-candles.csv -- python3 my_strategy.py

Without one, it prints the lines to paste into another shell, then one for each candle topic
served with its number of candles and their times (here for --csv examples/data/btcusd-perp-1m.csv),
and serves until Ctrl-C:

    export DATASOURCE_RESTFUL_HOST=...   (the historical-data service over the candles)
    export DATASOURCE_WS_URL=...
    export SSL_CERT_FILE=...             (the test CA of the Bybit instrument list)
    export MARANTHEX_ENDPOINTS=...       (api.bybit.com and api-testnet.bybit.com on loopback)
    # candles-1m-BTC/USD-bybit: 45031 candles from 2021-12-31 23:01 to 2022-02-01 05:31 UTC
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

from tools.datasource_service.data import CsvError

from . import BacktestVenue


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    options = argv[:argv.index("--")] if "--" in argv else argv
    p = argparse.ArgumentParser(prog="python3 -m tools.backtest_venue", description=__doc__.splitlines()[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--csv", help="CSV file of candles (default: the bundled data)")
    p.add_argument("--symbol", default="BTC/USD", help="the pair the CSV's candles are served as (default BTC/USD)")
    p.add_argument("--interval", help="the CSV's candle interval, e.g. 1m, 5m, 1h, 1d (default: read from its times)")
    p.add_argument("--dir", help="folder for the test CA (default: a new temporary folder)")
    a = p.parse_args(options)

    folder = a.dir or tempfile.mkdtemp(prefix="maranthex-backtest-")
    try:
        venue = BacktestVenue(folder, csv=a.csv, symbol=a.symbol, interval=a.interval).start()
    except (CsvError, OSError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 2
    try:
        topics = [f"# {line}" for line in venue.topics()]
        if command:
            print("\n".join(topics), file=sys.stderr, flush=True)
            try:
                child = subprocess.Popen(command, env=dict(os.environ, **venue.environment_variables()))
            except OSError as e:
                print(f"error: {command[0]}: {e.strerror}", file=sys.stderr)
                return 127
            while True:
                try:
                    status = child.wait()
                except KeyboardInterrupt:  # the command has the Ctrl-C too; its end is ours
                    continue
                # A command killed by signal N ends us with 128 + N, as a shell tells it.
                return 128 - status if status < 0 else status
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        try:  # a Ctrl-C as soon as the lines are out ends it as well
            print(venue.exports(), flush=True)
            print("\n".join(topics), flush=True)
            # Short sleeps, not signal.pause(): a signal landing between Python's last look for one and
            # the pause would leave it waiting for another.
            while True:
                time.sleep(0.2)
        except (KeyboardInterrupt, SystemExit):
            pass
        return 0
    finally:
        venue.close()


if __name__ == "__main__":
    sys.exit(main())
