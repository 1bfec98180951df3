"""Starts the loopback venue of a live test-network run and prints the shell lines that point
the system at it.

    python3 -m tools.live_venue --key my-key --secret my-secret [--dir /tmp/maranthex-venue]

It serves Bybit's REST interface with the order routes of that key, Bybit's private stream and
the historical-data service with a live candle feed, all on 127.0.0.1, writes an exchange-keys
file for the key (test network) and prints:

    export SSL_CERT_FILE=...             (the venue's test CA)
    export MARANTHEX_ENDPOINTS=...       (api[-testnet].bybit.com, stream[-testnet].bybit.com)
    export DATASOURCE_RESTFUL_HOST=...
    export DATASOURCE_WS_URL=...
    # exchange keys: <dir>/exchange-keys.json

then one line per order event ("filled ...", "resting ...", "cancelled ...", and "no session took
the push of ..." for a push no private-stream session received) until Ctrl-C.
"""
import argparse
import signal
import sys
import tempfile
import time

from . import LiveVenue


def main(argv=None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m tools.live_venue", description=__doc__.splitlines()[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--key", required=True, help="the API key the venue accepts")
    p.add_argument("--secret", required=True, help="its API secret")
    p.add_argument("--dir", help="folder for the test CA and the keys file (default: a new temporary folder)")
    p.add_argument("--data", help="folder of the data service's datasets.json (default: examples/data)")
    p.add_argument("--interval", type=float, default=1.0, help="seconds between live candles (default 1)")
    p.add_argument("--replay-from", type=int,
                   help="first candle of the live feed, in ms since the epoch (default: halfway through the "
                        "topic's data; the history a run loads ends just before it)")
    a = p.parse_args(argv)

    folder = a.dir or tempfile.mkdtemp(prefix="maranthex-venue-")
    venue = LiveVenue(folder, a.key, a.secret, data=a.data, interval=a.interval, replay_from=a.replay_from,
                      log=lambda line: print(line, flush=True)).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:  # a Ctrl-C as soon as the lines are out ends it as well
        print(venue.exports(), flush=True)
        print(f"# exchange keys: {venue.keys_file}", flush=True)
        # Short sleeps, not signal.pause(): a signal landing between Python's last look for one and
        # the pause would leave it waiting for another.
        while True:
            time.sleep(0.2)
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        venue.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
