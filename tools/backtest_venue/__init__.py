"""A loopback stand-in of everything a back-test talks to, in one process:

- the historical-data service (`tools.datasource_service`) over the bundled data, or over a CSV
  file of one's own candles (the columns of examples/data/btcusd-perp-1m.csv:
  timestamp,open,high,low,close,volume);
- Bybit's instrument list (`tools.fake_bybit`, HTTPS with a test CA), from which the simulated
  trader takes each symbol's price and quantity steps.

    venue = BacktestVenue(folder, csv="my-candles.csv", symbol="ETH/USDT").start()
    print(venue.exports())      # the shell lines that point the system at it
    ...
    venue.close()
"""
from __future__ import annotations

import json
import os
import threading
from datetime import datetime, timezone

from tools.datasource_service.data import Store
from tools.datasource_service.server import Options, Service
from tools.fake_bybit.server import FakeBybit
from tools.live_venue import HOSTS_REST, ROOT, SYMBOLS, serve_in_thread, shell_exports, venue_symbol


def _utc(ms: int) -> str:
    return datetime.fromtimestamp(ms / 1000, timezone.utc).strftime("%Y-%m-%d %H:%M")


class BacktestVenue:
    def __init__(self, folder: str, csv: str | None = None, symbol: str = "BTC/USD", interval: str | None = None,
                 data: str | None = None):
        self.folder = os.path.abspath(folder)
        os.makedirs(self.folder, exist_ok=True)
        self.store = Store.from_csv(csv, symbol, interval) if csv else Store(data or os.path.join(ROOT, "examples", "data"))
        symbols = SYMBOLS + [s for s in map(venue_symbol, self.store.candle_topics) if s and s not in SYMBOLS]
        self.rest = FakeBybit(os.path.join(self.folder, "tls"), symbols)
        self.data = Service(("127.0.0.1", 0), self.store, Options())
        self._threads: list[threading.Thread] = []

    def start(self) -> "BacktestVenue":
        self.rest.serve_in_thread()
        self._threads.append(serve_in_thread(self.data))
        return self

    def close(self) -> None:
        self.data.shutdown()
        self.data.server_close()
        self.rest.close()

    def environment_variables(self) -> dict[str, str]:
        host, port = self.data.server_address[:2]
        return {
            "DATASOURCE_RESTFUL_HOST": f"http://{host}:{port}",
            "DATASOURCE_WS_URL": f"ws://{host}:{port}/ws",
            "SSL_CERT_FILE": self.rest.ca,
            "MARANTHEX_ENDPOINTS": json.dumps({h: self.rest.url for h in HOSTS_REST}),
        }

    def exports(self) -> str:
        return shell_exports(self.environment_variables())

    def topics(self) -> list[str]:
        """One line per candle file served: its topic, the number of candles and their times."""
        out = []
        for topic in self.store.candle_topics:
            starts = self.store.candle_series(topic).starts
            span = f" from {_utc(starts[0])} to {_utc(starts[-1])} UTC" if starts else ""
            out.append(f"{topic}: {len(starts)} candles{span}")
        return out
