"""Position streams through `Trader`, each venue's stand-in on loopback.

A reader of `Trader.listen_position_update` that falls behind: once its position batches reach
the receiver's bound, newer rows are folded into the last batch waiting, a row replacing only the
queued row of the same position (a hedge leg by its leg, a one-way position by its symbol). The
table drives each venue's stream past the bound with pushes of another contract while the reader
reads nothing, changes a position by a push (a hedge leg closed, a one-way position turned short)
and then lets the whole state be read (after a reconnection, after the instrument list brings a
contract a push named, or on every push where each push has the account read); the book the reader keeps from the batches, as the README says, is then the venue's, and
the reader was told when the folding started. Quantities counted in contracts are the contracts
times their size as decimals, exactly (OKX's 3 contracts of 0.1 ETH are 0.3 and -0.3). The bound
and the time between the streams' REST reads are shortened for the test (8 batches, 10 ms; the
instrument list may be fetched again at once).

The venue changing a position every 5 ms while a subscription is made (a first one, or one made
again while a reader waits): the reader is never handed a state older than one before it, on every
venue, and its last state is the venue's; the batches a reader had not taken when the subscription
is made again come first, in order; a Trader dropped while a listen waits ends that listen and
closes its stream, also while a subscription made again waits for its stream's ticket (a REST call
held at the venue). The stand-ins stamp each change (update time and number) as the venues do. What
a read says never lets an older state follow one handed: a position the read (held at the venue
while the position changes) found closed, a read behind the venue's pushes; and a push the venue's
REST lags behind is handed once the REST shows it (where pushes are answered by reads). A Bybit option is named
alike by the reads and the pushes.

A Binance listen key the stream refuses (closed with 1008) fails the subscription, and a refusal
on a reconnection is named in its record. A subscription whose connection the venue closes at its
frame is made (or refused) on the reconnection, within the call's one time-out."""
import asyncio
import gc
import json
import logging
import os
import threading
import time
from dataclasses import dataclass
from decimal import Decimal

import pytest

import maranthex
from conftest import ROOT
from maranthex import errors
from maranthex.models import Environment, Exchange, PositionSide
from maranthex.trader import Trader
from rt_support import Capture, core_records
from tools.fake_bybit import server as fake_bybit
from tools.fake_bybit.server import FakeBybit
from tools.fake_venues import FakeVenues, keys_file
from tools.fake_ws import okx as okx_ws
from tools.fake_ws.binance import BinanceUserData
from tools.fake_ws.bybit_private import BybitPrivate, position_row as bybit_row
from tools.fake_ws.gateio import GateIoPrivate, position_row as gate_row
from tools.fake_ws.kucoin import KucoinPrivate, position_row as kucoin_row
from tools.fake_ws.server import FakeWsServer, Frame, venue_clock_ms

CAP = 8
DATA = os.path.join(ROOT, "qz-exchanges", "tests", "data")
KEY, SECRET, PASSPHRASE = "fold-key", "fold-secret", "fold phrase"
GATE_USER = "1666"
TOLD = "Nobody reads the positions"


def recorded(path: str):
    with open(os.path.join(DATA, path)) as f:
        return json.load(f)


# The venue's positions: {(base, leg): quantity}, leg "long" or "short" for a hedge leg, "net"
# (signed) for a one-way position.
Account = dict


def book_key(p) -> tuple:
    leg = {PositionSide.HedgeLong: "long", PositionSide.HedgeShort: "short"}.get(p.position_side, "net")
    return p.symbol.base, leg


def keep(book: dict, batch) -> None:
    """The book a reader keeps, as the README says: a hedge leg is set by its row and closed by
    its row of quantity 0; a one-way position is set by its row (long or short by its side) and
    closed by a row of side Closed or quantity 0."""
    for p in batch:
        key = book_key(p)
        if p.quantity == 0 or p.position_side == PositionSide.Closed:
            book.pop(key, None)
        elif key[1] == "net":
            book[key] = abs(p.quantity) * (-1 if p.position_side == PositionSide.OneWayShort else 1)
        else:
            book[key] = abs(p.quantity)


class Venue:
    kind: Exchange
    x: str       # the base of the position that changes
    flood: str   # the base of the contract that floods the stream
    new: str     # the base of a contract listed after the subscription
    units: dict = {}  # the unified quantity of one unit of a contract's position size (1 by default)
    names: dict = {}  # the unified base of a venue's base, where they differ
    reads_pushes = False  # every push has the account read

    def __init__(self, env):
        self.env = env
        self.account: Account = {}
        self.pushes = 0  # the pushes that reached the stream
        # When the venue last changed each position (its rows' update time and update number,
        # from the venue's clock), and its latest change.
        self.stamps: dict = {}
        self.latest = 0

    def expected(self) -> dict:
        """The book a reader should hold: the venue's positions in unified quantities, a count of
        contracts times their size as decimals (3 contracts of 0.1 are 0.3, never the
        0.30000000000000004 of a product of floats)."""
        return {(self.names.get(base, base), leg): self.quantity(base, q) for (base, leg), q in self.account.items()}

    def quantity(self, base: str, count: float) -> float:
        return float(Decimal(str(count)) * Decimal(str(self.unit(base))))

    def unit(self, base: str) -> float:
        return self.units.get(base, 1.0)

    def unified(self, base: str) -> str:
        return self.names.get(base, base)

    def credential(self) -> dict:
        return {"exchange": str(self.kind).strip('"'), "api_key": KEY, "api_secret": SECRET, "environment": "mainnet"}

    def set(self, base: str, leg: str, qty: float, push: bool = True) -> None:
        """The venue's position changes (and, with `push`, the venue pushes its row)."""
        reached = self.change(base, leg, qty, push)
        if push:
            assert reached >= 1
            self.pushes += 1

    def change(self, base: str, leg: str, qty: float, push: bool = True) -> int:
        """The venue's position changes, stamped now, and the venue pushes its row to the streams
        there are (with `push`): how many it reached."""
        self.latest = venue_clock_ms()
        self.stamps[(base, leg)] = self.latest
        if qty == 0:
            self.account.pop((base, leg), None)
        else:
            self.account[(base, leg)] = qty
        self.serve_positions()
        return self.push(base, leg, qty) if push else 0

    def stamp(self, base: str, leg: str) -> int:
        return self.stamps.get((base, leg), self.latest)

    def as_read(self, body):
        """A REST reply served as a read makes it (the rows' stamps as the venue gives them)."""
        return body

    # per venue
    def start(self) -> None: ...
    def serve_positions(self) -> None: ...
    def push(self, base: str, leg: str, qty: float) -> int: ...  # (Bybit, OKX, Gate.io: stamped `at`, if given)
    def subscribed(self) -> bool: ...
    def reads(self) -> int: ...
    def list_new(self) -> None: ...
    def drop(self) -> bool: ...


class Bybit(Venue):
    kind, x, flood, new = Exchange.BybitLinear, "XRP", "SOL", "NEW"

    def start(self):
        self.env.bybit.httpd.symbols[:] = ["XRPUSDT", "SOLUSDT"]
        self.serve_positions()

    def _row(self, base, leg, qty, at=None):
        idx = {"long": 1, "short": 2}.get(leg, 0)
        side = ("Buy" if leg == "long" else "Sell") if idx else ("Buy" if qty > 0 else "Sell" if qty < 0 else "")
        stamp = self.stamp(base, leg) if at is None else at
        return {"symbol": base + "USDT", "size": str(abs(qty)), "side": side, "positionIdx": idx,
                "updatedTime": str(stamp), "seq": stamp}

    def serve_positions(self):
        self.env.bybit.set_positions([self._row(b, leg, q) for (b, leg), q in self.account.items()])

    def push(self, base, leg, qty, at=None):
        return self.env.bybit_ws.push(self.env.bybit_stream, "position",
                                      [bybit_row(base + "USDT", "linear", **{
                                          k: v for k, v in self._row(base, leg, qty, at).items() if k != "symbol"})])

    def hold_reads(self) -> threading.Event:
        """The venue's reads of the positions wait until the event is set (then answer the account as
        it stands)."""
        return self.env.bybit.hold("/v5/position/list")

    def subscribed(self):
        return self.env.bybit_ws.wait_subscribed("position")

    def reads(self):
        return sum(1 for r in self.env.bybit.requests if r["path"] == "/v5/position/list")

    def list_new(self):
        self.env.bybit.httpd.symbols.append("NEWUSDT")

    def drop(self):
        return self.env.bybit_stream.drop()

    def stream(self):
        return self.env.bybit_stream


class BybitOption(Bybit):
    """Bybit's options: a call and a put of one coin, which the venue's list, rows and pushes name
    by their texts."""
    kind, x, flood = Exchange.BybitOption, "BTC-30JUN25-100000-C", "BTC-30JUN25-90000-P"
    names = {"BTC-30JUN25-100000-C": "BTC", "BTC-30JUN25-90000-P": "BTC"}

    def start(self):
        # The options list: the recorded BTC call, and a put beside it, both delivered on 30 June 2025.
        template = recorded("bybit/option_instruments.json")["result"]["list"][0]
        self.options = [{**template, "symbol": s, "optionsType": "Call" if s.endswith("C") else "Put",
                         "deliveryTime": "1751270400000"} for s in (self.x, self.flood)]
        self.serve_positions()

    def _row(self, base, leg, qty, at=None):
        return {**super()._row(base, leg, qty, at), "symbol": base}

    def push(self, base, leg, qty, at=None):
        return self.env.bybit_ws.push(self.env.bybit_stream, "position", [bybit_row(base, "option", **{
            k: v for k, v in self._row(base, leg, qty, at).items() if k != "symbol"})])


class Okx(Venue):
    kind, x, flood, new = Exchange.OkxLinear, "ETH", "BTC", "LTC"
    units = {"ETH": 0.1, "LTC": 0.1, "BTC": 0.01}  # a contract's value (ctVal)

    def credential(self):
        return {**super().credential(), "api_passphrase": PASSPHRASE}

    def start(self):
        self.instruments = recorded("okx/instruments_swap.json")
        self.env.rest.serve("www.okx.com", "GET", "/api/v5/public/instruments", self.instruments)
        self.serve_positions()

    def _row(self, base, leg, qty, at=None):
        return {"instId": f"{base}-USDT-SWAP", "instType": "SWAP", "posSide": leg, "pos": str(qty),
                "availPos": str(abs(qty)), "uTime": str(self.stamp(base, leg) if at is None else at)}

    def serve_positions(self):
        template = recorded("okx/account_positions_linear_swap.json")
        rows = [{**template["data"][0], **self._row(b, leg, q)} for (b, leg), q in self.account.items()]
        self.env.rest.serve("www.okx.com", "GET", "/api/v5/account/positions", {**template, "data": rows})

    def push(self, base, leg, qty, at=None):
        return self.env.okx_ws.push(self.env.okx_stream, "positions", "SWAP",
                                    [okx_ws.position_row(f"{base}-USDT-SWAP", **self._row(base, leg, qty, at))])

    def hold_reads(self) -> threading.Event:
        return self.env.rest.hold("www.okx.com", "GET", "/api/v5/account/positions")

    def subscribed(self):
        return self.env.okx_ws.wait_subscribed(self.env.okx_stream, "positions:SWAP")

    def reads(self):
        return sum(1 for r in self.env.rest.requests if r[2] == "/api/v5/account/positions")

    def list_new(self):
        rows = self.instruments["data"]
        template = next(r for r in rows if r["instId"] == "ETH-USDT-SWAP")
        rows.append({**template, "instId": "LTC-USDT-SWAP", "uly": "LTC-USDT", "instFamily": "LTC-USDT",
                     "ctValCcy": "LTC"})
        self.env.rest.serve("www.okx.com", "GET", "/api/v5/public/instruments", self.instruments)

    def drop(self):
        return self.env.okx_stream.drop()

    def stream(self):
        return self.env.okx_stream


class Binance(Venue):
    """Every push is handed at once and has the account read (which completes its rows: the leverage,
    the liquidation price). USD-M; COIN-M below differs in its host, paths and contracts."""
    kind, x, flood, new = Exchange.BinanceLinear, "ETH", "BTC", "LTC"
    reads_pushes = True
    host, api, risk, suffix = "fapi.binance.com", "/fapi/v1", "/fapi/v2/positionRisk", "USDT"

    def exchange_info(self) -> dict:
        return recorded("binance/usdm/exchange_info.json")

    def contract(self, template: dict, base: str) -> dict:
        return {**template, "symbol": base + self.suffix, "pair": base + self.suffix, "baseAsset": base}

    def risk_row(self) -> dict:
        return recorded("binance/usdm/position_risk_hedge.json")[0]

    def start(self):
        self.info = self.exchange_info()
        self.env.rest.serve(self.host, "GET", self.api + "/exchangeInfo", self.info)
        self.env.rest.serve(self.host, "POST", self.api + "/listenKey", {"listenKey": self.env.binance_ws.issue_key()})
        self.serve_positions()

    def serve_positions(self):
        template = self.risk_row()
        rows = [{**template, "symbol": b + self.suffix, "positionAmt": str(q if leg != "short" else -q),
                 "positionSide": {"long": "LONG", "short": "SHORT"}.get(leg, "BOTH"), "updateTime": self.stamp(b, leg)}
                for (b, leg), q in self.account.items()]
        self.env.rest.serve(self.host, "GET", self.risk, rows)

    def push(self, base, leg, qty):
        side = {"long": "LONG", "short": "SHORT"}.get(leg, "BOTH")
        amount = str(qty if leg != "short" else -qty)
        return self.env.binance_ws.push(self.env.binance_stream, {
            "e": "ACCOUNT_UPDATE", "E": self.stamp(base, leg), "T": self.stamp(base, leg),
            "a": {"m": "ORDER", "B": [], "P": [{"s": base + self.suffix, "pa": amount, "ep": "0", "cr": "0",
                                             "up": "0", "mt": "cross", "iw": "0", "ps": side}]}})

    def subscribed(self):
        return self.env.binance_stream.wait_for(lambda s: len(self.env.binance_ws.accepted_keys) >= 1)

    def ticket(self) -> tuple:
        """The REST call a stream makes before each connection: the listen key's."""
        return self.host, "POST", self.api + "/listenKey"

    def reads(self):
        return sum(1 for r in self.env.rest.requests if r[2] == self.risk)

    def list_new(self):
        template = next(s for s in self.info["symbols"] if s["symbol"] == self.x + self.suffix)
        self.info["symbols"].append(self.contract(template, self.new))
        self.env.rest.serve(self.host, "GET", self.api + "/exchangeInfo", self.info)

    def drop(self):
        return self.env.binance_stream.drop()

    def stream(self):
        return self.env.binance_stream


class BinanceCoinM(Binance):
    """A perpetual per coin, its quantities in contracts."""
    kind = Exchange.BinanceInverse
    host, api, risk, suffix = "dapi.binance.com", "/dapi/v1", "/dapi/v1/positionRisk", "USD_PERP"

    def exchange_info(self):
        info = recorded("binance/coinm/exchangeInfo.json")
        info["symbols"] = [self.contract(info["symbols"][0], base) for base in (self.x, self.flood)]
        return info

    def contract(self, template, base):
        return {**template, "symbol": base + self.suffix, "pair": base + "USD", "baseAsset": base, "marginAsset": base,
                "contractType": "PERPETUAL"}

    def risk_row(self):
        return recorded("binance/coinm/positionRisk.json")[1]


class GateIo(Venue):
    kind, x, flood, new = Exchange.GateIoLinear, "XRP", "ADA", "LTC"
    units = {"XRP": 10, "ADA": 10, "LTC": 10}  # quanto multipliers

    def start(self):
        self.contracts = recorded("gateio/futures_usdt_contracts.trimmed.json")
        self.env.rest.serve("fx-api.gateio.ws", "GET", "/api/v4/futures/usdt/contracts", self.contracts)
        self.env.rest.serve("fx-api.gateio.ws", "GET", "/api/v4/futures/usdt/accounts",
                            {**recorded("gateio/futures_usdt_accounts.docexample.json"), "user": int(GATE_USER)})
        self.serve_positions()

    def _row(self, base, leg, qty):
        mode = {"long": "dual_long", "short": "dual_short"}.get(leg, "single")
        return {"contract": base + "_USDT", "mode": mode, "size": -qty if leg == "short" else qty}

    def serve_positions(self):
        template = recorded("gateio/futures_usdt_positions.docexample.json")[0]
        self.env.rest.serve("fx-api.gateio.ws", "GET", "/api/v4/futures/usdt/positions",
                            [{**template, **self._row(b, leg, q), "update_time": self.stamp(b, leg) // 1000,
                              "update_id": self.stamp(b, leg)} for (b, leg), q in self.account.items()])

    def push(self, base, leg, qty, at=None):
        row = self._row(base, leg, qty)
        stamp = self.stamp(base, leg) if at is None else at
        return self.env.gate_ws.push(self.env.gate_stream, "futures.positions",
                                     [gate_row(row["contract"], mode=row["mode"], size=row["size"], time=stamp // 1000,
                                               time_ms=stamp, update_id=stamp)])

    def hold_reads(self) -> threading.Event:
        return self.env.rest.hold("fx-api.gateio.ws", "GET", "/api/v4/futures/usdt/positions")

    def subscribed(self):
        return self.env.gate_ws.wait_subscribed(self.env.gate_stream, "futures.positions")

    def reads(self):
        return sum(1 for r in self.env.rest.requests if r[2] == "/api/v4/futures/usdt/positions")

    def list_new(self):
        template = next(c for c in self.contracts if c["name"] == "XRP_USDT")
        self.contracts.append({**template, "name": "LTC_USDT"})
        self.env.rest.serve("fx-api.gateio.ws", "GET", "/api/v4/futures/usdt/contracts", self.contracts)

    def drop(self):
        return self.env.gate_stream.drop()

    def stream(self):
        return self.env.gate_stream

    subscription = '"event":"subscribe"'  # a text only the stream's subscription frame holds

    def refuse(self, why):
        self.env.gate_ws.refuse_channel("futures.positions", why)


class Kucoin(Venue):
    kind, x, flood, new = Exchange.KucoinLinear, "ETH", "XBT", "LTC"
    units = {"ETH": 0.01, "LTC": 0.01, "XBT": 0.001}  # contract multipliers
    names = {"XBT": "BTC"}

    def credential(self):
        return {**super().credential(), "api_passphrase": PASSPHRASE}

    def start(self):
        self.contracts = recorded("kucoin/futures_contracts_active.trimmed.json")
        self.env.rest.serve("api-futures.kucoin.com", "GET", "/api/v1/contracts/active", self.contracts)
        self.env.rest.serve("api-futures.kucoin.com", "POST", "/api/v1/bullet-private", self.env.kucoin_ws.bullet())
        self.serve_positions()

    def _row(self, base, leg, qty):
        side = {"long": "LONG", "short": "SHORT"}.get(leg, "BOTH")
        return {"symbol": base + "USDTM", "positionSide": side, "currentQty": -qty if leg == "short" else qty}

    def serve_positions(self):
        # KuCoin's read stamps every row with the time of the read ("currentTimestamp").
        template = recorded("kucoin/futures_positions.docexample.json")
        rows = [{**template["data"][0], **self._row(b, leg, q), "currentTimestamp": self.latest}
                for (b, leg), q in self.account.items()]
        self.env.rest.serve("api-futures.kucoin.com", "GET", "/api/v1/positions", {**template, "data": rows})

    def as_read(self, body):
        # KuCoin stamps every row of a read with the read's own moment.
        return {**body, "data": [{**row, "currentTimestamp": venue_clock_ms()} for row in body["data"]]}

    def push(self, base, leg, qty):
        row = self._row(base, leg, qty)
        return self.env.kucoin_ws.push(self.env.kucoin_stream, "/contract/positionAll",
                                       kucoin_row(row.pop("symbol"), currentTimestamp=self.stamp(base, leg), **row))

    def subscribed(self):
        return self.env.kucoin_ws.wait_subscribed(self.env.kucoin_stream, "/contract/positionAll")

    def ticket(self) -> tuple:
        """The REST call a stream makes before each connection: the token's."""
        return "api-futures.kucoin.com", "POST", "/api/v1/bullet-private"

    def reads(self):
        return sum(1 for r in self.env.rest.requests if r[2] == "/api/v1/positions")

    def list_new(self):
        template = next(c for c in self.contracts["data"] if c["symbol"] == "ETHUSDTM")
        self.contracts["data"].append({**template, "symbol": "LTCUSDTM", "baseCurrency": "LTC"})
        self.env.rest.serve("api-futures.kucoin.com", "GET", "/api/v1/contracts/active", self.contracts)

    def drop(self):
        return self.env.kucoin_stream.drop()

    def stream(self):
        return self.env.kucoin_stream

    subscription = '"type":"subscribe"'

    def refuse(self, why):
        self.env.kucoin_ws.refuse_topic("/contract/positionAll", why)


@dataclass
class Env:
    folder: str
    rest: FakeVenues
    bybit: FakeBybit
    bybit_ws: BybitPrivate
    bybit_stream: FakeWsServer
    okx_ws: okx_ws.OkxPrivate
    okx_stream: FakeWsServer
    binance_ws: BinanceUserData
    binance_stream: FakeWsServer
    gate_ws: GateIoPrivate
    gate_stream: FakeWsServer
    kucoin_ws: KucoinPrivate
    kucoin_stream: FakeWsServer


@pytest.fixture
def env(tmp_path, monkeypatch):
    folder = str(tmp_path)
    rest = FakeVenues(folder).serve_in_thread()
    bybit = FakeBybit(os.path.join(folder, "bybit"), [], api_key=KEY, api_secret=SECRET).serve_in_thread()
    bybit_ws = BybitPrivate(api_key=KEY, api_secret=SECRET, expiry="either")
    okx = okx_ws.OkxPrivate(KEY, SECRET, PASSPHRASE)
    binance = BinanceUserData()
    gate = GateIoPrivate(KEY, SECRET, GATE_USER)
    kucoin = KucoinPrivate()
    streams = [FakeWsServer(tls_dir=os.path.join(folder, name), script=script).start()
               for name, script in (("bybit-ws", bybit_ws), ("okx-ws", okx), ("binance-ws", binance),
                                    ("gate-ws", gate), ("kucoin-ws", kucoin))]
    bundle = os.path.join(folder, "ca-bundle.pem")
    with open(bundle, "w") as out:
        for ca in [rest.ca, bybit.ca] + [s.ca for s in streams]:
            with open(ca) as f:
                out.write(f.read())
    endpoints = json.loads(rest.endpoints())
    endpoints.update({"api.bybit.com": bybit.url, "stream.bybit.com": streams[0].base_url,
                      "ws.okx.com": streams[1].base_url, "fstream.binance.com": streams[2].base_url,
                      "dstream.binance.com": streams[2].base_url,
                      "fx-ws.gateio.ws": streams[3].base_url, "ws-api-futures.kucoin.com": streams[4].base_url})
    monkeypatch.setenv("SSL_CERT_FILE", bundle)
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", json.dumps(endpoints))
    maranthex._set_position_pace(CAP, 0.01, 0.0, 0.0)
    try:
        yield Env(folder, rest, bybit, bybit_ws, streams[0], okx, streams[1], binance, streams[2], gate, streams[3],
                  kucoin, streams[4])
    finally:
        maranthex._set_position_pace(256, 1.0, 1.0, 5.0)
        for s in streams:
            s.close()
        bybit.close()
        rest.close()


def told(capture: Capture) -> list[str]:
    maranthex._flush_logs()
    return [m for m in capture.messages(level=logging.WARNING) if TOLD in m]


def received(capture: Capture) -> int:
    """How many position pushes the stream has taken (each is logged as it is read)."""
    maranthex._flush_logs()
    return sum(1 for m in capture.messages(level=logging.INFO) if "Received position response" in m)


def reconnected(capture: Capture) -> int:
    """How many times the streams' connections were made again (their logs captured)."""
    maranthex._flush_logs()
    return sum(1 for m in capture.messages() if "Connection re-established" in m)


def eventually(done, timeout: float = 20.0) -> bool:
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        if done():
            return True
        time.sleep(0.02)
    return done()


async def handed_one(env, venue, venue_name: str, x) -> Trader:
    """A Trader on `venue`, subscribed to its positions, once a batch has handed it `x` at 1."""
    path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
    trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
    await trader.subscribe_position_update()
    book: dict = {}
    while book.get(x) != venue.quantity(venue.x, 1):
        keep(book, await asyncio.wait_for(trader.listen_position_update(), 20))
    return trader


async def arrives(done, timeout: float = 20.0) -> bool:
    """`eventually` for a coroutine: the event loop runs meanwhile (a call's Future may start)."""
    until = time.monotonic() + timeout
    while not done() and time.monotonic() < until:
        await asyncio.sleep(0.01)
    return done()


VENUES = {"bybit": Bybit, "binance-usdm": Binance, "binance-coinm": BinanceCoinM, "okx": Okx, "gateio": GateIo,
          "kucoin": Kucoin}
CASES = [(venue, mode, fold) for venue in VENUES for mode in ("hedge", "one-way")
         for fold in ("pushes", "reconnection", "relist")]


def run_capturing(main, capture):
    """Runs `main()` with `capture` on the root logger, every forwarded record flushed to it."""
    maranthex._flush_logs()
    logging.getLogger().addHandler(capture)
    try:
        out = asyncio.run(main())
        maranthex._flush_logs()
        return out
    finally:
        logging.getLogger().removeHandler(capture)


@pytest.mark.parametrize("venue_name, mode, fold", CASES, ids=["-".join(c) for c in CASES])
def test_a_reader_behind_keeps_the_venues_positions_whatever_folds_its_batches(env, venue_name, mode, fold):
    venue = VENUES[venue_name](env)
    venue.start()
    hedge = mode == "hedge"
    x = venue.x
    if hedge:
        venue.set(x, "long", 3, push=False)
        venue.set(x, "short", 7, push=False)
    else:
        venue.set(x, "net", 3, push=False)
    capture = Capture()
    loggers = [logging.getLogger(name) for name in ("qz_exchanges", "qz_core", "maranthex")]
    levels = [logger.level for logger in loggers]
    for logger in loggers:
        logger.addHandler(capture)
        logger.setLevel(logging.INFO)
    book: dict = {}

    async def read_until(done, timeout: float = 30.0) -> None:
        until = time.monotonic() + timeout
        while not done() and time.monotonic() < until:
            try:
                keep(book, await asyncio.wait_for(trader.listen_position_update(), 0.5))
            except asyncio.TimeoutError:
                pass

    async def main():
        nonlocal trader
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        assert venue.subscribed()
        await read_until(lambda: book == venue.expected())
        assert book == venue.expected()  # the first read
        # Nobody reads: the flood's batches pass the bound (each push waits for its read where the
        # venue answers pushes by reads), and the reader is told when they start to fold.
        n = 0
        while n < 3 * CAP:
            reads = venue.reads()
            n += 1
            venue.set(venue.flood, "net", n)
            if venue.reads_pushes:
                assert eventually(lambda: venue.reads() > reads)
            else:
                await asyncio.sleep(0.02)
        told_when_folding = eventually(lambda: told(capture), 5)
        # X changes by a push (answered by a read where the venue's pushes are), then the whole
        # state is read.
        reads = venue.reads()
        if hedge:
            venue.set(x, "long", 0)
        else:
            venue.set(x, "net", -3)
        if venue.reads_pushes:
            assert eventually(lambda: venue.reads() > reads)
        assert eventually(lambda: received(capture) >= venue.pushes)  # the change has reached the stream
        reads = venue.reads()
        if fold == "reconnection":
            reconnections = reconnected(capture)
            assert venue.drop()
            # (Another read may come meanwhile: the one made once more after the subscription.)
            assert eventually(lambda: reconnected(capture) > reconnections)
            assert eventually(lambda: venue.reads() > reads)
        elif fold == "relist":
            # A push names a contract listed since: its row waits for the list, then the whole
            # state is read again.
            venue.list_new()
            venue.set(venue.new, "net", 1)
            assert eventually(lambda: venue.reads() > reads + (1 if venue.reads_pushes else 0))
        else:
            venue.set(venue.flood, "net", n + 1)
            if venue.reads_pushes:
                assert eventually(lambda: venue.reads() > reads)
        # The venue's last word: once the reader has it, its book is the venue's.
        venue.set(venue.flood, "net", 1000)
        marker = (venue.unified(venue.flood), "net")
        await read_until(lambda: book.get(marker) == venue.quantity(venue.flood, 1000))
        assert book == venue.expected()
        assert told_when_folding and len(told(capture)) == 1

    trader = None
    try:
        asyncio.run(main())
    finally:
        trader = None  # its streams end with it
        for logger, level in zip(loggers, levels):
            logger.removeHandler(capture)
            logger.setLevel(level)


def test_a_listen_key_the_binance_stream_refuses_fails_the_subscription_and_is_named_later(env):
    """The stand-in closes a stream whose key it never issued with 1008 "Invalid listen key": the
    subscription made on such a key raises StreamError naming the refusal (one connection, no
    warning besides); with keys that work it is made, and a refusal on a reconnection is an ERROR
    naming the code and the reason, the stream back once a key works."""
    venue = Binance(env)
    venue.start()
    venue.set("BTC", "net", 2, push=False)
    refusal = "the stream refused the listen key: 1008 Invalid listen key"
    unknown = {"listenKey": "k" * 64}
    env.rest.serve("fapi.binance.com", "POST", "/fapi/v1/listenKey", unknown)

    async def main():
        path = keys_file(env.folder, "binance.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        with core_records() as records, pytest.raises(errors.StreamError) as refused:
            await trader.subscribe_position_update()
        assert str(refused.value).startswith("Failed to subscribe to position update: ")
        assert refusal in str(refused.value)
        assert env.binance_ws.refused == 1
        assert [text for level, text in records if level >= logging.WARNING] == []

        env.rest.serve("fapi.binance.com", "POST", "/fapi/v1/listenKey", {"listenKey": env.binance_ws.issue_key()})
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        first = await asyncio.wait_for(trader.listen_position_update(), 20)
        assert [(p.symbol.base, p.quantity) for p in first] == [("BTC", 2.0)]
        # Refused keys on the reconnection, then one that works.
        env.rest.serve("fapi.binance.com", "POST", "/fapi/v1/listenKey", unknown)
        with core_records() as records:
            refused_before = env.binance_ws.refused
            assert venue.drop()
            assert eventually(lambda: env.binance_ws.refused >= refused_before + 2)
            env.rest.serve("fapi.binance.com", "POST", "/fapi/v1/listenKey",
                           {"listenKey": env.binance_ws.issue_key()})
            venue.set("BTC", "net", 3, push=False)
            # (The read made once more the REST's lag bound after the subscription may repeat 2.)
            again = await asyncio.wait_for(trader.listen_position_update(), 30)
            while [(p.symbol.base, p.quantity) for p in again] == [("BTC", 2.0)]:
                again = await asyncio.wait_for(trader.listen_position_update(), 30)
            maranthex._flush_logs()
        assert [(p.symbol.base, p.quantity) for p in again] == [("BTC", 3.0)]
        failed = [text for level, text in records if level == logging.ERROR and "Connection attempt" in text]
        assert failed and all(f'failed: Login("{refusal}")' in text for text in failed), failed

    asyncio.run(main())


def written_forms(value: str) -> set[str]:
    """A credential as a text may quote it: plainly, JSON-escaped, with the solidus escaped too."""
    escaped = json.dumps(value)[1:-1]
    return {value, escaped, escaped.replace("/", "\\/")}


@pytest.mark.parametrize("venue_name", ["bybit", "okx"])
def test_a_refused_login_quoting_its_frame_is_told_without_its_credentials(env, venue_name, monkeypatch):
    """A venue that refuses a login quoting the frame it got (the key, the signature and OKX's passphrase;
    OKX writing each "/" of its Base64 signature "\\/") fails the subscription with a StreamError that
    shows none of them ("***" in their place), and no record of the attempt shows them, DEBUG ones
    included. Bybit's order stream (a connection of its own) and its position stream alike."""
    venue = VENUES[venue_name](env)
    venue.start()
    for name in ("qz_core", "qz_exchanges", "maranthex", "bybit"):
        monkeypatch.setattr(logging.getLogger(name), "level", logging.DEBUG)
    fake = env.bybit_ws if venue_name == "bybit" else env.okx_ws
    if venue_name == "bybit":
        fake.refuse_logins(reason="refused: {frame}")
    else:
        fake.refuse_logins(True, "refused: {frame}")

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        subscriptions = [trader.subscribe_position_update]
        if venue_name == "bybit":
            subscriptions.append(trader.subscribe_order_update)
        failures = []
        for subscribe in subscriptions:
            with pytest.raises(errors.StreamError) as refused:
                await subscribe()
            failures.append(str(refused.value))
        return failures

    capture = Capture()  # every logger's records (Bybit's order stream logs under "bybit")
    failures = run_capturing(main, capture)
    frames = fake.login_frames
    assert len(frames) >= len(failures)
    if venue_name == "bybit":
        secrets = {KEY} | {frame["args"][2] for frame in frames}
    else:
        secrets = {KEY, PASSPHRASE} | {frame["args"][0]["sign"] for frame in frames}
    texts = failures + [text for _, _, text in capture.records]
    assert any("refused: " in text for _, level, text in capture.records if level == logging.DEBUG)
    for secret in secrets:
        assert [text for text in texts if any(form in text for form in written_forms(secret))] == [], secret
    for failure in failures:
        assert "refused: " in failure and "***" in failure, failure


@pytest.mark.parametrize("venue_name", ["kucoin", "binance-usdm"])
def test_a_refusal_quoting_the_streams_token_or_listen_key_is_told_without_it(env, venue_name, monkeypatch):
    """The credential a stream is opened with rides in its URL (KuCoin's token, Binance's listen key), not in a
    frame: a venue refusing the subscription quoting the token, or closing the stream quoting the listen key,
    fails the subscription with a StreamError that shows neither ("***" in its place), nor does any record."""
    venue = VENUES[venue_name](env)
    venue.start()
    for name in ("qz_core", "qz_exchanges", "maranthex"):
        monkeypatch.setattr(logging.getLogger(name), "level", logging.DEBUG)
    if venue_name == "kucoin":
        bullet = env.kucoin_ws.bullet()
        secret = bullet["data"]["token"]
        env.rest.serve("api-futures.kucoin.com", "POST", "/api/v1/bullet-private", bullet)
        env.kucoin_ws.refuse_topic("/contract/positionAll", f"token {secret} is not allowed here")
    else:
        secret = env.binance_ws.issue_key()
        env.rest.serve("fapi.binance.com", "POST", "/fapi/v1/listenKey", {"listenKey": secret})
        monkeypatch.setattr(env.binance_ws, "on_open",
                            lambda session: session.send(Frame.close(1008, f"Invalid listen key {secret}")))

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        with pytest.raises(errors.StreamError) as refused:
            await asyncio.wait_for(trader.subscribe_position_update(), 30)
        return str(refused.value)

    capture = Capture()
    failure = run_capturing(main, capture)
    assert "***" in failure, failure
    texts = [failure] + [text for _, _, text in capture.records]
    assert [text for text in texts if any(form in text for form in written_forms(secret))] == []


@pytest.mark.parametrize("venue_name", ["okx", "bybit", "kucoin"])
def test_a_pushed_row_quoting_the_key_is_told_without_it(env, venue_name, monkeypatch):
    """A push whose row names the account's key in its contract (a venue echoing the key): the row is left out,
    no contract being listed so, and neither the record of the push, the INFO of the row waiting for the
    instrument list, the WARN once the list is given up on for it nor the instrument list's other lines show
    the key ("***" in its place). OKX's and Bybit's streams carry the key in their login; KuCoin's does not
    (a token in its URL): the key is the account's all the same."""
    venue = VENUES[venue_name](env)
    venue.start()
    for name in ("qz_core", "qz_exchanges", "maranthex"):
        monkeypatch.setattr(logging.getLogger(name), "level", logging.DEBUG)
    capture = Capture()
    maranthex._flush_logs()
    logging.getLogger().addHandler(capture)

    def skipped():
        maranthex._flush_logs()
        return [m for m in capture.messages(level=logging.WARNING) if "The venue does not list" in m]

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        assert venue.subscribed()
        venue.set(KEY, "net", 1)
        assert eventually(lambda: skipped() != [])

    try:
        asyncio.run(main())
        maranthex._flush_logs()
    finally:
        logging.getLogger().removeHandler(capture)
    texts = [text for _, _, text in capture.records]
    assert [text for text in texts if KEY in text] == []
    assert all("***" in text for text in skipped())
    waiting = [m for m in capture.messages(level=logging.INFO) if "Waiting for the instrument list" in m]
    assert waiting != [] and all("***" in text for text in waiting)
    assert [m for m in capture.messages(level=logging.WARNING) if "Failed to convert" in m] == []
    assert [text for text in texts if "Received position response" in text and "***" in text] != []


@pytest.mark.parametrize("venue_name, refused", [(v, r) for v in ("gateio", "kucoin") for r in (False, True)],
                         ids=[f"{v}-{o}" for v in ("gateio", "kucoin") for o in ("confirmed", "refused")])
def test_a_subscription_whose_connection_closed_at_its_frame_is_answered_on_the_reconnection(env, venue_name, refused):
    """The stand-in closes the connection at the subscription frame (1001 going away) while the call
    waits for the answer: the stream connects again and sends the subscription there once, and
    the call returns when the venue confirms it, within its one time-out (10 s), the positions
    then flowing; a refusal on the new connection fails the call with StreamError in the venue's
    words."""
    venue = VENUES[venue_name](env)
    venue.start()
    venue.set(venue.x, "net", 3, push=False)
    stream = venue.stream()
    stream.close_at(venue.subscription, 1, 1001, "going away")
    why = "topic closed for maintenance"
    if refused:
        venue.refuse(why)

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        started = time.monotonic()
        if refused:
            with pytest.raises(errors.StreamError) as failed:
                await trader.subscribe_position_update()
            assert str(failed.value).startswith("Failed to subscribe to position update: ")
            assert why in str(failed.value)
            assert "Timeout" not in str(failed.value)
        else:
            await trader.subscribe_position_update()
            assert venue.subscribed()
        assert time.monotonic() - started < 10
        if not refused:
            book: dict = {}
            until = time.monotonic() + 20
            while book != venue.expected() and time.monotonic() < until:
                try:
                    keep(book, await asyncio.wait_for(trader.listen_position_update(), 0.5))
                except asyncio.TimeoutError:
                    pass
            assert book == venue.expected()
        assert stream.upgrades == 2
        subscriptions = [[t for t in stream.texts(n) if venue.subscription in t] for n in (1, 2)]
        assert [len(s) for s in subscriptions] == [1, 1], subscriptions

    asyncio.run(main())


# ---- A reader never steps back --------------------------------------------------------------

ROUNDS = int(os.environ.get("MARANTHEX_POSITION_ROUNDS", "2"))
STEP = 0.005  # the venue changes X every 5 ms
ORDER_CASES = [(venue, mode) for venue in VENUES for mode in ("first", "again")]


class Changes:
    """The venue sets X's one-way position to 1, 2, 3, ... every STEP on a thread of its own, pushing
    each change to the streams there are (a subscription may be on its way)."""

    def __init__(self, venue: Venue):
        self.venue = venue
        self.n = venue.account.get((venue.x, "net"), 0)
        self._stop = threading.Event()
        self._thread = None

    def start(self) -> None:
        self._stop.clear()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while not self._stop.is_set():
            self.n += 1
            self.venue.change(self.venue.x, "net", self.n)
            self._stop.wait(STEP)

    def stop(self) -> float:
        """Stops the changes: X's last quantity, unified."""
        self._stop.set()
        self._thread.join()
        return self.venue.quantity(self.venue.x, self.n)


class Seen:
    """What a reader of `listen_position_update` was told of X's one-way position, in order."""

    def __init__(self, venue: Venue):
        self.key = (venue.unified(venue.x), "net")
        self.values: list[float] = []
        self.leverages: list[float] = []  # (each value's)
        self.failure: BaseException | None = None

    async def read(self, trader) -> None:
        try:
            while True:
                for p in await trader.listen_position_update():
                    if book_key(p) == self.key:
                        closed = p.quantity == 0 or p.position_side == PositionSide.Closed
                        self.values.append(0.0 if closed else abs(p.quantity))
                        self.leverages.append(p.leverage)
        except asyncio.CancelledError:
            raise
        except Exception as e:  # noqa: BLE001 - reported by the test
            self.failure = e

    def backward(self) -> list[tuple[float, float]]:
        return [(a, b) for a, b in zip(self.values, self.values[1:]) if b < a]

    async def until(self, value: float, timeout: float = 20.0) -> bool:
        until = time.monotonic() + timeout
        while time.monotonic() < until and not (self.values and self.values[-1] == value) and not self.failure:
            await asyncio.sleep(0.01)
        return bool(self.values) and self.values[-1] == value


@pytest.mark.parametrize("venue_name, mode", ORDER_CASES, ids=["-".join(c) for c in ORDER_CASES])
def test_a_reader_is_never_handed_a_state_older_than_one_it_was_handed(env, venue_name, mode):
    """The venue changes a position every 5 ms while a subscription is made ("first": a Trader's first
    one; "again": one made again while a reader waits on the one that stands): the states the reader
    is handed never step back (pushes the venue sent before a read's state, received while the read was
    under way, are placed by the stamps the venue gives them), and the last one is the venue's. Each
    round subscribes anew (MARANTHEX_POSITION_ROUNDS rounds, 2 by default)."""
    venue = VENUES[venue_name](env)
    venue.start()
    venue.set(venue.x, "net", 1, push=False)
    path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])

    async def connected() -> Trader:
        return await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)

    async def round_of(trader, seen: Seen, changes: Changes) -> None:
        changes.start()
        await asyncio.sleep(10 * STEP)  # the venue pushes as the subscription is made
        await trader.subscribe_position_update()
        await asyncio.sleep(10 * STEP)
        last = changes.stop()
        assert await seen.until(last), (seen.values[-5:], last, seen.failure)

    async def main():
        changes = Changes(venue)
        rounds = []
        if mode == "again":
            trader = await connected()
            await trader.subscribe_position_update()
            seen = Seen(venue)
            reader = asyncio.ensure_future(seen.read(trader))
            for _ in range(ROUNDS):
                await round_of(trader, seen, changes)
            reader.cancel()
            rounds.append(seen)
        else:
            for _ in range(ROUNDS):
                trader = await connected()
                seen = Seen(venue)
                changes.start()
                await asyncio.sleep(10 * STEP)
                subscribing = asyncio.ensure_future(trader.subscribe_position_update())
                reader = asyncio.ensure_future(seen.read(trader))  # waits for the subscription
                await subscribing
                await asyncio.sleep(10 * STEP)
                last = changes.stop()
                assert await seen.until(last), (seen.values[-5:], last, seen.failure)
                reader.cancel()
                rounds.append(seen)
                del trader
        return rounds

    rounds = asyncio.run(main())
    assert [seen.backward() for seen in rounds] == [[]] * len(rounds)
    assert all(seen.failure is None for seen in rounds)


LATER_CASES = [(venue, case) for venue in ("bybit", "okx", "gateio")
               for case in ("one-way closed", "hedge leg closed", "stale read twice", "read behind an opening")] + [
    (venue, "read behind a push") for venue in VENUES]
LAG = 0.5  # how long the venue's REST lags its stream ("read behind a push")


@pytest.mark.parametrize("venue_name, case", LATER_CASES, ids=[f"{v}-{c.replace(' ', '-')}" for v, c in LATER_CASES])
def test_what_a_read_says_never_lets_a_state_older_than_one_handed_follow(env, venue_name, case):
    """X (a one-way position, or a hedge long leg beside its short leg) was handed at 3. "closed": while
    the read of a subscription made again (one-way) or of a reconnection (hedge) is held at the venue, X
    goes to 5 and closes; the read finds it closed, and the two pushes reach the stream after the read's
    answer: neither follows the close (nothing places them after the read, whose moment the venue does
    not tell: the account is read again, once both pushes are in), and X reopened later comes with the
    read made again for its push. "stale read twice": X went to 5 by a push while the venue's read still says 3 (stamped before):
    two reconnections never hand X at 3 again. "read behind a push": the venue pushes X at 4 while its
    REST still shows 3 (stamped before) for LAG s (a read is made meanwhile where the venue's pushes are
    answered by reads): the 4 is handed once the REST shows it, if not from the push itself, and never
    followed by 3. "read behind an opening": X, closed by a push, is opened at 4 by a push while the REST
    still lacks it; the read of a reconnection made meanwhile (its rows all stamped before the push)
    does not close X, and the reads made again until the REST shows X leave it at 4. The other
    position's pushes mark what was taken."""
    venue = VENUES[venue_name](env)
    venue.start()
    x, other = venue.x, venue.flood
    leg = "long" if case == "hedge leg closed" else "net"
    venue.set(other, "net", 1, push=False)
    if leg == "long":
        venue.set(x, "short", 7, push=False)
    venue.set(x, leg, 3, push=False)
    key, marker = (venue.unified(x), leg), (venue.unified(other), "net")
    seen = []  # X's states handed, in order: its quantity, 0 when closed
    holds = []
    capture = Capture()

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        book: dict = {}

        async def read_until(done) -> list:
            batches = []
            while not done(batches):
                batch = await asyncio.wait_for(trader.listen_position_update(), 20)
                seen.extend(0.0 if p.quantity == 0 or p.position_side == PositionSide.Closed else abs(p.quantity)
                            for p in batch if book_key(p) == key)
                keep(book, batch)
                batches.append(batch)
            return batches

        def names(base):
            return lambda batches: any(p.symbol.base == venue.unified(base) for b in batches for p in b)

        await trader.subscribe_position_update()
        await read_until(lambda _: book.get(key) == venue.quantity(x, 3))
        if case == "stale read twice":
            t3 = venue.stamp(x, leg)
            venue.set(x, leg, 5)
            await read_until(lambda _: book.get(key) == venue.quantity(x, 5))
            venue.account[(x, leg)], venue.stamps[(x, leg)] = 3, t3  # the venue's read lags behind
            venue.serve_positions()
            for n in range(2):
                reads = venue.reads()
                assert venue.drop()
                assert eventually(lambda: venue.reads() > reads)
                await read_until(names(other))  # the read's batch: the other position, open
            return
        if case == "read behind an opening":
            venue.stamps[(other, "net")] -= 5000  # the other position last changed long before
            venue.set(x, leg, 0)
            await read_until(lambda _: key not in book)
            serve = venue.serve_positions
            venue.serve_positions = lambda: None  # the REST lags: it still lacks X
            try:
                venue.set(x, leg, 4)
                await read_until(lambda _: book.get(key) == venue.quantity(x, 4))
                reads = venue.reads()
                assert venue.drop()
                assert eventually(lambda: venue.reads() > reads)  # the reconnection's read, without X
                await asyncio.sleep(LAG)
            finally:
                venue.serve_positions = serve
            reads = venue.reads()
            serve()
            assert eventually(lambda: venue.reads() > reads)  # a read made again, showing X
            venue.set(other, "net", 2)
            await read_until(lambda _: book.get(marker) == venue.quantity(other, 2))
            assert book == venue.expected()
            return
        if case == "read behind a push":
            serve, reads, pushes = venue.serve_positions, venue.reads(), received(capture)
            venue.serve_positions = lambda: None  # the REST lags: it still shows X at 3
            try:
                venue.set(x, leg, 4)
                assert eventually(lambda: received(capture) > pushes)
                if venue.reads_pushes:
                    assert eventually(lambda: venue.reads() > reads)  # a read answered the push with 3
                await asyncio.sleep(LAG)
            finally:
                venue.serve_positions = serve
            serve()
            await read_until(lambda _: book.get(key) == venue.quantity(x, 4))
            assert book == venue.expected()
            return
        holds.append(venue.hold_reads())
        reads = venue.reads()
        if leg == "net":
            await trader.subscribe_position_update()
        else:
            assert venue.drop()
        assert eventually(lambda: venue.reads() > reads)  # the read is under way, held
        venue.change(x, leg, 5, push=False)
        at_5 = venue.stamp(x, leg)
        venue.change(x, leg, 0, push=False)
        at_0 = venue.stamp(x, leg)
        holds[-1].set()
        await read_until(lambda _: key not in book)  # the read's state: X closed
        # The reads the two pushes ask for answer once both have reached the stream.
        holds.append(venue.hold_reads())
        pushes = received(capture)
        assert venue.push(x, leg, 5, at=at_5) == 1
        assert venue.push(x, leg, 0, at=at_0) == 1
        assert eventually(lambda: received(capture) >= pushes + 2)
        holds[-1].set()
        venue.set(other, "net", 2)
        await read_until(lambda _: book.get(marker) == venue.quantity(other, 2))
        venue.set(x, leg, 2)  # reopened (the venue's read shows it)
        await read_until(lambda _: book.get(key) == venue.quantity(x, 2))
        assert book == venue.expected()

    logger = logging.getLogger("qz_exchanges")
    level = logger.level
    logger.addHandler(capture)
    logger.setLevel(logging.INFO)
    try:
        asyncio.run(main())
    finally:
        for held in holds:
            held.set()
        logger.removeHandler(capture)
        logger.setLevel(level)
    three, five, two = (venue.quantity(x, q) for q in (3, 5, 2))
    if case == "read behind an opening":  # never closed again once opened at 4
        four = venue.quantity(x, 4)
        assert seen[:3] == [three, 0.0, four] and set(seen[3:]) <= {four}, seen
        return
    if case == "read behind a push":  # 3 (handed again by a read behind the push) until 4
        assert seen[0] == three and set(seen) == {three, venue.quantity(x, 4)} and seen == sorted(seen), seen
        return
    assert seen == ([three, five] if case == "stale read twice" else [three, 0.0, two]), seen


@pytest.mark.parametrize("venue_name", list(VENUES))
def test_batches_unread_when_a_subscription_is_made_again_come_before_the_new_ones(env, venue_name):
    """Five changes pushed and not yet read when the subscription is made again are not dropped: the
    reader gets them, in order, before what the new subscription brings (the account's state, which
    may repeat the last of them). Where the venue's pushes are answered by reads of the account, the
    batches unread are those reads'."""
    venue = VENUES[venue_name](env)
    venue.start()
    venue.set(venue.x, "net", 1, push=False)
    x = (venue.unified(venue.x), "net")
    capture = Capture()

    async def main():
        trader = await handed_one(env, venue, venue_name, x)
        assert venue.subscribed()
        for n in range(2, 7):  # nobody reads
            reads = venue.reads()
            venue.set(venue.x, "net", n)
            if venue.reads_pushes:
                assert eventually(lambda: venue.reads() > reads)
        assert eventually(lambda: received(capture) >= venue.pushes)  # the stream has taken them
        await trader.subscribe_position_update()
        values = []
        while not values or values[-1] != venue.quantity(venue.x, 6):
            for p in await asyncio.wait_for(trader.listen_position_update(), 20):
                if book_key(p) == x:
                    values.append(abs(p.quantity))
        return values

    logger = logging.getLogger("qz_exchanges")
    level = logger.level
    logger.addHandler(capture)
    logger.setLevel(logging.INFO)
    try:
        values = asyncio.run(main())
    finally:
        logger.removeHandler(capture)
        logger.setLevel(level)
    pushed = [venue.quantity(venue.x, n) for n in range(2, 7)]
    assert values == sorted(values), values
    if not venue.reads_pushes:
        assert values[:5] == pushed, values
    assert set(values) <= set(pushed), values


@pytest.mark.parametrize("venue_name", list(VENUES))
def test_a_trader_dropped_while_a_listen_waits_ends_the_listen_and_closes_its_stream(env, venue_name):
    """A Trader dropped while a `listen_position_update()` waits for the account's next change: the
    listen ends at once ("Failed to receive position update"), as an order listen does, and the
    position stream's connection is closed: the venue's next push reaches nobody."""
    venue = VENUES[venue_name](env)
    venue.start()
    venue.set(venue.x, "net", 1, push=False)
    x = (venue.unified(venue.x), "net")

    async def main():
        trader = await handed_one(env, venue, venue_name, x)
        waiting = asyncio.ensure_future(trader.listen_position_update())
        await asyncio.sleep(0.05)  # the listen is under way (it ends the same way if it had not started)
        assert not waiting.done()
        del trader
        gc.collect()
        with pytest.raises(Exception) as ended:
            await asyncio.wait_for(waiting, 10)
        return str(ended.value)

    assert "Failed to receive position update" in asyncio.run(main())
    stream = venue.stream()
    assert eventually(lambda: stream.open_connections == 0)
    assert venue.change(venue.x, "net", 2) == 0


@pytest.mark.parametrize("venue_name", ["binance-usdm", "binance-coinm", "kucoin"])
def test_a_trader_dropped_while_a_subscription_made_again_waits_for_its_ticket_ends_at_once(env, venue_name):
    """A subscription made again on a venue whose stream needs a ticket from a REST call first (Binance's
    listen key, KuCoin's token), that call held at the venue; the Trader dropped with a listen waiting:
    the listen ends at once and the standing stream's connection closes, neither waiting for the held
    call (nor for its time-out, 10 s), the subscription's work and its call cancelled with the Trader."""
    venue = VENUES[venue_name](env)
    venue.start()
    venue.set(venue.x, "net", 1, push=False)
    x = (venue.unified(venue.x), "net")
    stream = venue.stream()
    ticket = venue.ticket()
    held = None

    async def main():
        nonlocal held
        trader = await handed_one(env, venue, venue_name, x)
        held = env.rest.hold(*ticket)
        asked = len([r for r in env.rest.requests if r[:3] == ticket])
        again = asyncio.ensure_future(trader.subscribe_position_update())
        assert await arrives(lambda: len([r for r in env.rest.requests if r[:3] == ticket]) > asked)
        waiting = asyncio.ensure_future(trader.listen_position_update())
        await asyncio.sleep(0.05)  # the listen is under way (it ends the same way if it had not started)
        assert not waiting.done() and not again.done()
        del trader
        gc.collect()
        with pytest.raises(Exception) as ended:
            await asyncio.wait_for(waiting, 5)
        closed = eventually(lambda: stream.open_connections == 0, 5)
        return str(ended.value), closed, again.cancelled()

    try:
        ended, closed, cancelled = asyncio.run(main())
    finally:
        if held is not None:
            held.set()
    assert "Failed to receive position update" in ended
    assert closed and cancelled


def test_a_bybit_option_is_named_alike_by_its_reads_and_its_pushes(env, monkeypatch):
    """Bybit names an option's position by its coin and the option's parameters (BTC/30JUN25-100000-C), as the
    option's order book and pushes do: `get_open_positions`, the stream's reads (once subscribed, after a
    reconnection) and its pushes name each option alike, two options of one coin are two positions, and the
    read after a reconnection closes none of them."""
    venue = BybitOption(env)
    venue.start()
    answer = fake_bybit._Handler.do_GET

    def do_get(handler):  # the venue's options list
        if handler.path.startswith("/v5/market/instruments-info") and "category=option" in handler.path:
            return handler._reply(200, {"retCode": 0, "retMsg": "OK", "retExtInfo": {}, "time": 1700000000000,
                                        "result": {"category": "option", "nextPageCursor": "", "list": venue.options}})
        return answer(handler)
    monkeypatch.setattr(fake_bybit._Handler, "do_GET", do_get)
    venue.set(venue.x, "net", 3, push=False)
    venue.set(venue.flood, "net", 2, push=False)
    call, put = ("BTC", "30JUN25-100000-C"), ("BTC", "30JUN25-90000-P")

    def rows(batch):
        return sorted((p.symbol.base, p.symbol.quote, abs(p.quantity)) for p in batch)

    async def main():
        path = keys_file(env.folder, "bybit_option.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        said = {"listed": rows(await trader.get_open_positions(venue.kind))}
        await trader.subscribe_position_update()
        said["read"] = rows(await asyncio.wait_for(trader.listen_position_update(), 20))
        venue.set(venue.x, "net", 4)
        said["push"] = rows(await asyncio.wait_for(trader.listen_position_update(), 20))
        venue.set(venue.x, "net", 5, push=False)
        assert venue.drop()
        said["read after the reconnection"] = rows(await asyncio.wait_for(trader.listen_position_update(), 20))
        return said

    assert asyncio.run(main()) == {"listed": [(*call, 3.0), (*put, 2.0)], "read": [(*call, 3.0), (*put, 2.0)],
                                   "push": [(*call, 4.0)], "read after the reconnection": [(*call, 5.0), (*put, 2.0)]}


class LaggingRest:
    """The venue's REST answers its positions as the account stood `lag` s before: what the venue's
    `serve_positions` would serve is recorded at each change and served `lag` s later (KuCoin's rows
    stamped with the moment of the read, as KuCoin stamps them)."""

    def __init__(self, venue: Venue, lag: float):
        self.venue, self.lag = venue, lag
        self.lock = threading.Lock()
        self.history: list = []  # (time.monotonic(), served), oldest first
        self.route = None
        self.serve = venue.serve_positions
        venue.serve_positions = self.record
        self.record()

    def record(self) -> None:
        served = {}
        rest, bybit = self.venue.env.rest, self.venue.env.bybit
        rest.serve = lambda host, method, path, body, **_: served.update(route=(host, method, path), body=body)
        bybit.set_positions = lambda rows: served.update(rows=rows)
        try:
            self.serve()
        finally:
            del rest.serve, bybit.set_positions  # the instances' own methods again
        with self.lock:
            self.history.append((time.monotonic(), served))
        if self.route is None:
            self.route = served.get("route", "bybit")
            if self.route == "bybit":
                bybit.set_positions(lambda: self.now()["rows"])
            else:
                rest.serve(*self.route, lambda *_: json.dumps(self.venue.as_read(self.now()["body"])).encode())

    def now(self) -> dict:
        """What was served `lag` s ago (the first state served, before that)."""
        until = time.monotonic() - self.lag
        with self.lock:
            return next((s for t, s in reversed(self.history) if t <= until), self.history[0][1])


def in_order(handed: list, states: list) -> bool:
    """Whether the states handed follow the venue's states in their order (each handed as often as
    it comes, none older after a newer one)."""
    i = 0
    for h in handed:
        while i < len(states) and states[i] != h:
            i += 1
        if i == len(states):
            return False
    return True


LAGS = (0.5, 2.0)
LAGGING_CASES = (
    [(v, "closed while away", 0.0, again) for v in ("bybit", "okx", "gateio") for again in (None, 1.0, 3.0)]
    + [(v, "pushed, made again", lag, None) for v in ("binance-usdm", "binance-coinm", "kucoin") for lag in LAGS]
    + [(v, "closed and reopened, made again", lag, None) for v in ("kucoin", "bybit") for lag in LAGS]
    + [(v, "reopened while away", lag, None) for v in ("bybit", "okx", "gateio") for lag in LAGS]
    + [(v, "reopened later, made again", lag, None) for v in ("bybit", "okx", "gateio", "binance-usdm")
       for lag in LAGS + (1.0,)]
    + [(v, "changing past the bound", 3.0, None) for v in ("binance-usdm", "kucoin", "bybit", "okx", "gateio")]
    + [("kucoin", "pushed, made again", lag, None) for lag in (3.0, 5.0, 10.0)]
    + [("kucoin", "reopened, made again, the REST behind", lag, None) for lag in (3.0, 5.0)])


@pytest.mark.parametrize("venue_name, case, lag, again", LAGGING_CASES,
                         ids=[f"{v}-{c.replace(' ', '-').replace(',', '')}-{lag}s" + (f"-again-{a}s" if a else "")
                              for v, c, lag, a in LAGGING_CASES])
def test_a_rest_lagging_within_its_bound_leaves_the_reader_on_the_venues_state(env, venue_name, case, lag, again):
    """The venue's REST answers as the account stood `lag` s before (the bound is 2 s); X is a one-way
    position handed at 1, Y another open since long before; reads are spaced as a second's are.
    "closed while away": X changes by a push, the stream drops, 0.2 s later X closes at the venue
    without a push reaching a stream: X is handed closed within seconds, with the subscription made
    again every `again` s meanwhile (Y's older stamps say nothing of X). "pushed, made again": the
    venue pushes X at 2 and the subscription is made again 0.1 s later (the push still waiting for its
    read where pushes are answered by reads). "closed and reopened, made again": X closed and reopened
    at 2 by pushes 50 ms apart, the subscription made again. "reopened while away": X closed by a
    push, the stream drops 0.1 s later and X reopens at 2 while it is away. "reopened later, made
    again": X, the account's only position, closed by a push, reopened at 2 by a push 2.5 s later, the
    subscription made again 0.2 s after. "changing past the bound": the REST 3 s behind, X changes every 5 ms for 11 s.
    KuCoin's "pushed, made again" also with the REST 3, 5 and 10 s behind: its reads' rows tell only
    the read's moment, and one showing X as before the push within the bound keeps later ones that
    still do from being taken past it. "reopened, made again, the REST behind" (KuCoin, the REST 3
    and 5 s behind): X closed by a push, reopened at 2 by a push once the REST shows it closed, the
    subscription made again 0.2 s later: the reads lacking X within the bound keep those past it
    from closing it again. Each ends on
    the venue's state, never handing an older state after a newer one."""
    venue = VENUES[venue_name](env)
    venue.start()
    maranthex._set_position_pace(CAP, 0.2, 0.0, 0.0)
    x, y = venue.x, venue.flood
    if case != "reopened later, made again":  # (there X is the account's only position)
        venue.set(y, "net", 1, push=False)
        venue.stamps[(y, "net")] -= 60_000  # Y last changed a minute ago
    venue.set(x, "net", 1, push=False)
    rest = LaggingRest(venue, lag)
    states = [1]  # X's states at the venue, in order (0: closed)

    def to(q, push=True):
        venue.set(x, "net", q, push=push) if push else venue.change(x, "net", q, push=False)
        states.append(q)

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        seen = Seen(venue)
        reader = asyncio.ensure_future(seen.read(trader))
        assert await seen.until(venue.quantity(x, 1))
        await asyncio.sleep(lag + 0.5)  # the REST has the first state
        watchdog = None
        try:
            if case == "closed while away":
                to(2)
                assert await seen.until(venue.quantity(x, 2))
                if again:
                    async def subscribing():
                        while True:
                            await asyncio.sleep(again)
                            await trader.subscribe_position_update()
                    watchdog = asyncio.ensure_future(subscribing())
                assert venue.drop()
                await asyncio.sleep(0.2)
                to(0, push=False)
                closed_at = time.monotonic()
                # (Long before the ten seconds a per-stream patience held it, or for good with a
                # subscription made again.)
                assert await seen.until(0.0, timeout=8.0), (seen.values, states)
                told = time.monotonic() - closed_at
                assert told < 8.0, told
                return seen, trader
            if case == "pushed, made again":
                to(2)
                await asyncio.sleep(0.1)
                await trader.subscribe_position_update()
            elif case == "closed and reopened, made again":
                to(0)
                await asyncio.sleep(0.05)
                to(2)
                await trader.subscribe_position_update()
            elif case == "reopened while away":
                to(0)
                await asyncio.sleep(0.1)
                assert venue.drop()
                to(2, push=False)
            elif case == "reopened, made again, the REST behind":
                to(0)
                await asyncio.sleep(lag + 1.5)  # the REST shows X closed
                to(2)
                await asyncio.sleep(0.2)
                await trader.subscribe_position_update()
            elif case == "reopened later, made again":
                to(0)
                await asyncio.sleep(2.5)
                to(2)
                await asyncio.sleep(0.2)
                await trader.subscribe_position_update()
            elif case == "changing past the bound":
                until = time.monotonic() + 11.0  # (longer than any patience counted from a first read behind)
                n = 1
                while time.monotonic() < until:
                    n += 1
                    to(n)
                    await asyncio.sleep(STEP)
            last = states[-1]
            assert await seen.until(venue.quantity(x, last), timeout=lag + 10.0), (seen.values[-5:], last)
            await asyncio.sleep(lag + 2.5)  # nothing older follows
            return seen, trader
        finally:
            if watchdog:
                watchdog.cancel()
            reader.cancel()

    capture = Capture()
    logger = logging.getLogger("qz_exchanges")
    level = logger.level
    logger.addHandler(capture)
    logger.setLevel(logging.INFO)
    try:
        seen, _ = asyncio.run(main())
    finally:
        logger.removeHandler(capture)
        logger.setLevel(level)
    assert seen.failure is None, seen.failure
    expected = [venue.quantity(x, q) for q in states]
    assert in_order(seen.values, expected), (seen.values, expected)
    assert seen.values[-1] == expected[-1], (seen.values[-5:], expected[-1])
    maranthex._flush_logs()
    warnings = [m for m in capture.messages(level=logging.WARNING) if "still lack" in m or "still older" in m
                or "still show" in m]
    assert len(warnings) <= 1, warnings  # one at most, naming the position
    assert all(venue.unified(x) in w for w in warnings), warnings


PAST_BOUND = [(v, again) for v in ("binance-usdm", "binance-coinm") for again in (None, 3.0)]


@pytest.mark.parametrize("venue_name, again", PAST_BOUND,
                         ids=[f"{v}" + (f"-again-{a}s" if a else "") for v, a in PAST_BOUND])
def test_a_rest_lagging_past_its_bound_is_read_on_the_back_off_until_it_shows_the_push(env, venue_name, again):
    """The venue's REST stops catching up with its stream (it answers X at 1 after the push said 2):
    past the lag bound the account is read on the back-off's waits (doubling from a second), not at
    every read interval (0.2 s here), with one WARNING naming X, also with the subscription made
    again every `again` s (each new subscription reads once, and keeps the WARNING given and the
    back-off reached); once the REST catches up, a read on the back-off hands X at 2."""
    venue = VENUES[venue_name](env)
    venue.start()
    maranthex._set_position_pace(CAP, 0.2, 0.0, 0.0)
    x = venue.x
    venue.set(x, "net", 1, push=False)
    rest = LaggingRest(venue, 0.0)

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        seen = Seen(venue)
        reader = asyncio.ensure_future(seen.read(trader))
        try:
            assert await seen.until(venue.quantity(x, 1))
            await asyncio.sleep(2.5)  # (the read once more after the subscription is made)
            rest.lag = 1e9  # the REST lags from now on
            venue.set(x, "net", 2)
            await asyncio.sleep(5.0)  # past the bound, the back-off's waits reach 2 s and more
            before, subscribed = venue.reads(), 0
            until = time.monotonic() + 10.0
            while time.monotonic() < until:
                await asyncio.sleep(min(again or 10.0, max(0.0, until - time.monotonic())))
                if again and time.monotonic() < until:
                    await trader.subscribe_position_update()
                    subscribed += 1
            late = venue.reads() - before - subscribed
            rest.lag = 0.0  # the REST catches up
            assert await seen.until(venue.quantity(x, 2), timeout=90.0), seen.values
            return late, subscribed, seen.values
        finally:
            reader.cancel()

    capture = Capture()
    logger = logging.getLogger("qz_exchanges")
    level = logger.level
    logger.addHandler(capture)
    logger.setLevel(logging.INFO)
    try:
        late, subscribed, values = asyncio.run(main())
    finally:
        logger.removeHandler(capture)
        logger.setLevel(level)
    # At every interval it would be about 50; on the back-off 2 at most (waits of 4 and 8 s).
    assert late <= 3 + (subscribed if again else 0), late  # (each subscription reads once more, the bound after)
    assert not any(b < a for a, b in zip(values, values[1:])), values
    maranthex._flush_logs()
    warnings = [m for m in capture.messages(level=logging.WARNING) if "older than the state the stream handed" in m]
    assert len(warnings) == 1 and venue.unified(x) in warnings[0], warnings


HELD_READ = ["bybit", "okx", "gateio"]


@pytest.mark.parametrize("venue_name", HELD_READ)
def test_pushes_reach_the_reader_while_the_reconnections_read_is_held_at_the_venue(env, venue_name):
    """X handed at 1; the venue holds its position reads, the stream drops and reconnects (its read
    of the account held): the pushes of X at 2, 3 and 4 reach the reader while that read is still
    held (no other read made), and once it is answered nothing older follows."""
    venue = VENUES[venue_name](env)
    venue.start()
    x = venue.x
    venue.set(x, "net", 1, push=False)

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        seen = Seen(venue)
        reader = asyncio.ensure_future(seen.read(trader))
        try:
            assert await seen.until(venue.quantity(x, 1))
            held = venue.hold_reads()
            reads = venue.reads()
            assert venue.drop()
            assert await arrives(lambda: venue.reads() > reads)  # the reconnection's read, held
            for q in (2, 3, 4):
                assert await arrives(lambda: venue.change(x, "net", q) >= 1)  # (pushed once subscribed again)
            # (Well before the read's own time-out, 10 s, would let the pushes through after it.)
            handed = await seen.until(venue.quantity(x, 4), timeout=8.0)
            made = venue.reads() - reads
            held.set()
            assert handed, seen.values
            assert made == 1, made  # the one read, still held when the pushes came
            await asyncio.sleep(0.5)  # the read's answer, and any read after it
            return seen
        finally:
            reader.cancel()

    seen = asyncio.run(main())
    assert seen.failure is None, seen.failure
    assert seen.backward() == [], seen.values
    assert seen.values[-1] == venue.quantity(x, 4), seen.values


def test_a_reader_cutting_its_waits_every_50ms_is_handed_every_pushed_quantity(env):
    """Gate.io, the reader cutting each wait at 50 ms (`asyncio.wait_for(..., 0.05)`), X pushed every
    50 ms at 2, 3, ... 61 while the account is read again behind its pushes: each quantity reaches
    the reader."""
    venue = GateIo(env)
    venue.start()
    maranthex._set_position_pace(CAP, 1.0, 0.0, 0.0)  # reads a second apart, as by default
    x = venue.x
    venue.set(x, "net", 1, push=False)
    LaggingRest(venue, 0.3)
    key = (venue.unified(x), "net")

    async def main():
        path = keys_file(env.folder, "gateio.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        values: list[float] = []

        async def reading():
            while True:
                try:
                    batch = await asyncio.wait_for(trader.listen_position_update(), 0.05)
                except asyncio.TimeoutError:
                    continue
                values.extend(abs(p.quantity) for p in batch if book_key(p) == key)

        reader = asyncio.ensure_future(reading())
        try:
            assert await arrives(lambda: values and values[-1] == venue.quantity(x, 1))
            for q in range(2, 62):
                venue.set(x, "net", q)
                await asyncio.sleep(0.05)
            assert await arrives(lambda: values[-1] == venue.quantity(x, 61)), values[-5:]
            return values
        finally:
            reader.cancel()

    values = asyncio.run(main())
    missing = [q for q in range(1, 62) if venue.quantity(x, q) not in values]
    assert missing == [], missing


PAST_BOUND_AWAY = [(v, case) for v in ("bybit", "okx", "gateio") for case in ("closed while away", "reopened while away")]


@pytest.mark.parametrize("venue_name, case", PAST_BOUND_AWAY,
                         ids=[f"{v}-{c.replace(' ', '-')}" for v, c in PAST_BOUND_AWAY])
def test_a_rest_lagging_past_its_bound_still_ends_on_what_changed_while_away(env, venue_name, case):
    """The venue's REST 3 s behind its stream (past the 2 s bound). "closed while away": X pushed at 2,
    the stream drops and X closes 0.2 s later without a push. "reopened while away": X closed by a
    push, the stream drops 0.1 s later and X reopens at 2 without a push. The account is read again
    on the back-off past the bound until a read shows what the stream handed, and once more after
    that: the reader ends on the venue's state (never an older state after a newer one), with one
    WARNING naming X."""
    lag = 3.0
    venue = VENUES[venue_name](env)
    venue.start()
    maranthex._set_position_pace(CAP, 0.2, 0.0, 0.0)
    x, y = venue.x, venue.flood
    venue.set(y, "net", 1, push=False)
    venue.stamps[(y, "net")] -= 60_000  # Y last changed a minute ago
    venue.set(x, "net", 1, push=False)
    LaggingRest(venue, lag)
    states = [1]

    def to(q, push=True):
        venue.set(x, "net", q, push=push) if push else venue.change(x, "net", q, push=False)
        states.append(q)

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        seen = Seen(venue)
        reader = asyncio.ensure_future(seen.read(trader))
        try:
            assert await seen.until(venue.quantity(x, 1))
            await asyncio.sleep(lag + 0.5)  # the REST has the first state
            if case == "closed while away":
                to(2)
                assert await seen.until(venue.quantity(x, 2))
                assert venue.drop()
                await asyncio.sleep(0.2)
                to(0, push=False)
            else:
                to(0)
                assert await seen.until(0.0)
                await asyncio.sleep(0.1)
                assert venue.drop()
                to(2, push=False)
            last = venue.quantity(x, states[-1]) if states[-1] else 0.0
            # (Held for good before: past the bound the handed state stood.)
            assert await seen.until(last, timeout=lag + 15.0), (seen.values[-5:], last)
            await asyncio.sleep(1.0)  # nothing older follows
            return seen
        finally:
            reader.cancel()

    capture = Capture()
    logger = logging.getLogger("qz_exchanges")
    level = logger.level
    logger.addHandler(capture)
    logger.setLevel(logging.INFO)
    try:
        seen = asyncio.run(main())
    finally:
        logger.removeHandler(capture)
        logger.setLevel(level)
    assert seen.failure is None, seen.failure
    expected = [venue.quantity(x, q) if q else 0.0 for q in states]
    assert in_order(seen.values, expected), (seen.values, expected)
    maranthex._flush_logs()
    warnings = [m for m in capture.messages(level=logging.WARNING) if "still show" in m or "still lack" in m]
    assert len(warnings) <= 1 and all(venue.unified(x) in w for w in warnings), warnings


def test_kucoin_hands_its_pushes_while_its_reads_fail_and_the_subscription_is_made_again(env):
    """KuCoin, X handed at 1; then every read of the positions fails and the subscription is made
    again every second: X pushed at 2, 3 and 4 still reaches the reader."""
    venue = Kucoin(env)
    venue.start()
    maranthex._set_position_pace(CAP, 1.0, 0.0, 0.0)  # reads a second apart, as by default
    x = venue.x
    venue.set(x, "net", 1, push=False)

    async def main():
        path = keys_file(env.folder, "kucoin.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        seen = Seen(venue)
        reader = asyncio.ensure_future(seen.read(trader))

        async def subscribing():
            while True:
                await asyncio.sleep(1.0)
                await trader.subscribe_position_update()

        again = None
        try:
            assert await seen.until(venue.quantity(x, 1))
            env.rest.serve("api-futures.kucoin.com", "GET", "/api/v1/positions",
                           {"code": "500000", "msg": "Internal error"}, status=500)
            venue.serve_positions = lambda: None  # (the reads go on failing)
            again = asyncio.ensure_future(subscribing())
            for q in (2, 3, 4):
                await asyncio.sleep(1.0)
                assert await arrives(lambda: venue.change(x, "net", q) >= 1)
                assert await seen.until(venue.quantity(x, q), timeout=5.0), (seen.values, q)
            return seen
        finally:
            if again:
                again.cancel()
            reader.cancel()

    seen = asyncio.run(main())
    assert seen.failure is None, seen.failure
    assert seen.backward() == [], seen.values


LATENESS_CASES = [(v, lag) for v in ("bybit", "okx", "gateio", "binance-usdm", "binance-coinm") for lag in (0.1, 0.5)]


@pytest.mark.parametrize("venue_name, lag", LATENESS_CASES, ids=[f"{v}-{lag}" for v, lag in LATENESS_CASES])
def test_pushes_are_handed_at_once_while_a_rest_behind_them_is_read_again(env, venue_name, lag):
    """Reads spaced a second apart, as by default, the REST `lag` s behind its stream, X pushed every
    100 ms for 4 s (each read then older than what the pushes handed, so read again at every
    interval): each pushed quantity reaches the reader before the next is pushed, never waiting
    for the spacing of the reads (which held each push up to a second), and nothing older follows."""
    venue = VENUES[venue_name](env)
    venue.start()
    maranthex._set_position_pace(CAP, 1.0, 0.0, 0.0)
    x = venue.x
    venue.set(x, "net", 1, push=False)
    LaggingRest(venue, lag)

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        seen = Seen(venue)
        reader = asyncio.ensure_future(seen.read(trader))
        late: list[float] = []
        try:
            assert await seen.until(venue.quantity(x, 1))
            reads = venue.reads()
            for q in range(2, 42):
                venue.set(x, "net", q)
                pushed = time.monotonic()
                # (Handed within the 100 ms before the next push, with the reads' second of spacing
                # far out of reach on a busy core.)
                handed = await seen.until(venue.quantity(x, q), timeout=0.5)
                late.append(time.monotonic() - pushed)
                assert handed, (q, seen.values[-3:], late)
                await asyncio.sleep(max(0.0, 0.1 - late[-1]))
            assert venue.reads() - reads >= 2  # (read again while the pushes came)
            await asyncio.sleep(lag + 1.5)  # the reads' answers, and any read after them
            return seen, late
        finally:
            reader.cancel()

    seen, late = asyncio.run(main())
    assert seen.failure is None, seen.failure
    assert seen.backward() == [], seen.values
    assert seen.values[-1] == venue.quantity(x, 41), seen.values[-3:]


SLOW_READ = ["okx", "gateio", "kucoin", "binance-usdm", "binance-coinm"]


@pytest.mark.parametrize("venue_name", SLOW_READ)
def test_pushes_are_handed_at_once_while_every_read_is_answered_3s_late(env, venue_name):
    """Every read of the positions answered 3 s late (within its time-out), reads a second apart as by
    default: after a reconnection (which reads the account) X pushed every 200 ms reaches the reader
    before its next push, however many reads are out, and nothing older follows."""
    venue = VENUES[venue_name](env)
    venue.start()
    maranthex._set_position_pace(CAP, 1.0, 0.0, 0.0)
    x = venue.x
    venue.set(x, "net", 1, push=False)
    rest = env.rest
    serve = rest.serve

    def slow(host, method, path, body, **kw):
        if method == "GET" and "osition" in path:  # the positions' read
            kw["delay"] = 3.0
        serve(host, method, path, body, **kw)

    rest.serve = slow
    venue.serve_positions()

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        seen = Seen(venue)
        reader = asyncio.ensure_future(seen.read(trader))
        try:
            assert await seen.until(venue.quantity(x, 1))
            reads = venue.reads()
            assert venue.drop()
            assert await arrives(lambda: venue.reads() > reads)  # the reconnection's read, out for 3 s
            for q in range(2, 17):
                assert await arrives(lambda: venue.change(x, "net", q) >= 1)
                pushed = time.monotonic()
                handed = await seen.until(venue.quantity(x, q), timeout=1.0)
                assert handed, (q, seen.values[-3:], time.monotonic() - pushed)
                await asyncio.sleep(0.2)
            await asyncio.sleep(4.0)  # the reads' answers
            return seen
        finally:
            reader.cancel()

    try:
        seen = asyncio.run(main())
    finally:
        del rest.serve
    assert seen.failure is None, seen.failure
    assert seen.backward() == [], seen.values
    assert seen.values[-1] == venue.quantity(x, 16), seen.values[-3:]


PUSH_FIRST = [(v, case) for v in ("binance-usdm", "binance-coinm")
              for case in ("opened, no read named it", "two changes in one millisecond", "funding pushes, the REST stuck")]


@pytest.mark.parametrize("venue_name, case", PUSH_FIRST, ids=[f"{v}-{c.replace(' ', '-')}" for v, c in PUSH_FIRST])
def test_a_binance_push_stands_against_what_its_read_cannot_place(env, venue_name, case):
    """The push is the stream's word, handed at once, and the read it asks for is merged by the
    venue's stamps. "opened, no read named it": X never open before (the venue's reads list the open
    positions, so none gave X's leverage), the REST 1 s behind: the venue pushes X open at 2, which
    reaches the reader at once (its leverage 0 until a read gives it) and is not closed by the reads
    that still lack it. "two changes in one millisecond": X pushed at 2 and then at 3, both stamped
    t, the REST answering X at 2 stamped t: the read's row is not handed after the push of 3.
    "funding pushes, the REST stuck": X pushed at 2 while the REST stays at 1, then past the bound
    pushed again at 2 every second with a newer "T" (as a funding fee's push restates a position):
    the restating pushes do not start the REST's bound afresh, so the reads behind stay on the
    back-off (one each push asks for, and the back-off's), reads 0.2 s apart."""
    venue = VENUES[venue_name](env)
    venue.start()
    maranthex._set_position_pace(CAP, 0.2 if case.startswith("funding") else 1.0, 0.0, 0.0)
    x, y = venue.x, venue.flood
    venue.set(y, "net", 1, push=False)
    venue.stamps[(y, "net")] -= 60_000
    if case == "opened, no read named it":
        rest = LaggingRest(venue, 1.0)
    else:
        venue.set(x, "net", 1, push=False)
        rest = LaggingRest(venue, 0.0)

    async def main():
        path = keys_file(env.folder, f"{venue_name}.json", [venue.credential()])
        trader = await Trader.connect(None, None, venue.kind, Environment.Mainnet, False, exchange_keys=path)
        await trader.subscribe_position_update()
        seen = Seen(venue)
        reader = asyncio.ensure_future(seen.read(trader))
        try:
            assert await arrives(lambda: venue.reads() >= 1)
            await asyncio.sleep(2.5)  # (the read once more after the subscription, too)
            if case == "opened, no read named it":
                venue.set(x, "net", 2)
                assert await seen.until(venue.quantity(x, 2), timeout=0.5), seen.values
                await asyncio.sleep(3.5)  # the reads behind, then one that shows X
                return seen, None
            if case == "funding pushes, the REST stuck":
                rest.lag = 1e9  # the REST stays at 1
                venue.set(x, "net", 2)
                assert await seen.until(venue.quantity(x, 2), timeout=0.5), seen.values
                await asyncio.sleep(3.0)  # past the bound: the reads behind on the back-off
                reads = venue.reads()
                for _ in range(6):
                    venue.set(x, "net", 2)  # a funding fee: X as it stands, stamped now
                    await asyncio.sleep(1.0)
                return seen, venue.reads() - reads  # the reads while the pushes came
            venue.change(x, "net", 2, push=False)  # the REST: X at 2, stamped t
            assert venue.push(x, "net", 2) >= 1
            assert venue.push(x, "net", 3) >= 1  # stamped t too
            venue.account[(x, "net")] = 3  # the venue is at 3; its REST still answers 2 at t
            await asyncio.sleep(2.5)
            return seen, None
        finally:
            reader.cancel()

    seen, reads = asyncio.run(main())
    assert seen.failure is None, seen.failure
    assert seen.backward() == [], seen.values
    last = 3 if case == "two changes in one millisecond" else 2
    assert seen.values[-1] == venue.quantity(x, last), seen.values
    if case == "funding pushes, the REST stuck":  # (at every interval for 2 s after each push: about 60)
        assert reads <= 6 + 4, reads
    if case == "opened, no read named it":
        assert seen.leverages[0] == 0 and seen.leverages[-1] > 0, seen.leverages
