"""A loopback stand-in of everything a live test-network run talks to, in one process:

- Bybit's REST interface (HTTPS, test CA) with the signed order and account routes of one API key
  (`tools.fake_bybit`), for the hosts of both networks;
- Bybit's private stream (`tools.fake_ws.bybit_private`), which pushes each order's updates;
- the historical-data service (`tools.datasource_service`) over the bundled data, replaying its
  candles as a live feed that is its present: history ends at the latest candle fed (at first,
  just before the feed's first candle: `replay_from`, or halfway through the topic's data).

The venue's matching is the least a strategy needs to see its orders through: a market order,
and a limit order at or through the last closed candle's close, fills at once at that close; any
other limit order rests until it is cancelled. Each order's updates go out on the private stream
right after the REST reply, as the venue sends them.

    venue = LiveVenue(folder, api_key="key", api_secret="secret").start()
    print(venue.exports())      # the shell lines that point the system at it
    ...
    venue.close()
"""
from __future__ import annotations

import json
import os
import shlex
import threading
import time

from tools.datasource_service.data import Store
from tools.datasource_service.server import Options, Service
from tools.fake_bybit.server import FakeBybit
from tools.fake_ws.bybit_private import BybitPrivate, order_record
from tools.fake_ws.server import FakeWsServer

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SYMBOLS = ["BTCUSDT", "BTCUSD", "ETHUSDT", "XRPUSDT"]
HOSTS_REST = ("api.bybit.com", "api-testnet.bybit.com")
HOSTS_STREAM = ("stream.bybit.com", "stream-testnet.bybit.com")


def venue_symbol(topic: str) -> str | None:
    """"candles-5m-XRP/USDT-bybit" -> "XRPUSDT"."""
    parts = topic.split("|", 1)[0].split("-")
    return parts[2].replace("/", "") if len(parts) >= 4 and parts[0] == "candles" else None


def shell_exports(variables: dict[str, str]) -> str:
    """The shell lines that set `variables`, one "export NAME=value" a line."""
    return "\n".join(f"export {k}={shlex.quote(v)}" for k, v in variables.items())


def serve_in_thread(service) -> threading.Thread:
    """Runs a data service (`tools.datasource_service.server.Service`) on a daemon thread."""
    t = threading.Thread(target=service.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    t.start()
    return t


class LiveVenue:
    def __init__(self, folder: str, api_key: str, api_secret: str, data: str | None = None,
                 interval: float = 1.0, replay_from: int | None = None, environment: str = "testnet",
                 log=None):
        self.folder = os.path.abspath(folder)
        os.makedirs(self.folder, exist_ok=True)
        self.api_key, self.api_secret, self.environment = api_key, api_secret, environment
        self._log = log or (lambda line: None)
        self._lock = threading.Lock()
        self._last_close: dict[str, float] = {}
        self._open: dict[str, dict] = {}  # resting orders by orderId
        self._latest: dict[str, dict] = {}  # every order's latest state by orderId
        self.rest = FakeBybit(os.path.join(self.folder, "tls"), SYMBOLS, api_key=api_key, api_secret=api_secret)
        self.rest.on_order(self._on_order)
        self.rest.list_orders(self._list_orders)
        self.private = BybitPrivate(api_key=api_key, api_secret=api_secret, expiry="either")
        self.stream = FakeWsServer(tls_dir=self.folder, script=self.private)
        # The feed is the data service's present: a run's history ends where its live candles begin.
        options = Options(ws_interval=interval, ws_from=replay_from, on_candle=self._on_candle, ws_live=True)
        self.data = Service(("127.0.0.1", 0), Store(data or os.path.join(ROOT, "examples", "data")), options)
        self._threads: list[threading.Thread] = []

    # ---- life ------------------------------------------------------------------------------

    def start(self) -> "LiveVenue":
        self.rest.serve_in_thread()
        self.stream.start()
        self._threads.append(serve_in_thread(self.data))
        with open(self.ca_bundle, "w", encoding="utf-8") as out:
            for ca in (self.rest.ca, self.stream.ca):
                with open(ca, encoding="utf-8") as f:
                    out.write(f.read())
        with open(self.keys_file, "w", encoding="utf-8") as f:
            json.dump([{"exchange": "bybit_linear", "api_key": self.api_key, "api_secret": self.api_secret,
                        "environment": self.environment}], f)
        return self

    def close(self) -> None:
        self.data.shutdown()
        self.data.server_close()
        self.stream.close()
        self.rest.close()

    # ---- where it is -----------------------------------------------------------------------

    @property
    def ca_bundle(self) -> str:
        return os.path.join(self.folder, "ca-bundle.pem")

    @property
    def keys_file(self) -> str:
        return os.path.join(self.folder, "exchange-keys.json")

    def environment_variables(self) -> dict[str, str]:
        host, port = self.data.server_address[:2]
        endpoints = {h: self.rest.url for h in HOSTS_REST}
        endpoints.update({h: self.stream.base_url for h in HOSTS_STREAM})
        return {
            "SSL_CERT_FILE": self.ca_bundle,
            "MARANTHEX_ENDPOINTS": json.dumps(endpoints),
            "DATASOURCE_RESTFUL_HOST": f"http://{host}:{port}",
            "DATASOURCE_WS_URL": f"ws://{host}:{port}/ws",
        }

    def exports(self) -> str:
        return shell_exports(self.environment_variables())

    # ---- the venue's side ------------------------------------------------------------------

    def _on_candle(self, topic: str, row: dict) -> None:
        symbol = venue_symbol(topic)
        if symbol:
            with self._lock:
                self._last_close[symbol] = float(row["close"])

    def _list_orders(self, query: dict) -> list[dict]:
        # By id: the order in any state (the venue lists recently closed ones too); otherwise the
        # resting orders of the symbol.
        with self._lock:
            if query.get("orderId") or query.get("orderLinkId"):
                return [dict(o) for o in self._latest.values()
                        if query.get("orderId") in (None, o["orderId"])
                        and query.get("orderLinkId") in (None, o["orderLinkId"])]
            return [dict(o) for o in self._open.values() if query.get("symbol") in (None, o["symbol"])]

    def _push(self, records: list[dict]) -> None:
        with self._lock:
            for record in records:
                self._latest[record["orderId"]] = dict(record)
        if not self.private.push(self.stream, "order.linear", records):
            # Worth a line: the account's stream was between sessions, and only a resync can
            # tell the client what this push said.
            self._log(f"no session took the push of {records[-1]['orderStatus']} ({records[-1]['orderLinkId']})")

    def _on_order(self, kind: str, doc: dict) -> None:
        now = str(int(time.time() * 1000))
        if kind == "cancel":
            with self._lock:
                order = next((o for o in self._open.values()
                              if doc.get("orderId") == o["orderId"] or doc.get("orderLinkId") == o["orderLinkId"]),
                             None)
                if order:
                    del self._open[order["orderId"]]
            if order:
                order.update(orderStatus="Cancelled", cancelType="CancelByUser", updatedTime=now)
                self._log(f"cancelled {order['side']} {order['qty']} {order['symbol']} ({order['orderLinkId']})")
                self._push([order])
            return
        symbol, side = doc.get("symbol", ""), doc.get("side", "Buy")
        qty = doc.get("qty", "0")
        with self._lock:
            last = self._last_close.get(symbol)
        price = doc.get("price") or ""
        if doc.get("orderType") == "Market":
            marketable = True
            last = last if last is not None else (float(price) if price else None)
        else:
            marketable = last is not None and bool(price) and (
                float(price) >= last if side == "Buy" else float(price) <= last)
        order = order_record(
            symbol=symbol, orderId=doc["orderId"], orderLinkId=doc.get("orderLinkId", ""), side=side,
            orderType=doc.get("orderType", "Limit"), price=price or str(last or 0), qty=qty,
            timeInForce=doc.get("timeInForce", "GTC"), reduceOnly=bool(doc.get("reduceOnly", False)),
            orderStatus="New", leavesQty=qty, createdTime=now, updatedTime=now)
        if marketable and last is not None:
            fill = dict(order, orderStatus="Filled", cumExecQty=qty, avgPrice=str(last), leavesQty="0",
                        cumExecValue=str(float(qty) * last))
            self._log(f"filled {side} {qty} {symbol} at {last} ({order['orderLinkId']})")
            self._push([order, fill])
            return
        with self._lock:
            self._open[order["orderId"]] = order
        self._log(f"resting {side} {qty} {symbol} at {order['price']} ({order['orderLinkId']})")
        self._push([order])
