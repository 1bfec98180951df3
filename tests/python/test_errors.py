"""maranthex.errors: one class per failure kind, raised by the Trader and the runtime with the
system's message (so `except Exception` code keeps working), carrying the kind, the venue's code
and the wait of a rate limit."""
import asyncio
import base64
import builtins
import json
import os
import pickle
import signal

import pytest

import maranthex
from conftest import ROOT
from maranthex import errors
from maranthex.models import (Environment, Exchange, OrderSide, OrderType, RuntimeConfig, RuntimeMode, Symbol,
                              TimeInForce)
from maranthex.runtime import Runtime
from maranthex.trader import Trader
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
    assert sorted(errors.__all__) == sorted([cls.__name__ for _, cls in KINDS] + ["ConfigError"])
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
    (dict(body=b"{not json", status=200), errors.ParsingError, None, None, "{not json"),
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

    failure = asyncio.run(main())
    assert type(failure) is cls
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
    assert str(refused.value) == "Failed to create a runtime: No such file or directory (os error 2)"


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
