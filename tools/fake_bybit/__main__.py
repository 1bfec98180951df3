"""A fake Bybit REST endpoint on loopback: the linear instrument list over HTTPS.

    python3 -m tools.fake_bybit --symbols BTCUSD,XRPUSDT --dir /tmp/fake-bybit

makes a test CA and a server certificate for 127.0.0.1/localhost in --dir, serves
GET /v5/market/instruments-info with one instrument per symbol, and prints one JSON line:
{"port": ..., "url": "https://127.0.0.1:PORT", "ca": "<dir>/ca.pem",
 "endpoints": "{\"api.bybit.com\": \"https://127.0.0.1:PORT\"}"}.
Point the system at it with SSL_CERT_FILE=<ca> and MARANTHEX_ENDPOINTS=<endpoints>.
"""
import argparse
import json
import signal
import sys

from .server import FakeBybit


def main(argv=None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m tools.fake_bybit", description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--symbols", default="BTCUSDT,BTCUSD,ETHUSDT,XRPUSDT", help="comma-separated venue symbols")
    p.add_argument("--dir", required=True, help="folder for the CA and server certificate files")
    a = p.parse_args(argv)
    fake = FakeBybit(a.dir, [s for s in a.symbols.split(",") if s], host=a.host, port=a.port)
    print(json.dumps(fake.info()), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        fake.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        fake.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
