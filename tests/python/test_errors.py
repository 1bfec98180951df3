"""maranthex.errors: one class per failure kind, raised by the Trader and the runtime with the
system's message (so `except Exception` code keeps working), carrying the kind, the venue's code
and the wait of a rate limit."""
import asyncio
import base64
import builtins
import json
import logging
import os
import pickle
import re
import signal
from datetime import datetime, timezone
from urllib.parse import parse_qsl, quote

import pytest

import maranthex
from conftest import ROOT
from maranthex import errors
from maranthex.models import (Environment, Exchange, OrderSide, OrderType, RuntimeConfig, RuntimeMode, Symbol,
                              TimeInForce)
from maranthex.runtime import Runtime
from maranthex.trader import Trader
from rt_support import core_records
from test_trader_kinds import KINDS as VENUE_KINDS
from test_trader_kinds import credentials_file, recorded
from tools.fake_venues import FakeVenues, keys_file

# (the system's kind, its class)
KINDS = [
    ("Unknown", errors.ExchangeError),
    ("RateLimit", errors.RateLimitError),
    ("InsufficientFunds", errors.InsufficientFundsError),
    ("InvalidOrder", errors.InvalidOrderError),
    ("OrderNotFound", errors.OrderNotFoundError),
    ("OrderCompleted", errors.OrderCompletedError),
    ("UnknownOutcome", errors.UnknownOutcomeError),
    ("ServiceUnavailable", errors.ServiceUnavailableError),
    ("Authentication", errors.AuthenticationError),
    ("Timeout", errors.TimeoutError),
    ("Send", errors.SendError),
    ("ParsingError", errors.ParsingError),
    ("UnviableParameter", errors.UnviableParameterError),
]


def test_the_classes():
    assert sorted(errors.__all__) == sorted([cls.__name__ for _, cls in KINDS] +
                                            ["StreamError", "ManagementError", "ConfigError", "NotSupportedError"])
    for cls, kind in ((errors.StreamError, "Stream"), (errors.ManagementError, "Management")):
        assert issubclass(cls, errors.ExchangeError) and cls("x").kind == kind
    assert not issubclass(errors.NotSupportedError, errors.ExchangeError)
    for kind, cls in KINDS:
        assert issubclass(cls, errors.ExchangeError) and issubclass(cls, Exception)
        made = cls("refused", code=7)
        assert (str(made), made.kind, made.code, made.retry_after) == ("refused", kind, 7, None)
        copy = pickle.loads(pickle.dumps(made))
        assert (type(copy), str(copy), copy.kind, copy.code) == (cls, "refused", kind, 7)
    # The package's TimeoutError is an exchange error only; the built-in one stays where it is.
    assert not issubclass(errors.TimeoutError, builtins.TimeoutError)
    assert not hasattr(maranthex, "TimeoutError")
    assert issubclass(errors.ConfigError, ValueError) and not issubclass(errors.ConfigError, errors.ExchangeError)
    # A unified client's unreadable reply is a parsing error.
    assert type(maranthex._exchange_error("SerDe", "expected value", None, None)) is errors.ParsingError


@pytest.mark.parametrize("kind, cls", KINDS)
def test_a_failure_raises_the_class_of_its_kind(kind, cls):
    raised = maranthex._exchange_error(kind, "Type: x Message: y Code Some(1)", 1, 2.5 if kind == "RateLimit" else None)
    assert type(raised) is cls
    assert (raised.kind, raised.code, str(raised)) == (kind, 1, "Type: x Message: y Code Some(1)")
    assert raised.retry_after == (2.5 if kind == "RateLimit" else None)


# ---- Through the Trader, on a loopback Binance USD-M venue ---------------------------------------------

FAPI = "fapi.binance.com"


@pytest.fixture
def venue(tmp_path, monkeypatch):
    fake = FakeVenues(str(tmp_path)).serve_in_thread()
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", fake.endpoints())
    monkeypatch.setenv("SSL_CERT_FILE", fake.ca)
    with open(os.path.join(ROOT, "qz-exchanges", "tests", "data", "binance", "usdm", "exchange_info.json")) as f:
        fake.serve(FAPI, "GET", "/fapi/v1/exchangeInfo", json.load(f))
    fake.folder = str(tmp_path)
    yield fake
    fake.close()


def binance_refusal(code, message, status=400):
    return dict(body={"code": code, "msg": message}, status=status)


# (how the venue answers the order, class, code, retry_after, a text of the message)
ORDER_FAILURES = [
    (binance_refusal(-2019, "Margin is insufficient."), errors.InsufficientFundsError, -2019, None,
     "Margin is insufficient."),
    (binance_refusal(-1111, "Precision is over the maximum defined for this asset."), errors.InvalidOrderError, -1111,
     None, "Precision is over"),
    (binance_refusal(-2015, "Invalid API-key, IP, or permissions for action."), errors.AuthenticationError, -2015,
     None, "Invalid API-key"),
    (binance_refusal(-1102, "Mandatory parameter 'price' was not sent."), errors.UnviableParameterError, -1102, None,
     "Mandatory parameter"),
    (binance_refusal(-1003, "Too many requests.", status=429) | dict(headers={"Retry-After": "3"}),
     errors.RateLimitError, -1003, 3.0, "Too many requests."),
    (binance_refusal(-4164, "Order's notional must be no smaller than 100."), errors.ExchangeError, -4164, None,
     "notional"),
    (dict(body=b"<html>Service Unavailable</html>", status=503), errors.ServiceUnavailableError, None, None,
     "Service Unavailable"),
    # Placed, perhaps: the venue took the order and its reply does not read.
    (dict(body=b"{not json", status=200), errors.UnknownOutcomeError, None, None, "{not json"),
    ("cut", errors.UnknownOutcomeError, None, None, "the order may have been placed: check open orders"),
]


@pytest.mark.parametrize("reply, cls, code, retry_after, text", ORDER_FAILURES,
                         ids=lambda v: getattr(v, "__name__", ""))
def test_the_trader_raises_each_venue_failure_by_kind(venue, reply, cls, code, retry_after, text):
    if reply == "cut":
        venue.cut(FAPI, "POST", "/fapi/v1/order")
    else:
        venue.serve(FAPI, "POST", "/fapi/v1/order", **reply)
    keys = keys_file(venue.folder, "keys.json", [{"exchange": "binance_linear", "api_key": "k", "api_secret": "s",
                                                 "environment": "mainnet"}])

    async def main():
        trader = await Trader.connect(None, None, Exchange.BinanceLinear, Environment.Mainnet, False,
                                      exchange_keys=keys)
        with pytest.raises(errors.ExchangeError) as failed:
            await trader.place_order(Exchange.BinanceLinear, Symbol("BTC", "USDT"), OrderSide.Buy, OrderType.Limit,
                                     TimeInForce.GTC, 1.0, 20000.0, False, False, False)
        return failed.value

    with core_records() as records:
        failure = asyncio.run(main())
    assert type(failure) is cls
    # The raised error is the failure's one account: no record above INFO tells it again.
    assert [(level, text) for level, text in records if level >= logging.WARNING] == []
    assert (failure.code, failure.retry_after) == (code, retry_after)
    assert str(failure).startswith("An error occurred while calling the exchange's rest API: Type: ")
    assert text in str(failure)
    # Placed once, whatever the answer: an order request is never sent again.
    assert [r[1:3] for r in venue.requests if r[2] == "/fapi/v1/order"] == [("POST", "/fapi/v1/order")]


def test_the_trader_raises_send_and_order_completed_failures(venue, monkeypatch):
    keys = keys_file(venue.folder, "keys.json", [
        {"exchange": "zoomex_inverse", "api_key": "k", "api_secret": "s", "environment": "mainnet"},
        {"exchange": "paradigm_future_spread_dashboard", "api_key": "k",
         "api_secret": base64.b64encode(b"s").decode(), "environment": "mainnet"}])
    data = os.path.join(ROOT, "qz-exchanges", "tests", "data")
    with open(os.path.join(data, "paradigm", "strategies_page2.constructed.json")) as f:
        venue.serve("api.fs.prod.paradigm.co", "GET", "/v1/fs/strategies", json.load(f))
    venue.serve("api.fs.prod.paradigm.co", "DELETE", "/v1/fs/orders/o-1",
                {"code": 4003, "message": "Order is already closed"}, status=400)

    async def main():
        paradigm = await Trader.connect(None, None, Exchange.ParadigmFutureSpreadDashboard, Environment.Mainnet,
                                        False, exchange_keys=keys)
        with pytest.raises(errors.OrderCompletedError) as completed:
            await paradigm.cancel_order(Exchange.ParadigmFutureSpreadDashboard, exchange_order_id="o-1")
        # A venue that cannot be reached (nothing listens on port 1): the request was never sent.
        monkeypatch.setenv("MARANTHEX_ENDPOINTS", json.dumps({"openapi.zoomex.com": "https://127.0.0.1:1"}))
        zoomex = await Trader.connect(None, None, Exchange.ZoomexInverse, Environment.Mainnet, False,
                                      exchange_keys=keys)
        with pytest.raises(errors.SendError) as unsent:
            await zoomex.get_open_orders(Symbol("BTC", "USD"))
        return completed.value, unsent.value

    completed, unsent = asyncio.run(main())
    assert (completed.kind, completed.code) == ("OrderCompleted", 4003) and "Order is already closed" in str(completed)
    assert unsent.kind == "Send" and unsent.code is None


# ---- Through the runtime -------------------------------------------------------------------------------


class CatchingStrategy:
    """Places one order in on_init and keeps what it raised."""

    def __init__(self):
        self.raised = []

    async def on_init(self, trader):
        try:
            await trader.open(Exchange.BybitLinear, Symbol("XRP", "USDT"), OrderSide.Buy, 10.0, limit=1.05)
        except errors.ExchangeError as e:
            self.raised.append(e)
        os.kill(os.getpid(), signal.SIGINT)

    async def on_candle_closed(self, trader, topic, symbol, data):
        pass

    async def on_datasource_interval(self, trader, topic, data):
        pass

    async def on_order_update(self, trader, update):
        pass

    async def on_trade(self, trader, trade):
        pass

    async def on_active_order_interval(self, trader, orders):
        pass

    async def on_backtest_complete(self, trader):
        pass

    async def set_param(self, identifier, value):
        pass


@pytest.mark.parametrize("script, cls, code", [
    (lambda bybit: bybit.fail_next("/v5/order/create", 110007, "ab not enough for new order"),
     errors.InsufficientFundsError, 110007),
    (lambda bybit: bybit.fail_next("/v5/order/create", 10003, "API key is invalid."), errors.AuthenticationError,
     10003),
    (lambda bybit: bybit.cut_next("/v5/order/create"), errors.UnknownOutcomeError, None),
], ids=["insufficient funds", "authentication", "unknown outcome"])
def test_a_strategy_catches_the_kind_of_a_live_order_failure(live_venue, script, cls, code):
    from test_runtime_live import live_config

    script(live_venue.bybit)
    strategy = CatchingStrategy()

    async def main():
        rt = Runtime()
        await rt.connect(live_config(live_venue.keys_file("testnet"), datasource_topics=()), strategy)
        return await asyncio.wait_for(rt.start(), 30)

    asyncio.run(main())
    [raised] = strategy.raised
    assert (type(raised), raised.code) == (cls, code)
    assert str(raised).startswith("Failed strategy order: An error occurred while calling the exchange's rest API: ")


def test_a_back_test_raises_the_simulated_traders_refusals_by_kind(services):
    from rt_support import backtest_config

    class Strategy(CatchingStrategy):
        async def on_init(self, trader):
            pass

        async def on_candle_closed(self, trader, topic, symbol, data):
            if self.raised:
                return
            try:
                await trader.cancel(Exchange.BybitLinear, symbol, "no-such-order")
            except errors.OrderNotFoundError as e:
                self.raised.append(e)

    strategy = Strategy()

    async def main():
        rt = Runtime()
        await rt.connect(backtest_config(), strategy)
        return await rt.start()

    asyncio.run(main())
    [raised] = strategy.raised
    assert raised.kind == "OrderNotFound" and raised.code is None
    assert str(raised) == (
        'Failed cancel order: Failed to find order with ClientOrderId("no-such-order") in the order pool')


def test_runtime_configuration_refusals_are_config_errors(tmp_path):
    config = RuntimeConfig(RuntimeMode.LiveTestnet, [], [], False, 1, exchange_keys=str(tmp_path / "missing.json"))
    with pytest.raises(errors.ConfigError, match="^Failed to parse config: `data_count` is required"):
        Runtime().connect(config, CatchingStrategy())
    config.data_count = 3

    async def main():
        await Runtime().connect(config, CatchingStrategy())

    with pytest.raises(errors.ConfigError) as refused:
        asyncio.run(main())
    assert str(refused.value) == ("Failed to create a runtime: No such file or directory (os error 2) "
                                  f"(exchange-keys file {tmp_path / 'missing.json'})")


def test_a_venue_down_when_the_trader_connects_raises_service_unavailable(venue):
    venue.clear()  # no instrument list: the venue answers its maintenance page
    keys = keys_file(venue.folder, "keys.json", [{"exchange": "binance_linear", "api_key": "k", "api_secret": "s",
                                                 "environment": "mainnet"}])

    async def main():
        await Trader.connect(None, None, Exchange.BinanceLinear, Environment.Mainnet, False, exchange_keys=keys)

    with pytest.raises(errors.ServiceUnavailableError) as down:
        asyncio.run(main())
    assert str(down.value).startswith("Failed creating a Trader: Failed creating an exchange rest client: Type: "
                                      "ServiceUnavailable Message: ")


# ---- Causes with a class of their own: a client's refusals, a kind's missing operations, the ----------
# ---- management service; a venue's refused key whatever its status ------------------------------------

@pytest.fixture
def venues(tmp_path, monkeypatch):
    """Every venue's REST hosts on one loopback server (answering what each test serves)."""
    fake = FakeVenues(str(tmp_path)).serve_in_thread()
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", fake.endpoints())
    monkeypatch.setenv("SSL_CERT_FILE", fake.ca)
    fake.folder = str(tmp_path)
    yield fake
    fake.close()


def connect_kind(venues, kind):
    venues.clear()
    for host, path, reply in VENUE_KINDS[kind].listing + VENUE_KINDS[kind].read_later:
        venues.serve(host, "GET", path, recorded(reply) if isinstance(reply, str) else reply)
    keys = credentials_file(venues.folder, kind, VENUE_KINDS[kind])
    return Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)


def order(kind, symbol, quantity=1.0, client=None):
    return lambda trader: trader.place_order(kind, symbol, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, quantity,
                                             100.0, False, False, False, client_order_id=client)


def strategy_order(quantity):
    """A Paradigm order on the listed strategy SOL-PERP_DBT (orders from 0.1, in steps of it)."""
    return lambda trader: trader.place_order(Exchange.ParadigmFutureSpreadDashboard, Symbol("SOL", "USD"),
                                             OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, quantity, 100.0, False,
                                             False, False, extra_params={"strategy_name": "SOL-PERP_DBT"})


def buy(kind, symbol, quantity, price=100.0, order_type=OrderType.Limit, extra=None):
    """A buy of `quantity` at `price` on `kind`, with the extra parameters the kind's placement takes."""
    extra = extra if extra is not None else (VENUE_KINDS[kind].place or (None, None))[1]
    return lambda trader: trader.place_order(kind, symbol, OrderSide.Buy, order_type, TimeInForce.GTC, quantity, price,
                                             False, False, False, extra_params=extra)


OKX_CALL = {"option_delivery_date": "1734422400000", "option_price": "92000", "option_type": "C"}
BTC_USD = Symbol("BTC", "USD")
# Where a market lists no largest order: 2^52 steps of its size step, as far as a double counts them.
NO_MAXIMUM = " (2^52 steps of {}: the market lists no maximum)"


def cancel_one(kind, symbol, order_id):
    return lambda trader: trader.cancel_order(kind, symbol, exchange_order_id=order_id)


REST = "An error occurred while calling the exchange's rest API: "
# What a placement refused for a pair the instrument list lacks says of it.
UNLISTED = (" (the venue's instrument list as read at that moment lacks it: a list read answers every call of the "
            "second after it, and those naming a symbol it was read for during ten seconds; a later call reads the "
            "list again)")
JAN_3 = datetime(2022, 1, 3, tzinfo=timezone.utc)  # within the bundled BTC/USD candles
# (kind, the call, class, message); nothing reaches the venue but the instrument list.
REFUSED_BEFORE_SENDING = [
    (Exchange.OkxLinear, order(Exchange.OkxLinear, Symbol("DOGE", "XYZ")), errors.InvalidOrderError,
     REST + 'This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "XYZ" }' + UNLISTED),
    (Exchange.BybitLinear, order(Exchange.BybitLinear, Symbol("ETH", "USDT"), float("nan")), errors.InvalidOrderError,
     REST + "The quantity is invalid: NaN"),
    (Exchange.BybitSpot, lambda trader: trader.get_open_positions(Exchange.BybitSpot), errors.NotSupportedError,
     REST + "Rest API does not support get open positions!"),
    (Exchange.ZoomexLinear, lambda trader: trader.subscribe_position_update(), errors.NotSupportedError,
     "Failed to subscribe to position update: Failed creating a position listener: Unknown: This exchange is has no "
     "support yet"),
    (Exchange.OkxLinear, lambda trader: trader.subscribe_order_update(), errors.NotSupportedError,
     "Failed to subscribe to order update: okx_linear is not supported at the moment"),
    # GMEX cancels by exchange order id only with the order's side.
    (Exchange.GmexSpot, lambda trader: trader.cancel_order(Exchange.GmexSpot, Symbol("BTC", "USDT"),
                                                           exchange_order_id="7"), errors.InvalidOrderError,
     REST + 'A cancellation by exchange order id needs the extra parameter "side" (buy or sell)'),
    # BROCKUSDT takes limit orders worth 1 to 2000000 USDT.
    (Exchange.MexcSpot, order(Exchange.MexcSpot, Symbol("BROCK", "USDT"), 20001.0), errors.InvalidOrderError,
     REST + "The order value is invalid: 2000100.0, order value must be within: 1.0, and: 2000000.0"),
    # Below one unit of BROCKUSDT's last decimal (it names no step of its own): cut to nothing.
    (Exchange.MexcSpot, order(Exchange.MexcSpot, Symbol("BROCK", "USDT"), 0.009), errors.InvalidOrderError,
     REST + "The quantity is invalid: 0.009, quantity must be within: 0.01"),
    (Exchange.MexcSpot, buy(Exchange.MexcSpot, Symbol("BROCK", "USDT"), 1.0, float("nan")), errors.InvalidOrderError,
     REST + "The price is invalid: NaN"),
    # A Paradigm strategy names its smallest order (the symbol information's smallest quantity is its
    # block size) and no largest one: the client sends no more than 10^12.
    *[(Exchange.ParadigmFutureSpreadDashboard, strategy_order(quantity), errors.InvalidOrderError,
       REST + f"The quantity is invalid: {shown}, quantity must be at least the strategy's min_order_size: 0.1")
      for quantity, shown in ((0.0, "0.0"), (-1.0, "-1.0"), (0.05, "0.05"))],
    (Exchange.ParadigmFutureSpreadDashboard, strategy_order(1e15), errors.InvalidOrderError,
     REST + "The quantity is invalid: 1000000000000000.0, quantity must be at most: 1000000000000.0 (Paradigm names "
     "no maximum: the client sends no more)"),
    # BTCUSDT's orders are worth at least 10 USDT.
    (Exchange.BinanceLinear, order(Exchange.BinanceLinear, Symbol("BTC", "USDT"), 0.001), errors.InvalidOrderError,
     REST + "The order value is invalid: 0.1, order value must be greater than: 10.0"),
    # An OKX option market buy sends quantity x price, held to maxMktSz (5000).
    (Exchange.OkxOption, buy(Exchange.OkxOption, BTC_USD, 4000.0, 10.0, OrderType.Market, OKX_CALL),
     errors.InvalidOrderError, REST + "The quantity is invalid: 4000.0, in market order the quantity multiply market "
     "price must be at most: 5000.0"),
    # OKX's BTC-USD-SWAP: contracts of 100 USD, market orders up to 30000 of them.
    (Exchange.OkxInverse, buy(Exchange.OkxInverse, BTC_USD, 3000100.0, 100.0, OrderType.Market),
     errors.InvalidOrderError, REST + "The quantity is invalid: 3000100.0, one contract value is: 100.0, so market "
     "order quantity must be at most: 3000000.0"),
    # XBTUSDTM: lots of 0.001 BTC, at most 1000000 of them; XRP_USDT contracts of 10 XRP, at most 680000.
    (Exchange.KucoinLinear, buy(Exchange.KucoinLinear, Symbol("BTC", "USDT"), 1e18), errors.InvalidOrderError,
     REST + "The quantity is invalid: 1e18, quantity must be at most: 1000.0"),
    (Exchange.GateIoLinear, buy(Exchange.GateIoLinear, Symbol("XRP", "USDT"), 1e18, 0.5), errors.InvalidOrderError,
     REST + "The quantity is invalid: 1e18, quantity must be at most: 6800000.0"),
    (Exchange.GateIoInverse, buy(Exchange.GateIoInverse, Symbol("XRP", "USDT"), 5.0, 0.5), errors.InvalidOrderError,
     REST + "The quantity is invalid: 5.0, quantity must be greater: 10.0"),
    (Exchange.GateIoInverse, buy(Exchange.GateIoInverse, Symbol("XRP", "USDT"), -1.0, 0.5), errors.InvalidOrderError,
     REST + "The quantity is invalid: -1.0, quantity must be greater: 10.0"),
    # Gate.io's BTC_USDT takes at most 100 BTC; Bitmart's and GMEX's lists name no largest order.
    (Exchange.GateIoSpot, buy(Exchange.GateIoSpot, Symbol("BTC", "USDT"), 1e15), errors.InvalidOrderError,
     REST + "The quantity is invalid: 1000000000000000.0, quantity must be at most: 100.0"),
    (Exchange.BitmartSpot, buy(Exchange.BitmartSpot, Symbol("BTC", "USDT"), 1e15), errors.InvalidOrderError,
     REST + "The quantity is invalid: 1000000000000000.0, quantity must be at most: 45035996273.70496"
     + NO_MAXIMUM.format("1e-5")),
    (Exchange.GmexSpot, buy(Exchange.GmexSpot, Symbol("BTC", "USDT"), 1e15), errors.InvalidOrderError,
     REST + "The quantity is invalid: 1000000000000000.0, quantity must be at most: 450359962737.0496"
     + NO_MAXIMUM.format("0.0001")),
    *[(Exchange.GmexSpot, buy(Exchange.GmexSpot, Symbol("BTC", "USDT"), quantity, 100.0, OrderType.Market),
       errors.InvalidOrderError, REST + text)
      for quantity, text in ((0.0, "The quantity is invalid: 0.0, quantity must be greater than: 0.0"),
                             (-1.0, "The quantity is invalid: -1.0, quantity must be greater than: 0.0"),
                             (1e-12, "The order value is invalid: 1e-10, order value must be at least: 0.0001"))],
    # Zoomex's inverse BTCUSD: whole contracts from 1 to 1000000, from the list its placement reads.
    *[(Exchange.ZoomexInverse, buy(Exchange.ZoomexInverse, BTC_USD, quantity), errors.InvalidOrderError,
       REST + f"The quantity is invalid: {shown}, quantity must be within: 1.0, and: 1000000.0")
      for quantity, shown in ((0.5, "0.5"), (0.0, "0.0"), (1e15, "1000000000000000.0"))],
]


@pytest.mark.parametrize("kind, call, cls, text", REFUSED_BEFORE_SENDING,
                         ids=["unknown pair", "NaN quantity", "positions of a spot kind",
                              "a kind without a position stream", "a kind without an order stream",
                              "gmex cancellation without a side", "mexc spot order value",
                              "mexc spot below a unit", "mexc spot NaN price",
                              "paradigm quantity 0", "paradigm quantity -1", "paradigm quantity below the smallest",
                              "paradigm quantity 1e15", "binance usd-m order value", "okx option market buy",
                              "okx inverse market order", "kucoin futures maximum", "gate.io futures maximum",
                              "gate.io btc-settled below one contract", "gate.io btc-settled -1",
                              "gate.io spot maximum", "bitmart spot maximum", "gmex maximum", "gmex market buy 0",
                              "gmex market buy -1", "gmex market buy 1e-12", "zoomex inverse 0.5",
                              "zoomex inverse 0", "zoomex inverse 1e15"])
def test_a_refusal_before_sending_has_the_class_of_its_cause(venues, kind, call, cls, text):
    async def main():
        trader = await connect_kind(venues, kind)
        with pytest.raises(Exception) as refused:
            await call(trader)
        return refused.value

    refused = asyncio.run(main())
    assert (type(refused), str(refused)) == (cls, text)
    if cls is errors.InvalidOrderError:
        assert (refused.kind, refused.code) == ("InvalidOrder", None)
    assert [r for r in venues.requests if r[1] != "GET"] == []


# A quantity below one contract (one lot where the venue counts in lots) on each kind that counts in
# contracts, as the recorded lists size them: (kind, pair, quantity).
BELOW_ONE_CONTRACT = [
    (Exchange.OkxLinear, Symbol("ETH", "USDT"), 0.0009),    # ctVal 0.1 in lots of 0.01: one lot is 0.001
    (Exchange.KucoinLinear, Symbol("BTC", "USDT"), 0.0005),  # multiplier 0.001
    (Exchange.MexcLinear, Symbol("BTC", "USDT"), 0.00005),   # contractSize 0.0001
    (Exchange.GateIoLinear, Symbol("XRP", "USDT"), 5.0),     # quanto_multiplier 10
    (Exchange.BitmartLinear, Symbol("BTC", "USDT"), 0.0005),  # contract_size 0.001
]


@pytest.mark.parametrize("kind, pair, quantity", BELOW_ONE_CONTRACT, ids=[repr(c[0]) for c in BELOW_ONE_CONTRACT])
def test_a_quantity_below_one_contract_is_an_invalid_order_refused_before_sending(venues, kind, pair, quantity):
    """What cannot make one contract is refused as the invalid order it is, as a quantity below the minimum
    is, whichever venue counts the contracts; nothing is sent."""
    extra = (VENUE_KINDS[kind].place or (None, None))[1]

    async def main():
        trader = await connect_kind(venues, kind)
        with pytest.raises(Exception) as refused:
            await trader.place_order(kind, pair, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, quantity, 0.5,
                                     False, False, False, extra_params=extra)
        return refused.value

    refused = asyncio.run(main())
    assert type(refused) is errors.InvalidOrderError, (type(refused), str(refused))
    assert (refused.kind, refused.code) == ("InvalidOrder", None)
    assert str(refused).startswith(REST + "The quantity is invalid: "), str(refused)
    assert [r for r in venues.requests if r[1] != "GET"] == []


def cancel_all(pair):
    return lambda trader: trader.cancel_all_orders(pair)


BYBIT_ACCEPTED = {"retCode": 0, "retMsg": "OK", "retExtInfo": {}, "time": 1700000000000}
# Binance's order replies with the order id as its text (the reply reads as with the number).
BINANCE_CANCEL_TEXT_ID = {**recorded("binance/usdm/order_cancel.json"), "orderId": "283194212"}
BINANCE_SPOT_CANCEL_TEXT_ID = {**recorded("binance/spot/cancel_order_response.json"), "orderId": "4"}
# Binance order replies that do not read whole (a price that is no number): their ids are read alone.
BINANCE_PLACED_UNREAD = {**recorded("binance/usdm/order_response.json"), "price": []}
BINANCE_CANCELLED_UNREAD = {**recorded("binance/spot/cancel_order_response.json"), "price": []}
# Gate.io's cancellation replies naming the order on a pair or contract the client does not list.
GATE_SPOT_UNLISTED = {**recorded("gateio/spot_cancel_order.docexample.json"), "currency_pair": "LTC_USDT"}
GATE_OPTION_UNLISTED = {**recorded("gateio/options_cancel_order.docexample.json"), "contract": "XRP_USDT-1-1-C"}
GATE_SPOT_CANCEL = ("api.gateio.ws", "DELETE", "/api/v4/spot/orders/1852454420")
GATE_OPTION_CANCEL = ("fx-api.gateio.ws", "DELETE", "/api/v4/options/orders/2")
# Gate.io's placement replies naming an instrument the venue does not list (the order went out).
GATE_FUTURES_PLACE = ("fx-api.gateio.ws", "POST", "/api/v4/futures/usdt/orders")
GATE_OPTION_PLACE = ("fx-api.gateio.ws", "POST", "/api/v4/options/orders")
GATE_SPOT_PLACE = ("api.gateio.ws", "POST", "/api/v4/spot/orders")
GATE_OPTION_EXTRA = {"option_delivery_date": "1638259200000", "option_price": "65000", "option_type": "call"}
GMEX_PLACE = ("api-trade.gmex.io", "POST", "/api/open/exchange/storeEntrust")
GMEX_PLACED = recorded("gmex/rest_OrderNew.vendordoc.json")
# A failure told once, by what the call raises: (kind, replies served {(host, method, path): body}, the call,
# class, the text the message holds). The venue's stream REST routes answer as a venue in maintenance.
ONE_ACCOUNT = [
    *[(kind, {}, lambda trader: trader.subscribe_position_update(), errors.StreamError,
       "Error while getting listen key: Type: ServiceUnavailable")
      for kind in (Exchange.BinanceLinear, Exchange.BinanceInverse, Exchange.BinanceOption)],
    *[(kind, {}, lambda trader: trader.subscribe_position_update(), errors.StreamError,
       "unable to fetch kucoin bullet due to Type: ServiceUnavailable")
      for kind in (Exchange.KucoinLinear, Exchange.KucoinInverse)],
    *[(kind, {("api.bybit.com", "POST", "/v5/order/create"): {**BYBIT_ACCEPTED, "result": result}},
       order(Exchange.BybitLinear, Symbol("ETH", "USDT")), errors.UnknownOutcomeError,
       "the order may have been placed: check open orders")
      for kind, result in ((Exchange.BybitLinear, {}), (Exchange.BybitLinear, {"orderId": "", "orderLinkId": ""}))],
    # Accepted under an order id, without the client order id sent: the call's error tells it.
    (Exchange.BybitLinear, {("api.bybit.com", "POST", "/v5/order/create"):
                            {**BYBIT_ACCEPTED, "result": {"orderId": "1321003749386327552"}}},
     order(Exchange.BybitLinear, Symbol("ETH", "USDT"), client="my-order-1"), errors.UnknownOutcomeError,
     "the order may have been placed: check open orders"),
    # The order named by its id's text, in a state other than cancelled.
    (Exchange.BinanceLinear, {("fapi.binance.com", "DELETE", "/fapi/v1/order"):
                              {**BINANCE_CANCEL_TEXT_ID, "status": "FILLED"}},
     cancel_one(Exchange.BinanceLinear, Symbol("BTC", "USDT"), "283194212"), errors.OrderCompletedError,
     'the order 283194212 was not cancelled: the venue answered it with status "FILLED"'),
    (Exchange.BinanceSpot, {("api.binance.com", "DELETE", "/api/v3/order"): {**BINANCE_SPOT_CANCEL_TEXT_ID,
                                                                            "status": "NEW"}},
     cancel_one(Exchange.BinanceSpot, Symbol("BTC", "USDT"), "4"), errors.UnknownOutcomeError,
     'the venue answered the order 4 with status "NEW", not as cancelled'),
    # A reply that does not read whole naming another client order id, or another order: the ids it names
    # are no word on the order asked for. The error quotes the reply the venue sent, not the record read
    # from it (which would show a side, price and time in force the venue never sent).
    (Exchange.BinanceLinear, {("fapi.binance.com", "POST", "/fapi/v1/order"): BINANCE_PLACED_UNREAD},
     order(Exchange.BinanceLinear, Symbol("BTC", "USDT"), client="my-order-1"), errors.UnknownOutcomeError,
     'the venue answered with the client order id "testOrder123" for "my-order-1": '
     + json.dumps(BINANCE_PLACED_UNREAD)[:200]),
    (Exchange.BinanceSpot, {("api.binance.com", "DELETE", "/api/v3/order"): {**BINANCE_CANCELLED_UNREAD,
                                                                            "orderId": 5}},
     cancel_one(Exchange.BinanceSpot, Symbol("BTC", "USDT"), "4"), errors.UnknownOutcomeError,
     "the venue answered without naming the order 4: " + json.dumps({**BINANCE_CANCELLED_UNREAD, "orderId": 5})),
    (Exchange.BinanceSpot, {("api.binance.com", "DELETE", "/api/v3/order"): {**BINANCE_CANCELLED_UNREAD,
                                                                            "status": "EXPIRED"}},
     cancel_one(Exchange.BinanceSpot, Symbol("BTC", "USDT"), "4"), errors.UnknownOutcomeError,
     'the venue answered the order 4 with status "EXPIRED", not as cancelled: '
     + json.dumps({**BINANCE_CANCELLED_UNREAD, "status": "EXPIRED"})),
    # Gate.io's reply on an unlisted pair or contract naming the order filled, or still open: never said
    # cancelled.
    (Exchange.GateIoSpot, {GATE_SPOT_CANCEL: GATE_SPOT_UNLISTED},
     cancel_one(Exchange.GateIoSpot, Symbol("BTC", "USDT"), "1852454420"), errors.OrderCompletedError,
     'the order 1852454420 was not cancelled: the venue answered it with status "closed", finish_as "filled"'),
    (Exchange.GateIoSpot, {GATE_SPOT_CANCEL: {**GATE_SPOT_UNLISTED, "status": "open", "finish_as": "open"}},
     cancel_one(Exchange.GateIoSpot, Symbol("BTC", "USDT"), "1852454420"), errors.UnknownOutcomeError,
     'the venue answered the order 1852454420 with status "open"'),
    (Exchange.GateIoOption, {GATE_OPTION_CANCEL: GATE_OPTION_UNLISTED},
     cancel_one(Exchange.GateIoOption, None, "2"), errors.OrderCompletedError,
     "the order 2 was not cancelled: the venue answered it with status"),
    # Gate.io's placement reply naming an instrument the list, read again, still lacks: placed, but as what
    # is not known.
    (Exchange.GateIoLinear, {GATE_FUTURES_PLACE: {**recorded("gateio/futures_usdt_place_order.docexample.json"),
                                                  "contract": "ZZZ_USDT"}},
     order(Exchange.GateIoLinear, Symbol("XRP", "USDT"), 20.0), errors.UnknownOutcomeError,
     "naming the contract ZZZ_USDT, which the venue does not list"),
    (Exchange.GateIoOption, {GATE_OPTION_PLACE: {**recorded("gateio/options_place_order.docexample.json"),
                                                 "contract": "BTC_USDT-1-1-C"}},
     lambda trader: trader.place_order(Exchange.GateIoOption, Symbol("BTC", "USDT"), OrderSide.Buy, OrderType.Limit,
                                       TimeInForce.GTC, 1.0, 100.0, False, False, False,
                                       extra_params=GATE_OPTION_EXTRA),
     errors.UnknownOutcomeError, "naming the contract BTC_USDT-1-1-C, which the venue does not list"),
    (Exchange.GateIoSpot, {GATE_SPOT_PLACE: {**recorded("gateio/spot_place_order.docexample.json"),
                                             "currency_pair": "LTC_USDT"}},
     order(Exchange.GateIoSpot, Symbol("BTC", "USDT")), errors.UnknownOutcomeError,
     "naming the pair LTC_USDT, which the venue does not list"),
    # GMEX's reply naming the order under another client order id, or under none: no word on the order sent.
    (Exchange.GmexSpot, {GMEX_PLACE: GMEX_PLACED},
     order(Exchange.GmexSpot, Symbol("BTC", "USDT"), client="my-order-1"), errors.UnknownOutcomeError,
     'the venue answered with the client order id "1544169579283102041501" for "my-order-1"'),
    (Exchange.GmexSpot, {GMEX_PLACE: {**GMEX_PLACED, "data": {k: v for k, v in GMEX_PLACED["data"].items()
                                                              if k != "COrdId"}}},
     order(Exchange.GmexSpot, Symbol("BTC", "USDT"), client="my-order-1"), errors.UnknownOutcomeError,
     'the venue answered with the client order id "" for "my-order-1"'),
    (Exchange.OkxLinear, {}, cancel_all(Symbol("BTC", "USDT")), errors.NotSupportedError,
     "OKX has no [cancel_all_orders]"),
    (Exchange.GateIoInverse, {}, cancel_all(Symbol("BTC", "USD")), errors.NotSupportedError, "not yet implemented"),
    (Exchange.ZoomexLinear, {}, cancel_all(Symbol("BTC", "USDT")), errors.NotSupportedError, "not implemented"),
    (Exchange.ZoomexInverse, {}, cancel_all(Symbol("BTC", "USD")), errors.NotSupportedError, "not yet implemented"),
]


@pytest.mark.parametrize("kind, replies, call, cls, text", ONE_ACCOUNT,
                         ids=["binance linear stream", "binance inverse stream", "binance option stream",
                              "kucoin linear stream", "kucoin inverse stream", "bybit placement result {}",
                              "bybit placement naming no order", "bybit placement without orderLinkId",
                              "binance linear cancel of a text id filled", "binance spot cancel of a text id new",
                              "binance linear placement unread under another client id",
                              "binance spot cancel unread naming another order",
                              "binance spot cancel unread expired",
                              "gate.io spot cancel filled on an unlisted pair",
                              "gate.io spot cancel open on an unlisted pair",
                              "gate.io option cancel filled on an unlisted contract",
                              "gate.io linear placement naming an unlisted contract",
                              "gate.io option placement naming an unlisted contract",
                              "gate.io spot placement naming an unlisted pair",
                              "gmex placement naming another client id",
                              "gmex placement without the client id sent", "okx cancel-all",
                              "gate.io inverse cancel-all", "zoomex linear cancel-all", "zoomex inverse cancel-all"])
def test_a_failure_is_told_once_by_what_the_call_raises(venues, kind, replies, call, cls, text):
    """No record at WARNING or above tells the failure again before the call raises it; an
    operation the kind does not offer is refused without a request."""
    async def main():
        trader = await connect_kind(venues, kind)
        for route, body in replies.items():
            venues.serve(*route, body)
        before = len(venues.requests)
        with core_records() as records, pytest.raises(Exception) as failed:
            await call(trader)
        return failed.value, records, venues.requests[before:]

    failure, records, sent = asyncio.run(main())
    assert type(failure) is cls
    assert text in str(failure)
    assert [(level, message) for level, message in records if level >= logging.WARNING] == []
    if cls is errors.NotSupportedError:
        assert sent == []
    for route in replies:
        assert [r[:3] for r in sent if r[:3] == route] == [route]  # sent once


def test_a_bad_endpoint_key_is_told_once_by_the_error_connect_raises(venues, monkeypatch):
    """Every kind that lists its instruments on connecting: the setting's bad key fails the
    connection, and no record at WARNING or above tells it again."""
    setting = json.loads(venues.endpoints())
    setting["api.bybt.com"] = "https://127.0.0.1:9"
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", json.dumps(setting))
    told = {}
    for kind, row in VENUE_KINDS.items():
        if not row.listing:
            continue

        async def main(kind=kind):
            with core_records() as records, pytest.raises(Exception) as failed:
                await connect_kind(venues, kind)
            return failed.value, records

        failure, records = asyncio.run(main())
        assert 'the key "api.bybt.com" names no host this library calls' in str(failure), kind
        told[str(kind)] = [(level, message) for level, message in records if level >= logging.WARNING]
    assert {kind: records for kind, records in told.items() if records} == {}
    assert venues.requests == []


GATE_LIST_FAULTS = {
    "503": lambda venues, host, path: venues.serve(host, "GET", path, b"<html>down</html>", status=503),
    "429": lambda venues, host, path: venues.serve(host, "GET", path,
                                                   {"label": "TOO_MANY_REQUESTS", "message": "Request Rate limit"},
                                                   status=429, headers={"Retry-After": "1"}),
    "cut": lambda venues, host, path: venues.cut(host, "GET", path),
    "HTML": lambda venues, host, path: venues.serve(host, "GET", path, b"<html>ok</html>"),
}


@pytest.mark.parametrize("fault", list(GATE_LIST_FAULTS))
@pytest.mark.parametrize("kind", [Exchange.GateIoLinear, Exchange.GateIoInverse, Exchange.GateIoOption], ids=str)
def test_a_gate_io_connect_whose_instrument_list_fails_is_told_once(venues, kind, fault):
    """No part of the list is said to be left out of a list that is not made: the raised error is
    the one account (the options' list has a part per underlying, each failing)."""
    venues.clear()
    for host, path, _ in VENUE_KINDS[kind].listing:
        GATE_LIST_FAULTS[fault](venues, host, path)
    keys = credentials_file(venues.folder, kind, VENUE_KINDS[kind])

    async def main():
        with core_records() as records, pytest.raises(errors.ExchangeError):
            await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        return records

    records = asyncio.run(main())
    assert [(level, message) for level, message in records if level >= logging.WARNING] == []


# A refused key as each venue sends it, with HTTP 401: (kind, the order route, body, code, the venue's words).
REFUSED_KEYS = [
    (Exchange.BybitLinear, ("api.bybit.com", "POST", "/v5/order/create"),
     {"retCode": 10003, "retMsg": "API key is invalid.", "result": {}, "retExtInfo": {}, "time": 1700000000000},
     10003, "API key is invalid."),
    (Exchange.BinanceLinear, ("fapi.binance.com", "POST", "/fapi/v1/order"),
     {"code": -2015, "msg": "Invalid API-key, IP, or permissions for action."}, -2015,
     "Invalid API-key, IP, or permissions for action."),
    (Exchange.OkxLinear, ("www.okx.com", "POST", "/api/v5/trade/order"), {"msg": "Invalid Sign", "code": 50113}, 50113,
     "Invalid Sign"),
    (Exchange.KucoinSpot, ("api.kucoin.com", "POST", "/api/v1/orders"),
     {"code": "400003", "msg": "KC-API-KEY not exists"}, 400003, "KC-API-KEY not exists"),
    (Exchange.GateIoSpot, ("api.gateio.ws", "POST", "/api/v4/spot/orders"),
     {"label": "INVALID_KEY", "message": "Invalid key provided"}, None, "INVALID_KEY: Invalid key provided"),
]


@pytest.mark.parametrize("kind, route, body, code, words", REFUSED_KEYS,
                         ids=lambda v: str(v).strip('"') if isinstance(v, Exchange) else "")
def test_a_key_refused_with_401_keeps_the_venues_code_and_message(venues, kind, route, body, code, words):
    symbol = VENUE_KINDS[kind].place[0] if VENUE_KINDS[kind].place else Symbol("BTC", "USDT")

    async def main():
        trader = await connect_kind(venues, kind)
        venues.serve(*route, body, status=401)
        with pytest.raises(errors.AuthenticationError) as refused:
            await order(kind, symbol)(trader)
        return refused.value

    refused = asyncio.run(main())
    assert (refused.kind, refused.code) == ("Authentication", code)
    assert str(refused).startswith(REST + "Type: Authentication Message: " + words), str(refused)
    assert json.dumps(body)[:10] not in str(refused)  # the venue's words, not the raw body


ECHOING_KEY = "echoed-key-7Qz9"  # an account key the replies below quote
# Replies that quote the request's key: Bybit's refusal of a signature it cannot verify quotes the text it
# signed (its time, the key, the window and the body), a gateway's page the request's headers.
# (kind, the placement's route, reply, class)
QUOTING_THE_KEY = [
    (Exchange.BybitLinear, ("api.bybit.com", "POST", "/v5/order/create"),
     {"retCode": 10004, "retMsg": f'error sign! origin_string[1700000000000{ECHOING_KEY}5000{{"category":"linear"}}]',
      "result": {}, "retExtInfo": {}, "time": 1700000000000}, errors.ExchangeError),
    (Exchange.BinanceLinear, ("fapi.binance.com", "POST", "/fapi/v1/order"),
     f"<html><pre>POST /fapi/v1/order\nX-MBX-APIKEY: {ECHOING_KEY}</pre></html>".encode(), errors.UnknownOutcomeError),
]


@pytest.mark.parametrize("kind, route, body, cls", QUOTING_THE_KEY,
                         ids=lambda v: str(v).strip('"') if isinstance(v, Exchange) else "")
def test_a_reply_quoting_the_requests_key_is_told_without_it(venues, monkeypatch, kind, route, body, cls):
    """The key is written "***" in what the call raises and in every record of the call (its reply's
    included); the rest of the venue's words are kept."""
    row = VENUE_KINDS[kind]
    for name in ("qz_core", "qz_exchanges"):
        monkeypatch.setattr(logging.getLogger(name), "level", logging.DEBUG)
    keys = keys_file(venues.folder, "keys.json", [{"exchange": str(kind).strip('"'), "api_key": ECHOING_KEY,
                                                   "api_secret": "s", "environment": "mainnet"}])

    async def main():
        venues.clear()
        for host, path, reply in row.listing:
            venues.serve(host, "GET", path, recorded(reply))
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        venues.serve(*route, body)
        with core_records() as records, pytest.raises(errors.ExchangeError) as failed:
            await order(kind, row.place[0])(trader)
        return failed.value, records

    failure, records = asyncio.run(main())
    assert type(failure) is cls
    assert ECHOING_KEY not in str(failure) and "***" in str(failure), str(failure)
    assert [text for _, text in records if ECHOING_KEY in text] == []
    assert [text for _, text in records if text.startswith("RESPONSE: [place_order]") and "***" in text] != []


ECHO_KEY = "Ek/7+Qz9=="  # an account key holding "/", "+" and "=", which escapes write otherwise
ECHO_PHRASE = "USDT"     # a passphrase that is also a word the venues' replies carry
# The forms a reply may quote a credential in, and the status it comes with: as sent; in JSON with the
# solidus escaped (PHP's writer, some gateways); as JSON \u escapes; percent-encoded (a quoted URL); with
# HTML's named references (an HTML page); form-decoded, "+" read as a space; in URL-safe Base64 without
# its padding; these characters escaped again.
QUOTED_FORMS = [
    ("as sent", lambda v: v, 400),
    ("JSON, solidus escaped", lambda v: json.dumps(v)[1:-1].replace("/", "\\/"), 200),
    ("JSON \\u escapes", lambda v: "".join(c if c.isalnum() else f"\\u{ord(c):04x}" for c in v), 400),
    ("percent-encoded", lambda v: quote(v, safe=""), 200),
    ("HTML named references",
     lambda v: v.replace("/", "&sol;").replace("+", "&plus;").replace("=", "&equals;"), 400),
    ("form-decoded", lambda v: v.replace("+", " "), 200),
    ("URL-safe Base64", lambda v: v.replace("+", "-").replace("/", "_").rstrip("="), 400),
    # The alternative characters escaped in turn: a space for "+" percent-encoded, URL-safe Base64 in
    # JSON \u escapes; and an HTML text quoted in a page, escaped twice.
    ("form-decoded, percent-encoded", lambda v: v.replace("+", "%20"), 200),
    ("URL-safe Base64, \\u escapes",
     lambda v: "".join(c if c.isalnum() else f"\\u{ord(c):04x}"
                       for c in v.replace("+", "-").replace("/", "_").rstrip("=")), 400),
    ("HTML escaped twice", lambda v: v.replace("/", "&amp;sol;").replace("+", "&amp;#43;"), 200),
]


def echoing(form, sent: set):
    """A reply quoting the request's credentials in `form`: the values of its headers and query pairs named
    as a key, a signature, a passphrase, a token or an authorization (each kept in `sent`)."""
    def reply(headers, query, body):
        values = [v.split(" ")[-1] for n, v in list(headers.items()) + parse_qsl(query)
                  if any(w in n.lower() for w in ("key", "sign", "pass", "token", "auth")) and len(v) >= 4]
        sent.update(values)
        return ("<html><pre>" + " | ".join(form(v) for v in values) + "</pre></html>").encode()
    return reply


@pytest.mark.parametrize("kind", list(VENUE_KINDS), ids=repr)
def test_no_text_shows_a_credential_a_reply_quotes_and_no_reply_is_changed(venues, monkeypatch, kind):
    """Every kind: replies quoting the request's key, passphrase and signature, as sent or escaped (a refusal,
    or a success that does not read), fail the call with errors that show none of them in any form ("***" in
    their place), and no record of the calls (DEBUG ones included) shows them. The replies themselves are read
    as the venue sent them: with OKX's passphrase "USDT", the orders it lists stay on their USDT contracts."""
    row = VENUE_KINDS[kind]
    for name in ("qz_core", "qz_exchanges", "maranthex"):
        monkeypatch.setattr(logging.getLogger(name), "level", logging.DEBUG)
    credential = {**row.credential, "exchange": str(kind).strip('"'), "api_key": ECHO_KEY, "environment": "mainnet"}
    if kind != Exchange.GmexSpot:  # GMEX keys have no secret; Paradigm's is Base64
        credential["api_secret"] = base64.b64encode(b"secret").decode()
    if "api_passphrase" in credential:
        credential["api_passphrase"] = ECHO_PHRASE
    keys = keys_file(venues.folder, "echo.json", [credential])
    sent = set()
    pair = row.pair or Symbol("BTC", "USDT")

    async def main():
        venues.clear()
        for host, path, reply in row.listing:
            venues.serve(host, "GET", path, recorded(reply) if isinstance(reply, str) else reply)
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        failures = []
        with core_records() as records:
            for _, form, status in QUOTED_FORMS:
                venues.serve(*row.orders, echoing(form, sent), status=status)
                with pytest.raises(errors.ExchangeError) as failed:
                    await trader.get_open_orders(pair)
                failures.append(str(failed.value))
        listed = None
        if kind == Exchange.OkxLinear:
            venues.serve(*row.orders, recorded("okx/orders_pending_2.json"))
            listed = await trader.get_open_orders(pair)
        return failures, records, listed

    failures, records, listed = asyncio.run(main())
    assert ECHO_KEY in sent
    # The passphrase "USDT" is also in texts of the library's own (the pair asked for): the reply's quotes
    # of it are checked in the errors, which quote the reply alone.
    texts = failures + [text for _, text in records]
    for secret in sent - {ECHO_PHRASE}:
        shown = [text for text in texts if any(form(secret) in text for _, form, _ in QUOTED_FORMS)]
        assert shown == [], secret
    if ECHO_PHRASE in sent:
        assert [text for text in failures if ECHO_PHRASE in text] == []
    assert [text for text in failures if "***" in text] != []
    if listed is not None:
        assert [order.symbol for order in listed] == ["BTC-USDT-SWAP"]


LONG_KEY = "Lk9" + "".join(chr(ord("a") + (i * 7) % 26) for i in range(45))  # 48 letters and digits
LONG_SECRET = base64.b64encode(b"the account's own secret").decode()  # never sent: a gateway that holds it


def pieces(value: str, size: int = 12) -> set[str]:
    """Every run of `size` characters of `value`: a text showing one shows a recognisable part of it."""
    return {value[i:i + size] for i in range(len(value) - size + 1)}


# A reply quoting the request's credentials (and the account's secret) again and again: written as sent
# twenty times (an error page echoing the request once per line), or five times with every character a JSON
# \u escape. The excerpt an error text or a log line takes of the reply is cut from the reply after the
# credentials are written "***": the cut never leaves a part of one in it, however much shorter the reply
# gets once they are withheld.
REPEATED_QUOTES = [
    ("as sent, twenty times", lambda v: v, 20),
    ("\\u escapes, five times", lambda v: "".join(f"\\u{ord(c):04x}" for c in v), 5),
]


@pytest.mark.parametrize("kind", [Exchange.BinanceLinear, Exchange.BybitLinear, Exchange.OkxLinear,
                                  Exchange.KucoinSpot], ids=repr)
@pytest.mark.parametrize("what, form, times", REPEATED_QUOTES, ids=[q[0] for q in REPEATED_QUOTES])
def test_an_excerpt_of_a_reply_quoting_credentials_many_times_shows_no_part_of_one(venues, monkeypatch, kind, what,
                                                                                    form, times):
    """What the call raises and the reply's INFO record show the quotes as "***" and no run of 12 characters of
    the key, the signature, the passphrase or the secret, plainly or escaped."""
    row = VENUE_KINDS[kind]
    monkeypatch.setattr(logging.getLogger("qz_core"), "level", logging.INFO)
    credential = {**row.credential, "exchange": str(kind).strip('"'), "api_key": LONG_KEY, "environment": "mainnet",
                  "api_secret": LONG_SECRET}
    keys = keys_file(venues.folder, "long.json", [credential])
    sent = set()

    def quoting(headers, query, body):
        values = [v.split(" ")[-1] for n, v in list(headers.items()) + parse_qsl(query)
                  if any(w in n.lower() for w in ("key", "sign", "pass", "token", "auth")) and len(v) >= 4]
        values.append(LONG_SECRET)
        sent.update(values)
        return ("<html>" + " ".join(form(v) for v in values) + "\n").encode() * times

    async def main():
        venues.clear()
        for host, path, reply in row.listing:
            venues.serve(host, "GET", path, recorded(reply) if isinstance(reply, str) else reply)
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        venues.serve(*row.orders, quoting, status=400)
        with core_records() as records, pytest.raises(errors.ExchangeError) as failed:
            await trader.get_open_orders(row.pair or Symbol("BTC", "USDT"))
        return str(failed.value), records

    failure, records = asyncio.run(main())
    assert {LONG_KEY, LONG_SECRET} <= sent
    texts = [failure] + [text for _, text in records if text.startswith("RESPONSE: [get_open_orders]")]
    assert len(texts) == 2 and all("***" in text for text in texts), texts
    # The texts as written and with their \u escapes read.
    texts += [re.sub(r"\\u([0-9a-f]{4})", lambda m: chr(int(m.group(1), 16)), text) for text in texts]
    for secret in sent:
        shown = [text for text in texts if any(piece in text for piece in pieces(secret))]
        assert shown == [], (secret, shown)


ROW_KEY = "row-quoting-Key-7Zq1"  # an account key a venue writes into a row in place of a symbol or a type
# Replies whose row carries the account's key where a symbol, a side or a type goes: the row is left out or
# read with the field unknown, and the lines that say so (written after the reply was read, some after the
# instrument list was read again for the "symbol") name it "***". (kind, listing, recorded reply, path)
ROWS_QUOTING_THE_KEY = [
    (Exchange.BybitCopyTrade, "orders", "bybit/copytrade_order_list.json", ("result", "list", 0, "side")),
    (Exchange.BybitLinear, "orders", "bybit/orders_realtime_page2.json", ("result", "list", 0, "positionIdx")),
    (Exchange.KucoinLinear, "orders", "kucoin/futures_orders_active.vendordoc.json", ("data", "items", 0, "type")),
    (Exchange.OkxLinear, "orders", "okx/orders_pending_2.json", ("data", 0, "instId")),
    (Exchange.BitmartLinear, "orders", "bitmart/contract_open_orders.docexample.json", ("data", 0, "symbol")),
    (Exchange.GateIoLinear, "positions", "gateio/futures_usdt_positions.docexample.json", (0, "contract")),
    (Exchange.MexcLinear, "positions", "mexc/contract_open_positions.vendordoc.json", ("data", 0, "symbol")),
    (Exchange.BinanceLinear, "positions", "binance/usdm/position_risk.json", (0, "symbol")),
]


@pytest.mark.parametrize("kind, listing, reply, path", ROWS_QUOTING_THE_KEY,
                         ids=[f"{str(k).strip(chr(34))}-{p[-1]}" for k, _, _, p in ROWS_QUOTING_THE_KEY])
def test_a_row_quoting_the_accounts_key_is_told_without_it(venues, monkeypatch, kind, listing, reply, path):
    """The call answers (the row left out, or read with the field unknown) and no record of it, DEBUG ones
    included, shows the key: the lines about the row write it "***"."""
    row = VENUE_KINDS[kind]
    for name in ("qz_core", "qz_exchanges", "maranthex"):
        monkeypatch.setattr(logging.getLogger(name), "level", logging.DEBUG)
    credential = {**row.credential, "exchange": str(kind).strip('"'), "api_key": ROW_KEY, "environment": "mainnet",
                  "api_secret": base64.b64encode(b"secret").decode()}
    keys = keys_file(venues.folder, "row.json", [credential])
    body = recorded(reply)
    target = body
    for step in path[:-1]:
        target = target[step]
    target[path[-1]] = ROW_KEY

    async def main():
        venues.clear()
        for host, url, listed in row.listing:
            venues.serve(host, "GET", url, recorded(listed) if isinstance(listed, str) else listed)
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        venues.serve(*getattr(row, listing), body)
        with core_records() as records:
            if listing == "orders":
                await trader.get_open_orders(row.pair or Symbol("BTC", "USDT"))
            else:
                await trader.get_open_positions(kind, None)
        return records

    records = asyncio.run(main())
    assert [text for _, text in records if ROW_KEY in text] == []
    told = [text for _, text in records if "***" in text and not text.startswith(("RESPONSE", "Raw response"))]
    assert told != [], [text for _, text in records]


def test_a_failure_of_the_management_service_is_a_management_error(monkeypatch):
    monkeypatch.delenv("MANAGEMENT_API_URL", raising=False)
    unset = "`MANAGEMENT_API_URL` must be defined in the environment for using Trader"

    async def main():
        failures = []
        with pytest.raises(errors.ManagementError) as trader:
            await Trader.connect("sid", "token", Exchange.BybitLinear, Environment.Testnet, False)
        failures.append(trader.value)
        # api_url replaces the variable's value; it does not stand in for it (help() says so).
        with pytest.raises(errors.ManagementError) as with_url:
            await Trader.connect("sid", "token", Exchange.BybitLinear, Environment.Testnet, False,
                                 api_url="https://127.0.0.1:1")
        assert str(with_url.value) == str(trader.value)
        assert "MANAGEMENT_API_URL must\nthen be set, also when `api_url` is given" in Trader.connect.__doc__
        live = RuntimeConfig(RuntimeMode.LiveTestnet, [], [], False, 1, data_count=1, secret_id="sid",
                             access_token="token")
        with pytest.raises(errors.ManagementError) as runtime:
            await Runtime().connect(live, CatchingStrategy())
        failures.append(runtime.value)
        monkeypatch.setenv("MANAGEMENT_API_URL", "https://127.0.0.1:1")  # nothing listens there
        with pytest.raises(errors.ManagementError) as unreachable:
            await Trader.connect("sid", "token", Exchange.BybitLinear, Environment.Testnet, False)
        failures.append(unreachable.value)
        return failures

    trader, runtime, unreachable = asyncio.run(main())
    assert str(trader) == "Failed creating a Trader: " + unset
    assert str(runtime) == ("Failed to create a runtime: `MANAGEMENT_API_URL` must be defined in the environment for a "
                            "live run without `exchange_keys=` (the run then fetches its credential from the management "
                            "service; `exchange_keys=` names an exchange-keys file instead)")
    assert str(unreachable).startswith("Failed creating a Trader: Failed connecting to management api: ")
    assert str(unreachable).endswith("(host 127.0.0.1:1, from MANAGEMENT_API_URL)")
    assert all(isinstance(e, errors.ExchangeError) and (e.kind, e.code) == ("Management", None)
               for e in (trader, runtime, unreachable))


class BacktestCatcher(CatchingStrategy):
    """Calls `call(trader, symbol)` in on_init (symbol None) or on the first candle, keeping what it raised."""

    def __init__(self, where, call):
        super().__init__()
        self.where, self.call = where, call

    async def on_init(self, trader):
        if self.where == "on_init":
            await self.catch(trader, Symbol("BTC", "USD"))

    async def on_candle_closed(self, trader, topic, symbol, data):
        if self.where == "candle" and not self.raised:
            await self.catch(trader, symbol)

    async def catch(self, trader, symbol):
        try:
            await self.call(trader, symbol)
        except Exception as e:  # noqa: BLE001 - the test looks at it
            self.raised.append(e)


@pytest.mark.parametrize("where, call, text", [
    ("on_init", lambda t, s: t.open(Exchange.BybitLinear, s, OrderSide.Buy, 1.0),
     "Failed strategy order: No candle of BTC/USD has closed yet: the symbol has no price before its first candle"),
    ("candle", lambda t, s: t.open(Exchange.BybitLinear, s, OrderSide.Buy, float("nan")),
     "Failed strategy order: The quantity is invalid: NaN"),
], ids=["open in on_init", "NaN quantity"])
def test_a_back_test_refuses_an_order_as_an_invalid_one(services, where, call, text):
    from rt_support import backtest_config

    strategy = BacktestCatcher(where, call)

    async def main():
        rt = Runtime()
        await rt.connect(backtest_config(candle_topics=["candles-1h-BTC/USD-bybit"], start=JAN_3), strategy)
        await rt.start()

    asyncio.run(main())
    [raised] = strategy.raised
    assert (type(raised), str(raised)) == (errors.InvalidOrderError, text)


def test_a_candle_topic_of_a_pair_without_an_instrument_is_a_refused_configuration_naming_it(services):
    from rt_support import backtest_config

    async def main():
        await Runtime().connect(backtest_config(candle_topics=["candles-1h-ETH/BTC-bybit"], start=JAN_3),
                                CatchingStrategy())

    with pytest.raises(errors.ConfigError) as refused:
        asyncio.run(main())
    assert str(refused.value) == ("Failed to create a runtime: " + REST + "Unable to find symbol info for ETHBTC, the "
                                  "pair of candle topic candles-1h-ETH/BTC-bybit")
