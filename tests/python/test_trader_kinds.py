"""Every exchange kind is named in Python and reaches its own client through the factory: a
`Trader` connected with a keys file lists the venue's instruments, asks for open orders (and
positions, orders placed, where the kind takes them) on the venue's own routes, and a position
subscription reaches the kind's listener row. The venues are one loopback fake
(`tools.fake_venues`) serving the recorded instrument lists of the connector tests; every other
route answers as a venue in maintenance does (HTTP 503), which the Trader raises as
ServiceUnavailableError."""
import asyncio
import base64
import json
import os
import re
from dataclasses import dataclass, field

import pytest

from conftest import ROOT
from maranthex.errors import (ConfigError, NotSupportedError, ParsingError, ServiceUnavailableError,
                              UnknownOutcomeError)
from maranthex.models import (Environment, Exchange, Order, OrderSide, OrderType, PositionMargin, Symbol,
                              TimeInForce)
from maranthex.trader import Trader
from tools.fake_venues import FakeVenues, keys_file

DATA = os.path.join(ROOT, "qz-exchanges", "tests", "data")


def recorded(path: str):
    with open(os.path.join(DATA, path)) as f:
        return json.load(f)


SPOT = "Spot market does not support position listener"
NOT_YET = "This exchange is has no support yet"


@dataclass
class Kind:
    listing: list            # (host, path, reply) of the instrument list the construction reads
    orders: tuple            # (host, method, path) of the open-order listing
    positions: tuple = None  # (host, method, path) of the position listing, where offered
    place: tuple = None      # (symbol, extra parameters, (host, method, path)) of a placement
    listener: str = None     # the factory's refusal of a position listener (None: the kind has one)
    credential: dict = field(default_factory=dict)
    pair: Symbol = None      # the pair of the open-order listing (BTC/USDT by default)
    read_later: list = field(default_factory=list)  # (host, path, reply) of a list a placement reads first


BTC, BTC_USD = Symbol("BTC", "USDT"), Symbol("BTC", "USD")
BINANCE_SPOT = [("api.binance.com", "/api/v3/exchangeInfo", "binance/spot/exchange_info.json")]
BYBIT_SPOT = [("api.bybit.com", "/v5/market/instruments-info", "bybit/spot_instruments.json")]
OKX_SPOT = [("www.okx.com", "/api/v5/public/instruments", "okx/instruments_spot.json")]
OKX_SWAP = [("www.okx.com", "/api/v5/public/instruments", "okx/instruments_swap.json")]
KUCOIN_SPOT = [("api.kucoin.com", "/api/v2/symbols", "kucoin/spot_symbols_v2.trimmed.json")]
KUCOIN_FUTURES = [("api-futures.kucoin.com", "/api/v1/contracts/active",
                   "kucoin/futures_contracts_active.trimmed.json")]
GATE_SPOT = [("api.gateio.ws", "/api/v4/spot/currency_pairs", "gateio/spot_currency_pairs.trimmed.json")]


def with_coin_margined(path: str, rows, template: str, changes: dict):
    """A recorded futures list with a BTC/USD coin-margined contract added (made from the row whose
    symbol is `template`): MEXC and Bitmart list both futures markets in one list, and each kind
    keeps its own."""
    reply = recorded(path)
    listed = rows(reply)
    listed.append({**next(r for r in listed if r["symbol"] == template), **changes})
    return reply


# One list for both futures markets of the venue.
MEXC_CONTRACTS = [("api.mexc.com", "/api/v1/contract/detail", with_coin_margined(
    "mexc/contract_detail.docexample.json", lambda r: r["data"], "BTC_USDT",
    {"symbol": "BTC_USD", "displayName": "BTC_USD", "displayNameEn": "BTC_USD", "quoteCoin": "USD",
     "settleCoin": "BTC", "contractSize": 100}))]
MEXC_OPEN_ORDERS = ("api.mexc.com", "GET", "/api/v1/private/order/list/open_orders/BTC_USDT")
MEXC_POSITIONS = ("api.mexc.com", "GET", "/api/v1/private/position/open_positions")
BITMART_CONTRACTS = [("api-cloud-v2.bitmart.com", "/contract/public/details", with_coin_margined(
    "bitmart/contract_public_details.docexample.json", lambda r: r["data"]["symbols"], "BTCUSDT",
    {"symbol": "BTCUSD", "quote_currency": "USD", "index_name": "BTCUSD"}))]
BITMART_OPEN_ORDERS = ("api-cloud-v2.bitmart.com", "GET", "/contract/private/get-open-orders")
BITMART_POSITIONS = ("api-cloud-v2.bitmart.com", "GET", "/contract/private/position")
PASSPHRASE = {"api_passphrase": "pass"}
MEMO = {"api_memo": "memo"}

KINDS = {
    Exchange.BinanceSpot: Kind(BINANCE_SPOT, ("api.binance.com", "GET", "/api/v3/openOrders"),
                               place=(BTC, None, ("api.binance.com", "POST", "/api/v3/order")), listener=SPOT),
    Exchange.BinanceLinear: Kind(
        [("fapi.binance.com", "/fapi/v1/exchangeInfo", "binance/usdm/exchange_info.json")],
        ("fapi.binance.com", "GET", "/fapi/v1/openOrders"), ("fapi.binance.com", "GET", "/fapi/v2/positionRisk"),
        (BTC, None, ("fapi.binance.com", "POST", "/fapi/v1/order"))),
    Exchange.BinanceInverse: Kind(
        [("dapi.binance.com", "/dapi/v1/exchangeInfo", "binance/coinm/exchangeInfo.json")],
        ("dapi.binance.com", "GET", "/dapi/v1/openOrders"), ("dapi.binance.com", "GET", "/dapi/v1/positionRisk")),
    Exchange.BybitSpot: Kind(BYBIT_SPOT, ("api.bybit.com", "GET", "/v5/order/realtime"),
                             place=(BTC, None, ("api.bybit.com", "POST", "/v5/order/create")), listener=SPOT),
    Exchange.BybitLinear: Kind(
        [("api.bybit.com", "/v5/market/instruments-info", "bybit/instruments_linear_page2.json")],
        ("api.bybit.com", "GET", "/v5/order/realtime"), ("api.bybit.com", "GET", "/v5/position/list"),
        (Symbol("ETH", "USDT"), None, ("api.bybit.com", "POST", "/v5/order/create"))),
    Exchange.BybitInverse: Kind(
        [("api.bybit.com", "/v5/market/instruments-info", "bybit/instruments_inverse.json")],
        ("api.bybit.com", "GET", "/v5/order/realtime"), ("api.bybit.com", "GET", "/v5/position/list"),
        (BTC_USD, None, ("api.bybit.com", "POST", "/v5/order/create"))),
    Exchange.OkxSpot: Kind(OKX_SPOT, ("www.okx.com", "GET", "/api/v5/trade/orders-pending"),
                           place=(BTC_USD, None, ("www.okx.com", "POST", "/api/v5/trade/order")), listener=SPOT,
                           credential=PASSPHRASE),
    Exchange.OkxLinear: Kind(OKX_SWAP, ("www.okx.com", "GET", "/api/v5/trade/orders-pending"),
                             place=(BTC, None, ("www.okx.com", "POST", "/api/v5/trade/order")), credential=PASSPHRASE),
    Exchange.OkxInverse: Kind(OKX_SWAP, ("www.okx.com", "GET", "/api/v5/trade/orders-pending"),
                              place=(BTC_USD, None, ("www.okx.com", "POST", "/api/v5/trade/order")),
                              credential=PASSPHRASE),
    Exchange.KucoinSpot: Kind(KUCOIN_SPOT, ("api.kucoin.com", "GET", "/api/v1/orders"),
                              place=(BTC, None, ("api.kucoin.com", "POST", "/api/v1/orders")), listener=SPOT,
                              credential=PASSPHRASE),
    Exchange.KucoinLinear: Kind(KUCOIN_FUTURES, ("api-futures.kucoin.com", "GET", "/api/v1/orders"),
                                place=(BTC, {"leverage": "5"}, ("api-futures.kucoin.com", "POST", "/api/v1/orders")),
                                credential=PASSPHRASE),
    Exchange.KucoinInverse: Kind(KUCOIN_FUTURES, ("api-futures.kucoin.com", "GET", "/api/v1/orders"),
                                 place=(BTC_USD, {"leverage": "5"},
                                        ("api-futures.kucoin.com", "POST", "/api/v1/orders")),
                                 credential=PASSPHRASE),
    Exchange.GateIoSpot: Kind(GATE_SPOT, ("api.gateio.ws", "GET", "/api/v4/spot/orders"),
                              place=(BTC, None, ("api.gateio.ws", "POST", "/api/v4/spot/orders")), listener=SPOT),
    Exchange.GateIoLinear: Kind(
        [("fx-api.gateio.ws", "/api/v4/futures/usdt/contracts", "gateio/futures_usdt_contracts.trimmed.json")],
        ("fx-api.gateio.ws", "GET", "/api/v4/futures/usdt/orders"),
        ("fx-api.gateio.ws", "GET", "/api/v4/futures/usdt/positions")),
    Exchange.GateIoInverse: Kind(
        [("fx-api.gateio.ws", "/api/v4/futures/btc/contracts", "gateio/futures_usdt_contracts.trimmed.json")],
        ("fx-api.gateio.ws", "GET", "/api/v4/futures/btc/orders")),
    Exchange.ZoomexLinear: Kind(
        [("openapi.zoomex.com", "/public/v1/symbols", "zoomex/v1_symbols.json")],
        ("openapi.zoomex.com", "GET", "/private/v1/order/list/usdt"),
        place=(BTC, None, ("openapi.zoomex.com", "POST", "/private/v1/order/create/usdt")), listener=NOT_YET),
    # Built without a download: its instruments are read on demand (a placement reads them first).
    Exchange.ZoomexInverse: Kind(
        [], ("openapi.zoomex.com", "GET", "/private/v1/order/list/inverse"),
        place=(BTC_USD, None, ("openapi.zoomex.com", "POST", "/private/v1/order/create/inverse")),
        listener=NOT_YET, read_later=[("openapi.zoomex.com", "/public/v1/symbols", "zoomex/v1_symbols.json")]),
    Exchange.BinanceOption: Kind(
        [("eapi.binance.com", "/eapi/v1/exchangeInfo", "binance/options/exchangeInfo.json")],
        ("eapi.binance.com", "GET", "/eapi/v1/openOrders"), ("eapi.binance.com", "GET", "/eapi/v1/position")),
    Exchange.BinanceSpotMargin: Kind(BINANCE_SPOT, ("api.binance.com", "GET", "/sapi/v1/margin/openOrders"),
                                     place=(BTC, None, ("api.binance.com", "POST", "/sapi/v1/margin/order")),
                                     listener=SPOT),
    Exchange.BybitOption: Kind(
        [("api.bybit.com", "/v5/market/instruments-info", "bybit/option_instruments.json")],
        ("api.bybit.com", "GET", "/v5/order/realtime"), ("api.bybit.com", "GET", "/v5/position/list"),
        pair=Symbol("BTC", "30JUN25-100000-C")),  # an option, as its position names it (BTC/USDT names none)
    Exchange.BybitCopyTrade: Kind(
        [("api.bybit.com", "/contract/v3/public/copytrading/symbol/list", "bybit/copytrade_symbol_list.json")],
        ("api.bybit.com", "GET", "/contract/v3/private/copytrading/order/list"),
        ("api.bybit.com", "GET", "/contract/v3/private/copytrading/position/list"), listener=NOT_YET),
    Exchange.BybitSpotMargin: Kind(BYBIT_SPOT, ("api.bybit.com", "GET", "/v5/order/realtime"),
                                   place=(BTC, None, ("api.bybit.com", "POST", "/v5/order/create")), listener=SPOT),
    Exchange.OkxOption: Kind(
        [("www.okx.com", "/api/v5/public/instruments", "okx/instruments_option_btc-usd.json")],
        ("www.okx.com", "GET", "/api/v5/trade/orders-pending"), credential=PASSPHRASE),
    Exchange.OkxSpotMargin: Kind(OKX_SPOT, ("www.okx.com", "GET", "/api/v5/trade/orders-pending"),
                                 place=(BTC_USD, None, ("www.okx.com", "POST", "/api/v5/trade/order")), listener=SPOT,
                                 credential=PASSPHRASE),
    Exchange.GateIoOption: Kind(
        [("fx-api.gateio.ws", "/api/v4/options/contracts", "gateio/options_contracts.docexample.json")],
        ("fx-api.gateio.ws", "GET", "/api/v4/options/orders"),
        ("fx-api.gateio.ws", "GET", "/api/v4/options/positions")),
    Exchange.GateIoSpotMargin: Kind(GATE_SPOT, ("api.gateio.ws", "GET", "/api/v4/spot/orders"),
                                    place=(BTC, None, ("api.gateio.ws", "POST", "/api/v4/spot/orders")), listener=SPOT),
    Exchange.KucoinSpotMargin: Kind(KUCOIN_SPOT, ("api.kucoin.com", "GET", "/api/v1/orders"),
                                    place=(BTC, None, ("api.kucoin.com", "POST", "/api/v1/margin/order")),
                                    listener=SPOT, credential=PASSPHRASE),
    Exchange.MexcLinear: Kind(MEXC_CONTRACTS, MEXC_OPEN_ORDERS, MEXC_POSITIONS,
                              (BTC, None, ("api.mexc.com", "POST", "/api/v1/private/order/submit")), NOT_YET),
    Exchange.MexcInverse: Kind(MEXC_CONTRACTS, ("api.mexc.com", "GET", "/api/v1/private/order/list/open_orders/BTC_USD"),
                               MEXC_POSITIONS, listener=NOT_YET, pair=BTC_USD),
    Exchange.MexcSpot: Kind(
        [("api.mexc.com", "/api/v3/exchangeInfo", "mexc/spot_v3_exchange_info.docexample.json")],
        ("api.mexc.com", "GET", "/api/v3/openOrders"),
        place=(Symbol("BROCK", "USDT"), None, ("api.mexc.com", "POST", "/api/v3/order")), listener=SPOT),
    # With "open_type" and "leverage" given, the placement reads no position first.
    Exchange.BitmartLinear: Kind(BITMART_CONTRACTS, BITMART_OPEN_ORDERS, BITMART_POSITIONS,
                                 (BTC, {"open_type": "cross", "leverage": "1"},
                                  ("api-cloud-v2.bitmart.com", "POST", "/contract/private/submit-order")),
                                 NOT_YET, MEMO),
    Exchange.BitmartInverse: Kind(BITMART_CONTRACTS, BITMART_OPEN_ORDERS, BITMART_POSITIONS, listener=NOT_YET,
                                  credential=MEMO, pair=BTC_USD),
    Exchange.BitmartSpot: Kind(
        [("api-cloud.bitmart.com", "/spot/v1/symbols/details",
          {"code": 1000, "message": "OK", "trace": "t",
           "data": {"symbols": recorded("bitmart/spot_v1_symbols_details_entries.trimmed.json")}})],
        ("api-cloud.bitmart.com", "POST", "/spot/v4/query/open-orders"),
        place=(BTC, None, ("api-cloud.bitmart.com", "POST", "/spot/v2/submit_order")), listener=SPOT, credential=MEMO),
    Exchange.GmexSpot: Kind(
        [("api-trade.gmex.io", "/api/open/exchange/getMarketList", "gmex/market_list.constructed.json")],
        ("api-trade.gmex.io", "GET", "/api/open/exchange/getCurrentEntrust"),
        place=(BTC, None, ("api-trade.gmex.io", "POST", "/api/open/exchange/storeEntrust")), listener=SPOT),
    Exchange.ParadigmFutureSpreadDashboard: Kind(
        [("api.fs.prod.paradigm.co", "/v1/fs/strategies", "paradigm/strategies_page2.constructed.json")],
        ("api.fs.prod.paradigm.co", "GET", "/v1/fs/orders")),
}


@pytest.fixture(scope="module")
def venues(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("venues"))
    fake = FakeVenues(folder).serve_in_thread()
    fake.folder = folder
    with pytest.MonkeyPatch.context() as env:
        env.setenv("MARANTHEX_ENDPOINTS", fake.endpoints())
        env.setenv("SSL_CERT_FILE", fake.ca)
        yield fake
    fake.close()


def credentials_file(folder, kind: Exchange, row: Kind, environment="mainnet") -> str:
    text = str(kind).strip('"')
    credential = {"exchange": text, "api_key": "key", "environment": environment, **row.credential}
    if kind != Exchange.GmexSpot:  # GMEX keys have no secret
        credential["api_secret"] = base64.b64encode(b"secret").decode()  # Paradigm's is Base64
    # A keys file may hold other kinds and networks; the Trader takes the one it is asked for.
    other = {"exchange": "bybit_linear", "api_key": "other", "api_secret": "other", "environment": "testnet"}
    return keys_file(folder, f"{text}.json", [other, credential])


def serve_listing(venues, kind: Exchange) -> tuple[Kind, str]:
    """Serves what the kind lists on connecting; its row and a keys file naming it."""
    row = KINDS[kind]
    venues.clear()
    for host, path, reply in row.listing + row.read_later:
        venues.serve(host, "GET", path, recorded(reply) if isinstance(reply, str) else reply)
    return row, credentials_file(venues.folder, kind, row)


def test_every_kind_the_factory_builds_has_a_row():
    assert list(KINDS) == list(Exchange)


@pytest.mark.parametrize("kind", list(KINDS), ids=repr)
def test_each_kind_reaches_its_client_through_the_factory(venues, kind):
    row, keys = serve_listing(venues, kind)

    async def main():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        calls = [lambda: trader.get_open_orders(row.pair or BTC)]
        if row.positions:
            calls.append(lambda: trader.get_open_positions(kind))
        if row.place:
            symbol, extra, _ = row.place
            calls.append(lambda: trader.place_order(kind, symbol, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC,
                                                    100.0 if symbol.quote == "USD" else 1.0, 100.0, False, False,
                                                    False, extra_params=extra))
        for call in calls:
            with pytest.raises(ServiceUnavailableError) as down:
                await call()
            assert (down.value.kind, down.value.code) == ("ServiceUnavailable", None)
            assert "Down for maintenance" in str(down.value)
        return trader

    trader = asyncio.run(main())
    seen = [(host, method, path) for host, method, path, _ in venues.requests]
    for host, path, _ in row.listing:
        assert (host, "GET", path) in seen
    expected = [row.orders] + ([row.positions] if row.positions else []) + ([row.place[2]] if row.place else [])
    assert [r for r in seen if r in expected] == expected
    async def subscriptions():
        # Order updates come from Bybit's private order stream: other kinds are refused.
        if kind not in (Exchange.BybitSpot, Exchange.BybitLinear, Exchange.BybitInverse, Exchange.BybitOption):
            with pytest.raises(NotSupportedError, match=f"^Failed to subscribe to order update: "
                                                        f"{str(kind).strip(chr(34))} is not supported at the moment$"):
                await trader.subscribe_order_update()
        # The position listener: the kind's own, or the factory's refusal.
        if row.listener:
            with pytest.raises(NotSupportedError) as refused:
                await trader.subscribe_position_update()
            assert str(refused.value).startswith("Failed to subscribe to position update: ")
            assert row.listener in str(refused.value)

    asyncio.run(subscriptions())


def test_a_listed_order_names_its_kind(venues):
    """A reply the venue sends reads into the Python records of the new kind (MEXC spot)."""
    venues.clear()
    venues.serve("api.mexc.com", "GET", "/api/v3/exchangeInfo", recorded("mexc/spot_v3_exchange_info.docexample.json"))
    venues.serve("api.mexc.com", "GET", "/api/v3/openOrders", recorded("mexc/spot_v3_open_orders.vendordoc.json"))
    keys = credentials_file(venues.folder, Exchange.MexcSpot, KINDS[Exchange.MexcSpot])

    async def main():
        trader = await Trader.connect(None, None, Exchange.MexcSpot, Environment.Mainnet, False, exchange_keys=keys)
        return await trader.get_open_orders(Symbol("BROCK", "USDT"))

    orders = asyncio.run(main())
    assert orders and all(type(o) is Order and o.exchange is Exchange.MexcSpot for o in orders)


# Bodies under 200 that name no order: the request reached the venue, which may have acted on it.
UNREAD = [("an HTML page", b"<html><body>200 OK</body></html>"), ("{}", b"{}"), ("no body", b""),
          ("truncated JSON", b'{"code":0,"data":{"ord')]


@pytest.mark.parametrize("kind", [k for k, row in KINDS.items() if row.place], ids=repr)
def test_a_placement_answered_with_a_reply_that_does_not_read_has_an_unknown_outcome(venues, kind):
    """A placement whose 2xx reply does not read may have been placed: UnknownOutcomeError (the parsing
    failure kept in its text), sent once; the same body answering the open-order listing (a read,
    whatever its method: Bitmart spot's is a POST) is a ParsingError."""
    row, keys = serve_listing(venues, kind)
    symbol, extra, route = row.place

    async def place():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        return await trader.place_order(kind, symbol, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC,
                                        100.0 if symbol.quote == "USD" else 1.0, 100.0, False, False, False,
                                        extra_params=extra)

    async def listing():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        return await trader.get_open_orders(row.pair or BTC)

    for what, body in UNREAD:
        venues.serve(*route, body)
        before = sum(1 for r in venues.requests if r[:3] == route)
        with pytest.raises(UnknownOutcomeError) as unknown:
            asyncio.run(place())
        text = str(unknown.value)
        assert (unknown.value.kind, unknown.value.code) == ("UnknownOutcome", None), what
        # A body that does not read keeps its parsing failure; one that reads as naming no order
        # (GMEX's `{}`) says so.
        assert ("unknown outcome of place_order: the venue answered 200 with a reply that does not read (" in text
                or "unknown outcome of place_order: the venue answered without an order id: " in text), what
        assert text.endswith("the order may have been placed: check open orders Code None"), what
        assert sum(1 for r in venues.requests if r[:3] == route) == before + 1, what

        venues.serve(*row.orders, body)
        with pytest.raises(ParsingError):
            asyncio.run(listing())


OPTION_CALL = {"option_price": "92000", "option_delivery_date": "1734422400000", "option_type": "C"}


# A whole number of contracts of the recorded lists' sizes whose quotient of doubles falls just
# below it (0.57 / 0.01 is 56.99999999999999): (kind, order type, quantity, price, key, count sent).
CONTRACT_COUNTS = [
    (Exchange.OkxLinear, OrderType.Limit, 0.57, 100.0, "sz", 57),        # ctVal 0.01
    # A market buy of options sends quantity x price (180 x 0.35 is 62.99999999999999).
    (Exchange.OkxOption, OrderType.Market, 180.0, 0.35, "sz", 63),
    (Exchange.KucoinLinear, OrderType.Limit, 0.043, 100.0, "size", 43),  # multiplier 0.001
    (Exchange.MexcLinear, OrderType.Limit, 0.0039, 100.0, "vol", 39),    # contractSize 0.0001
    (Exchange.BitmartLinear, OrderType.Limit, 0.043, 100.0, "size", 43),  # contract_size 0.001
]


@pytest.mark.parametrize("kind, order_type, quantity, price, key, count", CONTRACT_COUNTS, ids=repr)
def test_a_quantity_of_whole_contracts_is_sent_as_that_many(venues, kind, order_type, quantity, price, key, count):
    row, keys = serve_listing(venues, kind)
    symbol, extra, route = row.place or (BTC_USD, OPTION_CALL, ("www.okx.com", "POST", "/api/v5/trade/order"))

    async def place():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        with pytest.raises(ServiceUnavailableError):
            await trader.place_order(kind, symbol, OrderSide.Buy, order_type, TimeInForce.GTC, quantity, price,
                                     False, False, False, extra_params=extra)

    asyncio.run(place())
    [sent] = [json.loads(body) for *request, body in venues.bodies if tuple(request) == route]
    assert float(sent[key]) == count, sent


def test_connect_refuses_what_names_no_credential(venues, tmp_path):
    keys = credentials_file(str(tmp_path), Exchange.MexcSpot, KINDS[Exchange.MexcSpot])
    missing = str(tmp_path / "missing.json")
    broken = tmp_path / "broken.json"
    broken.write_text('[{"exchange": "mexc_spot"}]')

    async def connect(**kw):
        args = dict(secret_id=None, access_token=None, exchange=Exchange.MexcSpot, environment=Environment.Mainnet,
                    hedge_mode=False)
        args.update(kw)
        return await Trader.connect(**args)

    async def main():
        failures = []
        for kw in (dict(exchange_keys=keys, environment=Environment.Testnet), dict(exchange_keys=keys,
                   exchange=Exchange.GmexSpot), dict(exchange_keys=missing), dict(exchange_keys=str(broken))):
            with pytest.raises(ConfigError) as refused:
                await connect(**kw)
            failures.append(str(refused.value))
        return failures

    failures = asyncio.run(main())
    # Each names the file.
    assert failures[:2] == [f"Failed creating a Trader: No MexcSpot key for Testnet among the exchange keys "
                            f"(exchange-keys file {keys})",
                            f"Failed creating a Trader: No GmexSpot key for Mainnet among the exchange keys "
                            f"(exchange-keys file {keys})"]
    assert failures[2] == ("Failed creating a Trader: No such file or directory (os error 2) "
                           f"(exchange-keys file {missing})")
    assert failures[3].endswith(f" (exchange-keys file {broken})")
    assert failures[3].startswith("Failed creating a Trader: missing field")
    # Neither a keys file nor the management service's secret id and token: refused at the call.
    with pytest.raises(ConfigError, match="^Trader.connect needs an exchange-keys file"):
        Trader.connect(None, "token", Exchange.MexcSpot, Environment.Mainnet, False)


def test_resting_orders_of_types_without_a_python_name_are_listed(venues):
    """A Binance spot LIMIT_MAKER order rests on the book: it is listed as a post-only limit order,
    and a stop-limit order as its limit base, never left out of the list."""
    venues.clear()
    venues.serve("api.binance.com", "GET", "/api/v3/exchangeInfo", recorded("binance/spot/exchange_info.json"))
    [template] = recorded("binance/spot/open_orders_response.json")
    listed = [dict(template, symbol="BTCUSDT", orderId=n, clientOrderId=f"c{n}", type=kind, timeInForce=tif)
              for n, (kind, tif) in enumerate([("LIMIT", "GTC"), ("LIMIT_MAKER", "GTC"), ("STOP_LOSS_LIMIT", "IOC")])]
    venues.serve("api.binance.com", "GET", "/api/v3/openOrders", listed)
    keys = credentials_file(venues.folder, Exchange.BinanceSpot, KINDS[Exchange.BinanceSpot])

    async def main():
        trader = await Trader.connect(None, None, Exchange.BinanceSpot, Environment.Mainnet, False, exchange_keys=keys)
        return await trader.get_open_orders(BTC)

    orders = asyncio.run(main())
    assert [(o.client_order_id, o.order_type, o.time_in_force) for o in orders] == [
        ("c0", OrderType.Limit, TimeInForce.GTC), ("c1", OrderType.Limit, TimeInForce.PostOnly),
        ("c2", OrderType.Limit, TimeInForce.IOC)]


# ---- Open orders whose descriptive fields hold values without a name ----------------------------

@dataclass
class Listed:
    """A kind's open-order reply as the venue writes it: the recorded reply, where its rows are, the
    symbol of the listed pair, the keys of the order and client ids, and the descriptive fields with
    the values the venue documents (each is listed, and so is a value the system has no name for)."""
    reply: object                 # a recorded file, or the reply itself
    rows: object                  # reply -> its list of rows
    symbol: tuple                 # (key, value) of the listed pair
    ids: tuple                    # (order id key, client id key or None)
    fields: dict                  # key -> documented values
    tif: str = None               # the time-in-force key, whose unknown value reads as None
    base: dict = field(default_factory=dict)  # what every row holds besides the sample's values


UNKNOWN = "SOMETHING_NEW"
ABSENT = object()  # the key left out of the row
BYBIT_FIELDS = {
    "timeInForce": ["GTC", "IOC", "FOK", "PostOnly", "RPI"],
    "orderType": ["Market", "Limit", "UNKNOWN"],
    "orderStatus": ["New", "PartiallyFilled", "Untriggered", "Rejected", "PartiallyFilledCanceled", "Filled",
                    "Cancelled", "Triggered", "Deactivated"],
    "stopOrderType": ["", "TakeProfit", "StopLoss", "TrailingStop", "Stop", "PartialTakeProfit", "PartialStopLoss",
                      "tpslOrder", "OcoOrder", "MmRateClose", "BidirectionalTpslOrder"],
    "cancelType": ["", "CancelByUser", "CancelByReduceOnly", "CancelByPrepareLiq", "CancelAllBeforeLiq",
                   "CancelByPrepareAdl", "CancelAllBeforeAdl", "CancelByAdmin", "CancelBySettle",
                   "CancelByTpSlTsClear", "CancelBySmp"],
    "tpTriggerBy": ["", "LastPrice", "IndexPrice", "MarkPrice"],
    "slTriggerBy": ["", "LastPrice", "IndexPrice", "MarkPrice"],
    "triggerBy": ["", "LastPrice", "IndexPrice", "MarkPrice"],
    "smpType": ["None", "CancelMaker", "CancelTaker", "CancelBoth"],
    "tpslMode": ["", "Full", "Partial"],
    "placeType": ["", "iv", "price"],
    "positionIdx": [0, 1, 2],
}
BINANCE_SPOT_FIELDS = {
    "timeInForce": ["GTC", "IOC", "FOK"],
    "type": ["LIMIT", "MARKET", "STOP_LOSS", "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT", "LIMIT_MAKER"],
    "status": ["NEW", "PARTIALLY_FILLED", "FILLED", "CANCELED", "PENDING_CANCEL", "REJECTED", "EXPIRED",
               "EXPIRED_IN_MATCH"],
    "selfTradePreventionMode": ["NONE", "EXPIRE_TAKER", "EXPIRE_MAKER", "EXPIRE_BOTH"],
}
BINANCE_FUTURES_FIELDS = {
    "timeInForce": ["GTC", "IOC", "FOK", "GTX", "GTD"],
    "type": ["LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"],
    "origType": ["LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET",
                 "TRAILING_STOP_MARKET"],
    "status": ["NEW", "PARTIALLY_FILLED", "FILLED", "CANCELED", "REJECTED", "EXPIRED", "EXPIRED_IN_MATCH"],
    "positionSide": ["BOTH", "LONG", "SHORT"],
    "workingType": ["MARK_PRICE", "CONTRACT_PRICE"],
    "priceMatch": ["NONE", "OPPONENT", "OPPONENT_5", "OPPONENT_10", "OPPONENT_20", "QUEUE", "QUEUE_5", "QUEUE_10",
                   "QUEUE_20"],
    "selfTradePreventionMode": ["NONE", "EXPIRE_TAKER", "EXPIRE_MAKER", "EXPIRE_BOTH"],
}
OKX_FIELDS = {
    "ordType": ["market", "limit", "post_only", "fok", "ioc", "optimal_limit_ioc", "mmp", "mmp_and_post_only",
                "op_fok"],
    "state": ["live", "partially_filled"],
    "posSide": ["long", "short", "net"],
    "tdMode": ["cross", "isolated", "cash", "spot_isolated"],
    "category": ["normal", "twap", "adl", "full_liquidation", "partial_liquidation", "delivery", "ddh"],
    "stpMode": ["", "cancel_maker", "cancel_taker", "cancel_both"],
    "tgtCcy": ["", "base_ccy", "quote_ccy"],
    "tpTriggerPxType": ["", "last", "index", "mark"],
    "slTriggerPxType": ["", "last", "index", "mark"],
}
KUCOIN_SPOT_FIELDS = {
    "type": ["limit", "market"],
    "timeInForce": ["GTC", "GTT", "IOC", "FOK"],
    "stp": ["", "DC", "CO", "CN", "CB"],
    "stop": ["", "loss", "entry"],
    "tradeType": ["TRADE", "MARGIN_TRADE", "MARGIN_ISOLATED_TRADE"],
    "opType": ["DEAL", "CANCEL"],
}
KUCOIN_FUTURES_FIELDS = {
    "type": ["limit", "market"],
    "timeInForce": ["GTC", "IOC"],
    "stp": ["", "CN", "CO", "CB"],
    "stop": ["", "down", "up"],
    "stopPriceType": ["", "TP", "MP", "IP"],
    "marginMode": ["ISOLATED", "CROSS"],
}
GATE_FUTURES_FIELDS = {
    "tif": ["gtc", "ioc", "poc", "fok"],
    "status": ["open", "finished"],
    "finish_as": ["filled", "cancelled", "liquidated", "ioc", "auto_deleveraged", "reduce_only", "position_closed",
                  "reduce_out", "stp"],
    "stp_act": ["-", "co", "cn", "cb"],
}
GATE_SPOT_FIELDS = {
    "type": ["limit", "market"],
    "time_in_force": ["gtc", "ioc", "poc", "fok"],
    "account": ["spot", "margin", "cross_margin", "unified"],
    "status": ["open", "closed", "cancelled"],
    "finish_as": ["open", "filled", "cancelled", "ioc", "stp"],
    "stp_act": ["-", "cn", "co", "cb"],
}
ZOOMEX_FIELDS = {
    "order_type": ["Limit", "Market"],
    "time_in_force": ["GoodTillCancel", "ImmediateOrCancel", "FillOrKill", "PostOnly"],
    "order_status": ["Created", "New", "PartiallyFilled", "Filled", "Cancelled", "Rejected", "PendingCancel",
                     "Untriggered", "Triggered", "Deactivated", "Active"],
    "tp_trigger_by": ["UNKNOWN", "LastPrice", "IndexPrice", "MarkPrice"],
    "sl_trigger_by": ["UNKNOWN", "LastPrice", "IndexPrice", "MarkPrice"],
}
MEXC_CONTRACT_FIELDS = {
    "orderType": [1, 2, 3, 4, 5, 6],
    "state": [1, 2, 3, 4, 5],
    "category": [1, 2, 3, 4],
    "openType": [1, 2],
}
MEXC_SPOT_FIELDS = {
    "type": ["LIMIT", "MARKET", "LIMIT_MAKER", "IMMEDIATE_OR_CANCEL", "FILL_OR_KILL"],
    "status": ["NEW", "FILLED", "PARTIALLY_FILLED", "CANCELED", "PARTIALLY_CANCELED"],
    "timeInForce": [None, "GTC", "IOC", "FOK"],
}
BITMART_CONTRACT_FIELDS = {
    "type": ["limit", "market", "liquidate", "bankruptcy", "adl"],
    "state": [1, 2, 4],
    "open_type": ["cross", "isolated"],
    "preset_take_profit_price_type": [1, 2],
    "preset_stop_loss_price_type": [1, 2],
}
BITMART_SPOT_FIELDS = {
    "type": ["limit", "market", "limit_maker", "ioc"],
    "state": ["new", "partially_filled", "filled", "canceled", "partially_canceled"],
    "orderMode": ["spot", "iso_margin"],
}
PARADIGM_FIELDS = {
    "type": ["LIMIT", "MARKET"],
    "time_in_force": ["GOOD_TILL_CANCELED", "IMMEDIATE_OR_CANCEL"],
    "state": ["OPEN", "CLOSED"],
}


# The documented reply of MEXC's open orders holds one order of zeros: an accepted reply, an order
# of one contract to open long at 100.
MEXC_OPEN = {**recorded("mexc/contract_open_orders.vendordoc.json"), "success": True}
MEXC_ORDER = {"side": 1, "vol": 1, "price": 100, "state": 2, "orderType": 1}


def bybit_listed(file: str, symbol: str) -> Listed:
    return Listed(file, lambda r: r["result"]["list"], ("symbol", symbol), ("orderId", "orderLinkId"), BYBIT_FIELDS,
                  "timeInForce")


def kucoin_page(file: str):
    """A KuCoin order page of the recorded rows (one page, all of them)."""
    reply = recorded(file)
    data = reply["data"]
    if isinstance(data, list):
        reply["data"] = {"currentPage": 1, "pageSize": 100, "totalNum": len(data), "totalPage": 1, "items": data}
    return reply


def okx_listed(inst_id: str) -> Listed:
    return Listed("okx/orders_pending.json", lambda r: r["data"], ("instId", inst_id), ("ordId", "clOrdId"),
                  OKX_FIELDS)


LISTED = {
    Exchange.BinanceSpot: Listed("binance/spot/open_orders_response.json", lambda r: r, ("symbol", "BTCUSDT"),
                                 ("orderId", "clientOrderId"), BINANCE_SPOT_FIELDS, "timeInForce"),
    Exchange.BinanceSpotMargin: Listed("binance/margin/openOrders.json", lambda r: r, ("symbol", "BTCUSDT"),
                                       ("orderId", "clientOrderId"), BINANCE_SPOT_FIELDS, "timeInForce"),
    Exchange.BinanceLinear: Listed([recorded("binance/usdm/order_response.json")], lambda r: r,
                                   ("symbol", "BTCUSDT"), ("orderId", "clientOrderId"), BINANCE_FUTURES_FIELDS,
                                   "timeInForce"),
    Exchange.BinanceInverse: Listed("binance/coinm/openOrders.json", lambda r: r, ("symbol", "BTCUSD_200925"),
                                    ("orderId", "clientOrderId"), BINANCE_FUTURES_FIELDS, "timeInForce"),
    Exchange.BinanceOption: Listed([recorded("binance/options/order_query.json")], lambda r: r,
                                   ("symbol", "BTC-220815-50000-C"), ("orderId", "clientOrderId"),
                                   {"timeInForce": ["GTC", "IOC", "FOK"], "type": ["LIMIT"],
                                    "status": ["ACCEPTED", "REJECTED", "PARTIALLY_FILLED", "FILLED", "CANCELLED"],
                                    "optionSide": ["CALL", "PUT"]}, "timeInForce"),
    Exchange.BybitLinear: bybit_listed("bybit/orders_realtime_page1.json", "ETHUSDT"),
    Exchange.BybitInverse: bybit_listed("bybit/orders_realtime_inverse_page1.json", "BTCUSD"),
    Exchange.BybitSpot: bybit_listed("bybit/spot_orders_page1.json", "BTCUSDT"),
    Exchange.BybitSpotMargin: bybit_listed("bybit/spot_orders_page1.json", "BTCUSDT"),
    Exchange.BybitOption: bybit_listed("bybit/option_orders_page1.json", "BTC-30JUN25-100000-C"),
    Exchange.BybitCopyTrade: Listed(
        "bybit/copytrade_order_list.json", lambda r: r["result"]["list"], ("symbol", "BTCUSDT"),
        ("orderId", "orderLinkId"),
        {"timeInForce": ["GoodTillCancel", "ImmediateOrCancel", "FillOrKill", "PostOnly"],
         "orderType": ["Market", "Limit"],
         "orderStatus": ["Created", "New", "PartiallyFilled", "Filled", "Cancelled", "Rejected", "Untriggered"],
         "copyTradeOrderStatus": ["OpenOrderFilled", "OpenOrderPartiallyFilled", "CloseOrderFilled"],
         "tpTriggerBy": ["UNKNOWN", "LastPrice", "IndexPrice", "MarkPrice"],
         "slTriggerBy": ["UNKNOWN", "LastPrice", "IndexPrice", "MarkPrice"]}, "timeInForce"),
    Exchange.OkxSpot: okx_listed("BTC-USD"),
    Exchange.OkxSpotMargin: okx_listed("BTC-USD"),
    Exchange.OkxLinear: okx_listed("BTC-USDT-SWAP"),
    Exchange.OkxInverse: okx_listed("BTC-USD-SWAP"),
    Exchange.OkxOption: okx_listed("BTC-USD-241227-100000-C"),
    Exchange.KucoinSpot: Listed(kucoin_page("kucoin/spot_closed_orders.recorded.json"), lambda r: r["data"]["items"],
                                ("symbol", "BTC-USDT"), ("id", "clientOid"), KUCOIN_SPOT_FIELDS, "timeInForce"),
    Exchange.KucoinSpotMargin: Listed(kucoin_page("kucoin/spot_closed_orders.recorded.json"),
                                      lambda r: r["data"]["items"], ("symbol", "BTC-USDT"), ("id", "clientOid"),
                                      KUCOIN_SPOT_FIELDS, "timeInForce"),
    Exchange.KucoinLinear: Listed(kucoin_page("kucoin/futures_orders_active.vendordoc.json"),
                                  lambda r: r["data"]["items"], ("symbol", "XBTUSDTM"), ("id", "clientOid"),
                                  KUCOIN_FUTURES_FIELDS, "timeInForce"),
    Exchange.KucoinInverse: Listed(kucoin_page("kucoin/futures_orders_active.vendordoc.json"),
                                   lambda r: r["data"]["items"], ("symbol", "XBTUSDM"), ("id", "clientOid"),
                                   KUCOIN_FUTURES_FIELDS, "timeInForce"),
    Exchange.GateIoLinear: Listed("gateio/futures_usdt_open_orders.docexample.json", lambda r: r,
                                  ("contract", "XRP_USDT"), ("id", "text"), GATE_FUTURES_FIELDS, "tif"),
    Exchange.GateIoInverse: Listed("gateio/futures_usdt_open_orders.docexample.json", lambda r: r,
                                   ("contract", "XRP_USDT"), ("id", "text"), GATE_FUTURES_FIELDS, "tif"),
    Exchange.GateIoOption: Listed("gateio/options_orders.docexample.json", lambda r: r,
                                  ("contract", "BTC_USDT-20211130-65000-C"), ("id", "text"),
                                  {**GATE_FUTURES_FIELDS, "tif": ["gtc", "ioc", "poc"]}, "tif"),
    Exchange.GateIoSpot: Listed("gateio/spot_orders_finished.recorded.json", lambda r: r,
                                ("currency_pair", "BTC_USDT"), ("id", "text"), GATE_SPOT_FIELDS, "time_in_force"),
    Exchange.GateIoSpotMargin: Listed("gateio/spot_orders_finished.recorded.json", lambda r: r,
                                      ("currency_pair", "BTC_USDT"), ("id", "text"), GATE_SPOT_FIELDS,
                                      "time_in_force"),
    Exchange.ZoomexLinear: Listed("zoomex/v1_order_list_usdt.json", lambda r: r["result"]["data"],
                                  ("symbol", "BTCUSDT"), ("order_id", "order_link_id"), ZOOMEX_FIELDS,
                                  "time_in_force"),
    Exchange.ZoomexInverse: Listed("zoomex/v1_order_list_inverse.json", lambda r: r["result"]["data"],
                                   ("symbol", "BTCUSD"), ("order_id", "order_link_id"), ZOOMEX_FIELDS,
                                   "time_in_force"),
    Exchange.MexcLinear: Listed(MEXC_OPEN, lambda r: r["data"], ("symbol", "BTC_USDT"), ("orderId", "externalOid"),
                                MEXC_CONTRACT_FIELDS, base=MEXC_ORDER),
    Exchange.MexcInverse: Listed(MEXC_OPEN, lambda r: r["data"], ("symbol", "BTC_USD"), ("orderId", "externalOid"),
                                 MEXC_CONTRACT_FIELDS, base=MEXC_ORDER),
    # MEXC's spot orders tell their time in force by their type ("timeInForce" is null).
    Exchange.MexcSpot: Listed("mexc/spot_v3_open_orders.vendordoc.json", lambda r: r, ("symbol", "BROCKUSDT"),
                              ("orderId", "clientOrderId"), MEXC_SPOT_FIELDS),
    Exchange.BitmartLinear: Listed("bitmart/contract_open_orders.docexample.json", lambda r: r["data"],
                                   ("symbol", "BTCUSDT"), ("order_id", "client_order_id"), BITMART_CONTRACT_FIELDS),
    Exchange.BitmartInverse: Listed("bitmart/contract_open_orders.docexample.json", lambda r: r["data"],
                                    ("symbol", "BTCUSD"), ("order_id", "client_order_id"), BITMART_CONTRACT_FIELDS),
    Exchange.BitmartSpot: Listed("bitmart/spot_open_orders.docexample.json", lambda r: r["data"],
                                 ("symbol", "BTC_USDT"), ("orderId", "clientOrderId"), BITMART_SPOT_FIELDS),
    Exchange.GmexSpot: Listed("gmex/open_orders.constructed.json", lambda r: r["data"]["data"],
                              ("symbol", "BTC/USDT"), ("id", "client_order_id"),
                              {"order_type": ["limit", "market"], "status_text": ["open"], "hang_status": ["12"]}),
    Exchange.ParadigmFutureSpreadDashboard: Listed(
        "paradigm/orders_page1.constructed.json", lambda r: r["results"], ("strategy_id", "fs_1Xv3t2Rq"),
        ("id", "label"), PARADIGM_FIELDS, "time_in_force"),
}


def listed_rows(listed: Listed):
    """The reply with one row per documented value of each field, and one per field with a value
    without a name; the ids each row carries."""
    reply = recorded(listed.reply) if isinstance(listed.reply, str) else json.loads(json.dumps(listed.reply))
    rows = listed.rows(reply)
    template = rows[0]
    rows.clear()
    id_key, client_key = listed.ids
    numeric = isinstance(template.get(id_key), int)
    expected = {}

    def add(key, value):
        n = len(rows) + 1
        row = {**template, **listed.base}
        row[listed.symbol[0]] = listed.symbol[1]
        row[id_key] = 700000 + n if numeric else f"order-{n}"
        if client_key:
            row[client_key] = f"t-client-{n}" if client_key == "text" else f"client-{n}"
        if value is ABSENT:
            row.pop(key, None)
        else:
            row[key] = value
        rows.append(row)
        expected[str(row[id_key])] = (key, value)

    for key, values in listed.fields.items():
        unknown = 99 if any(isinstance(v, int) for v in values) else UNKNOWN
        for value in values + [unknown]:
            add(key, value)
    if listed.tif:
        add(listed.tif, ABSENT)
    return reply, expected


def test_every_kind_has_a_listed_reply():
    assert set(LISTED) == set(Exchange)


def open_orders_listed(venues, kind: Exchange, reply) -> list:
    """The kind's open orders through a Trader when the venue answers `reply`."""
    row, keys = serve_listing(venues, kind)
    host, method, path = row.orders
    venues.serve(host, method, path, reply)

    async def main():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        return await trader.get_open_orders(row.pair or BTC)

    return asyncio.run(main())


@pytest.mark.parametrize("kind", list(LISTED), ids=repr)
def test_open_orders_with_values_without_a_name_are_listed(venues, kind):
    """An open order is listed whatever its descriptive fields hold (time in force, type, status,
    ...: each value the venue documents, and one it does not); a time in force without a name,
    or left out, reads as None. Only a row without what identifies it would be left out."""
    listed = LISTED[kind]
    reply, expected = listed_rows(listed)
    got = {o.exchange_order_id: o for o in open_orders_listed(venues, kind, reply)}
    missing = {n: expected[n] for n in expected if n not in got}
    assert not missing, f"left out: {missing}"
    if listed.tif:
        # A time in force without a name, or none at all, reads as None (never as a value the
        # venue did not send).
        unnamed = [n for n, (key, value) in expected.items() if key == listed.tif and value in (UNKNOWN, ABSENT)]
        assert [got[n].time_in_force for n in unnamed] == [None, None]


# ---- Which rows an open-order list keeps ------------------------------------------------------

@dataclass
class Keys:
    """What identifies an open order of a kind besides its id (`Listed.ids`): the keys of its
    side and quantity, and of its symbol where the order has one (`Listed.symbol`). `unknown`
    names, for a key whose value is the only source of a Python attribute, the attributes that
    read as None when it is left out, null or empty."""
    side: str
    quantity: str
    unknown: dict = field(default_factory=dict)
    symbol: bool = True


BYBIT_KEYS = Keys("side", "qty", {"timeInForce": ["time_in_force"], "orderType": ["order_type"],
                                  "reduceOnly": ["is_reduce_only"]})
BINANCE_SPOT_KEYS = Keys("side", "origQty", {"timeInForce": ["time_in_force"], "type": ["order_type"]})
BINANCE_FUTURES_KEYS = Keys("side", "origQty", {"timeInForce": ["time_in_force"], "type": ["order_type"],
                                                "reduceOnly": ["is_reduce_only"]})
OKX_KEYS = Keys("side", "sz", {"ordType": ["order_type", "time_in_force"]})
OKX_REDUCING_KEYS = Keys("side", "sz", {"ordType": ["order_type", "time_in_force"], "reduceOnly": ["is_reduce_only"]})
KUCOIN_SPOT_KEYS = Keys("side", "size", {"type": ["order_type"], "timeInForce": ["time_in_force"]})
KUCOIN_FUTURES_KEYS = Keys("side", "size", {"type": ["order_type"], "timeInForce": ["time_in_force"],
                                            "reduceOnly": ["is_reduce_only"]})
# Gate.io's futures and options tell the side by the sign of the size.
GATE_FUTURES_KEYS = Keys("size", "size", {"tif": ["time_in_force"], "is_reduce_only": ["is_reduce_only"]})
# Without a type, Gate.io's spot order type follows from its time in force.
GATE_SPOT_KEYS = Keys("side", "amount", {"time_in_force": ["time_in_force"]})
ZOOMEX_KEYS = Keys("side", "qty", {"order_type": ["order_type"], "time_in_force": ["time_in_force"],
                                   "reduce_only": ["is_reduce_only"]})
MEXC_CONTRACT_KEYS = Keys("side", "vol", {"orderType": ["order_type", "time_in_force"]})
BITMART_CONTRACT_KEYS = Keys("side", "size", {"type": ["order_type"]})
KEYS = {
    Exchange.BinanceSpot: BINANCE_SPOT_KEYS,
    Exchange.BinanceSpotMargin: BINANCE_SPOT_KEYS,
    Exchange.BinanceLinear: BINANCE_FUTURES_KEYS,
    Exchange.BinanceInverse: BINANCE_FUTURES_KEYS,
    Exchange.BinanceOption: Keys("side", "quantity", {"timeInForce": ["time_in_force"], "type": ["order_type"],
                                                      "reduceOnly": ["is_reduce_only"]}),
    Exchange.BybitSpot: BYBIT_KEYS,
    Exchange.BybitSpotMargin: BYBIT_KEYS,
    Exchange.BybitLinear: BYBIT_KEYS,
    Exchange.BybitInverse: BYBIT_KEYS,
    Exchange.BybitOption: BYBIT_KEYS,
    Exchange.BybitCopyTrade: Keys("side", "qty", {"timeInForce": ["time_in_force"]}),
    Exchange.OkxSpot: OKX_KEYS,
    Exchange.OkxSpotMargin: OKX_KEYS,
    Exchange.OkxLinear: OKX_REDUCING_KEYS,
    Exchange.OkxInverse: OKX_REDUCING_KEYS,
    Exchange.OkxOption: OKX_REDUCING_KEYS,
    Exchange.KucoinSpot: KUCOIN_SPOT_KEYS,
    Exchange.KucoinSpotMargin: KUCOIN_SPOT_KEYS,
    Exchange.KucoinLinear: KUCOIN_FUTURES_KEYS,
    Exchange.KucoinInverse: KUCOIN_FUTURES_KEYS,
    Exchange.GateIoLinear: GATE_FUTURES_KEYS,
    Exchange.GateIoInverse: GATE_FUTURES_KEYS,
    Exchange.GateIoOption: GATE_FUTURES_KEYS,
    Exchange.GateIoSpot: GATE_SPOT_KEYS,
    Exchange.GateIoSpotMargin: GATE_SPOT_KEYS,
    Exchange.ZoomexLinear: ZOOMEX_KEYS,
    Exchange.ZoomexInverse: ZOOMEX_KEYS,
    Exchange.MexcLinear: MEXC_CONTRACT_KEYS,
    Exchange.MexcInverse: MEXC_CONTRACT_KEYS,
    Exchange.MexcSpot: Keys("side", "origQty", {"type": ["order_type"]}),
    Exchange.BitmartLinear: BITMART_CONTRACT_KEYS,
    Exchange.BitmartInverse: BITMART_CONTRACT_KEYS,
    Exchange.BitmartSpot: Keys("side", "size", {"type": ["order_type"]}),
    Exchange.GmexSpot: Keys("entrust_type", "amount", {"type": ["order_type"]}),
    # A Paradigm order names its strategy, and has no symbol.
    Exchange.ParadigmFutureSpreadDashboard: Keys("side", "amount_decimal", {"type": ["order_type"],
                                                                             "time_in_force": ["time_in_force"]},
                                                 symbol=False),
}
UNKNOWN_FORMS = {"absent": ABSENT, "null": None, "empty": ""}


def one_change_per_row(kind: Exchange):
    """The kind's recorded open order once per key and form of an unknown value (left out, null,
    empty), each with an id of its own (before its change); the key and form of each id's row."""
    listed = LISTED[kind]
    reply = recorded(listed.reply) if isinstance(listed.reply, str) else json.loads(json.dumps(listed.reply))
    rows = listed.rows(reply)
    template = {**rows[0], **listed.base, listed.symbol[0]: listed.symbol[1]}
    id_key = listed.ids[0]
    numeric = isinstance(template[id_key], int)
    rows.clear()
    changed = {}
    for key in template:
        for form, value in UNKNOWN_FORMS.items():
            n = len(rows) + 1
            row = {**template, id_key: 800000 + n if numeric else f"order-{n}"}
            changed[str(row[id_key])] = (key, form)
            if value is ABSENT:
                del row[key]
            else:
                row[key] = value
            rows.append(row)
    return reply, changed


def test_every_kind_names_what_identifies_its_orders():
    assert set(KEYS) == set(Exchange)


@pytest.mark.parametrize("kind", list(KEYS), ids=repr)
def test_an_open_order_is_left_out_only_without_its_id_symbol_side_or_quantity(venues, kind):
    """Each key of a recorded open order left out, null or empty in turn: the row is listed unless
    the key is its id, symbol, side or quantity; what the key alone tells reads as None."""
    keys = KEYS[kind]
    identifying = {LISTED[kind].ids[0], keys.side, keys.quantity} | ({LISTED[kind].symbol[0]} if keys.symbol else set())
    reply, changed = one_change_per_row(kind)
    got = {o.exchange_order_id: o for o in open_orders_listed(venues, kind, reply)}
    kept = {n for n, (key, _) in changed.items() if key not in identifying}
    assert sorted(changed[n] for n in kept - set(got)) == [], "left out"
    # Listed without their symbol, side or quantity; the rows without an id would show here too.
    assert sorted(changed.get(n, n) for n in set(got) - kept) == [], "listed"
    not_none = {(key, form, attribute): getattr(got[n], attribute) for n, (key, form) in changed.items() if n in got
                for attribute in keys.unknown.get(key, []) if getattr(got[n], attribute) is not None}
    assert not_none == {}


def test_a_gate_position_without_a_readable_leverage_is_listed_with_its_margin_unknown(venues):
    """Gate.io futures positions whose leverage is not given as a number (no "leverage" nor
    "lever", null, blank, a text) are listed all the same: leverage 0.0 and margin None."""
    kind = Exchange.GateIoLinear
    row, keys = serve_listing(venues, kind)
    [documented] = recorded("gateio/futures_usdt_positions.docexample.json")
    forms = [ABSENT, None, "", "abc"]
    rows = []
    for n, lever in enumerate(forms):
        position = {**documented, "contract": "XRP_USDT", "size": -(n + 1)}
        position.pop("leverage", None)
        if lever is ABSENT:
            position.pop("lever")
        else:
            position["lever"] = lever
        rows.append(position)
    rows.append({**documented, "contract": "XRP_USDT", "size": 7, "lever": "5"})
    venues.serve(*row.positions, rows)

    async def main():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        return await trader.get_open_positions(kind)

    listed = asyncio.run(main())
    assert [(round(p.quantity / 10), p.leverage, p.margin) for p in listed] == [  # 10 XRP a contract
        (1, 0.0, None), (2, 0.0, None), (3, 0.0, None), (4, 0.0, None), (7, 5.0, PositionMargin.Isolated)]


GATE_LISTED_LATE = recorded("gateio/futures_usdt_contracts.trimmed.json")
GATE_LISTED_LATE.append({**next(c for c in GATE_LISTED_LATE if c["name"] == "XRP_USDT"), "name": "BTC_USDT"})
GATE_LATE_ORDERS = [{**row, "contract": "BTC_USDT"} for row in recorded("gateio/futures_usdt_open_orders.docexample.json")]
GATE_LATE_POSITIONS = [{**row, "contract": contract} for row in recorded("gateio/futures_usdt_positions.docexample.json")
                       for contract in ("BTC_USDT", "XRP_USDT")]


@pytest.mark.parametrize("kind, route, rows, call", [
    (Exchange.GateIoLinear, KINDS[Exchange.GateIoLinear].orders, GATE_LATE_ORDERS * 2,
     lambda trader: trader.get_open_orders(BTC)),
    (Exchange.GateIoInverse, KINDS[Exchange.GateIoInverse].orders, GATE_LATE_ORDERS * 2,
     lambda trader: trader.get_open_orders(BTC)),
    (Exchange.GateIoLinear, KINDS[Exchange.GateIoLinear].positions, GATE_LATE_POSITIONS,
     lambda trader: trader.get_open_positions(Exchange.GateIoLinear)),
], ids=["linear open orders", "inverse open orders", "linear positions"])
def test_gate_io_futures_rows_of_a_contract_listed_since_connect_are_read_with_the_list_read_again(
        venues, kind, route, rows, call):
    """Open orders and positions naming a contract the list read on connecting lacks: the list is
    read again once, and the rows are listed. A list that cannot be read again fails the call with
    the read's class, naming the contract (no row is silently left out, nothing told twice)."""
    from rt_support import core_records

    row, keys = serve_listing(venues, kind)
    host, _, path = [(h, "GET", p) for h, p, _ in row.listing][0]
    venues.serve(*route, rows)

    def lists():
        return sum(1 for r in venues.requests if r[:3] == (host, "GET", path))

    async def main(connected):
        venues.serve(host, "GET", path, recorded(row.listing[0][2]))
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        connected()
        with core_records() as records:
            try:
                return await call(trader), records
            except Exception as e:  # noqa: BLE001 - the test looks at it
                return e, records

    listed, _ = asyncio.run(main(lambda: venues.serve(host, "GET", path, GATE_LISTED_LATE)))
    named = [r.symbol if isinstance(r.symbol, str) else f"{r.symbol.base}_{r.symbol.quote}" for r in listed]
    assert sorted(named) == sorted(r["contract"] for r in rows)
    assert lists() == 2  # on connecting, and once for the contract

    failed, records = asyncio.run(main(lambda: venues.serve(host, "GET", path, b"<html>down</html>", status=503)))
    assert isinstance(failed, ServiceUnavailableError), failed
    assert ("the venue's reply names BTC_USDT, which the instrument list lacks and could not be read "
            "again (") in str(failed)
    assert [m for level, m in records if level >= 30] == []


# Bybit copy trading's rows beside its filled opening sell order (the recorded "ct-filled-sell-1",
# 0.4 BTCUSDT): each made from the recorded resting buy order by one change, or no order at all.
def copy_trade_row(n: int, **changes):
    [_, resting] = recorded("bybit/copytrade_order_list.json")["result"]["list"]
    row = {**resting, "orderId": f"ct-{n}"}
    for key, value in changes.items():
        if value is ABSENT:
            row.pop(key)
        else:
            row[key] = value
    return row


COPY_TRADE_LISTED = [
    copy_trade_row(1, leverage=ABSENT), copy_trade_row(2, orderLinkId=ABSENT), copy_trade_row(3, isIsolated=ABSENT),
    copy_trade_row(4, leavesQty=ABSENT), copy_trade_row(5, tpTriggerBy=None), copy_trade_row(6, isIsolated="true"),
    copy_trade_row(7, leverage=10), copy_trade_row(8, createdTime="soon"), copy_trade_row(9, timeInForce=None),
    copy_trade_row(10, copyTradeOrderStatus=None), copy_trade_row(11, price=""), copy_trade_row(12, side="bUY"),
]
COPY_TRADE_LEFT_OUT = [
    copy_trade_row(20, side=""), copy_trade_row(21, side="None"), copy_trade_row(22, side=ABSENT),
    copy_trade_row(23, qty=ABSENT), copy_trade_row(24, qty="much"), copy_trade_row(25, symbol=None),
    copy_trade_row(26, orderId=None), "ct-27", 27, None, [], {}, ["ct-28", "", "BTCUSDT"],
]


def test_copy_trading_lists_and_closes_around_rows_it_cannot_read(venues):
    """One unreadable row no longer fails Bybit copy trading's open orders, nor the placement that
    lists them first: a row is left out only without its id, symbol, side or quantity, and the
    filled opening order of the other side is still closed before the rest is placed."""
    kind, row = Exchange.BybitCopyTrade, KINDS[Exchange.BybitCopyTrade]
    reply = recorded("bybit/copytrade_order_list.json")
    reply["result"]["list"] = COPY_TRADE_LEFT_OUT[:4] + reply["result"]["list"][:1] + COPY_TRADE_LISTED \
        + COPY_TRADE_LEFT_OUT[4:]
    venues.clear()
    for host, path, listing in row.listing:
        venues.serve(host, "GET", path, recorded(listing))
    venues.serve(*row.orders, reply)
    closed = {"retCode": 0, "retMsg": "OK", "result": {"orderId": "ct-closed", "orderLinkId": ""}}
    venues.serve("api.bybit.com", "POST", "/contract/v3/private/copytrading/order/close", closed)
    venues.serve("api.bybit.com", "POST", "/contract/v3/private/copytrading/order/create",
                 recorded("bybit/copytrade_order_create.json"))
    keys = credentials_file(venues.folder, kind, row)

    async def main():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        listed = await trader.get_open_orders(BTC)
        placed = await trader.place_order(kind, BTC, OrderSide.Buy, OrderType.Market, TimeInForce.GTC, 0.5, 0.0,
                                          False, False, False)
        return listed, placed

    listed, placed = asyncio.run(main())
    assert [o.exchange_order_id for o in listed] == ["ct-filled-sell-1"] + [r["orderId"] for r in COPY_TRADE_LISTED]
    assert {o.exchange_order_id: o.time_in_force for o in listed}["ct-9"] is None
    assert {o.exchange_order_id: o.side for o in listed}["ct-12"] is OrderSide.Buy
    # The 0.4 sold is closed, the 0.1 left is placed.
    assert placed.exchange_order_id == "ct-created-9"
    orders = "/contract/v3/private/copytrading/order/"
    seen = [(method, path[len(orders):]) for _, method, path, _ in venues.requests if path.startswith(orders)]
    assert seen == [("GET", "list"), ("GET", "list"), ("POST", "close"), ("POST", "create")]


@pytest.mark.parametrize("setting, named", [
    ("not json", "MARANTHEX_ENDPOINTS is not valid JSON"),
    ('["api.bybit.com"]', "MARANTHEX_ENDPOINTS must be a JSON object"),
    ('{"api.bybit.com": 8443}', "MARANTHEX_ENDPOINTS: the value for api.bybit.com must be a string"),
    ('{"api.bybit.com": "127.0.0.1:8443"}', "MARANTHEX_ENDPOINTS: the value for api.bybit.com is not an absolute URL"),
    ('{"https://api.bybit.com": "https://127.0.0.1:8443"}',
     'MARANTHEX_ENDPOINTS: the key "https://api.bybit.com" is not a bare host name'),
    ('{"api.bybit.com:443": "https://127.0.0.1:8443"}',
     'MARANTHEX_ENDPOINTS: the key "api.bybit.com:443" is not a bare host name'),
    ('{"api.bybit.com.": "https://127.0.0.1:8443"}',
     'MARANTHEX_ENDPOINTS: the key "api.bybit.com." is not a bare host name'),
    # Bare host names that are no host this library calls: they would divert nothing.
    *[(json.dumps({"api.bybit.com": "https://127.0.0.1:8443", key: "https://127.0.0.1:8443"}),
       f'MARANTHEX_ENDPOINTS: the key "{key}" names no host this library calls; Bybit\'s hosts: api.bybit.com, '
       'stream.bybit.com, api-testnet.bybit.com, stream-testnet.bybit.com')
      for key in ("api.bybt.com", "bybit.com", "-api.bybit.com", "127.0.0.1")],
    # The data service's host: called, but chosen by its own settings.
    (json.dumps({"api.bybit.com": "https://127.0.0.1:8443", "data.maranthex.io": "https://127.0.0.1:8443"}),
     'MARANTHEX_ENDPOINTS: the key "data.maranthex.io" names the host of the historical-data service, whose '
     "addresses DATASOURCE_RESTFUL_HOST and DATASOURCE_WS_URL choose (MARANTHEX_ENDPOINTS diverts the venues' hosts "
     "only)"),
    # The management service's host (the test sets MANAGEMENT_API_URL to https://manage.example.test/api).
    (json.dumps({"api.bybit.com": "https://127.0.0.1:8443", "manage.example.test": "https://127.0.0.1:8443"}),
     'MARANTHEX_ENDPOINTS: the key "manage.example.test" names the host of the management service, whose address '
     "MANAGEMENT_API_URL chooses (MARANTHEX_ENDPOINTS diverts the venues' hosts only)"),
], ids=["not JSON", "not an object", "not a text", "not a URL", "key with a scheme", "key with a port",
        "key with a trailing dot", "a typo of a host", "a parent domain", "a leading hyphen", "an address",
        "the data service's host", "the management service's host"])
def test_a_malformed_endpoint_setting_fails_the_connection_never_reaching_the_venue(venues, setting, named,
                                                                                     monkeypatch):
    """A user who meant a loopback venue never reaches the real one: the setting that does not
    parse, or has a key naming no host the library calls, fails the first call that would use it,
    naming the setting and the bad entry."""
    kind = Exchange.BybitLinear
    keys = credentials_file(venues.folder, kind, KINDS[kind])
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", setting)
    monkeypatch.setenv("MANAGEMENT_API_URL", "https://manage.example.test/api")  # not called: the keys file is given
    async def main():
        return await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)

    with pytest.raises(Exception, match=re.escape("Invalid configuration: " + named)):
        asyncio.run(main())
