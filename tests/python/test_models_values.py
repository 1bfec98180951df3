"""The data model's classes behave as Python values: records compare by value and hash alike
when equal, every record and enumeration value pickles (and copies) to an equal value, a worker
process can hand results back, and the stubs type-check strict code."""
import concurrent.futures
import copy
import datetime as dt
import multiprocessing
import pickle
import sys

import pytest

import maranthex
from maranthex import models
from maranthex.models import (Direction, Environment, Exchange, ExchangeConfig, Interval, OpenedTrade,
                              OrderBookSubscriptionParams, OrderParams, OrderSide, OrderSize, OrderSizeUnit,
                              RuntimeConfig, RuntimeMode, StopParams, Symbol)

hooks = sys.modules["maranthex._models_testing"]
UTC = dt.timezone.utc


def blank(name, **fields):
    value = hooks.blank(name)
    for field, v in fields.items():
        setattr(value, field, v)
    return value


def config():
    return RuntimeConfig(RuntimeMode.Backtest, ["a|b|indicator/funding_avg?window=1h"], ["candles-1m-BTC/USDT-bybit"],
                         True, 5, api_key="k", api_secret="s", initial_capital=500.0, data_count=10,
                         start_time=dt.datetime(2024, 1, 1, tzinfo=UTC), end_time=dt.datetime(2024, 1, 2, tzinfo=UTC),
                         secret_id="sid", access_token="token")


# (class, how to make a value, a property and another value for it)
VALUES = [
    ("Symbol", lambda: Symbol("BTC", "USDT"), "quote", "USD"),
    ("ExchangeConfig", lambda: ExchangeConfig(Exchange.MexcSpot, Environment.Mainnet), "environment", Environment.Demo),
    ("OrderBookSubscriptionParams", lambda: OrderBookSubscriptionParams(5, 100, {"a": "1"}), "extra_params",
     {"a": "2"}),
    ("Candle", lambda: blank("Candle", close=1.5, symbol=Symbol("X", "Y"), interval=Interval.OneDay), "volume", 2.0),
    ("Trade", lambda: blank("Trade", id="t", timestamp=dt.datetime(2024, 1, 1, tzinfo=UTC)), "price", 3.0),
    ("OrderResponse", lambda: blank("OrderResponse", exchange=Exchange.GmexSpot, client_order_id="c"),
     "exchange_order_id", "e"),
    ("OrderUpdate", lambda: blank("OrderUpdate", size=2.0, order_type=models.OrderType.Limit), "is_hedge_mode", True),
    ("Position", lambda: blank("Position", long=blank("PositionData", quantity=1.0)), "short",
     blank("PositionData", avg_price=2.0)),
    ("PositionData", lambda: blank("PositionData", quantity=1.0), "avg_price", 9.0),
    ("ExchangePosition",
     lambda: blank("ExchangePosition", symbol=Symbol("ETH", "USD"), margin=models.PositionMargin.Cross), "leverage",
     5.0),
    ("Balance", lambda: blank("Balance", coin="USDT", margin_balance=1.0), "initial_margin", 2.0),
    ("Order", lambda: blank("Order", symbol="BTCUSDT", side=OrderSide.Sell), "is_reduce_only", True),
    ("Level", lambda: blank("Level", price=1.0), "quantity", 2.0),
    ("LocalOrderBookUpdate", lambda: blank("LocalOrderBookUpdate", bids=[blank("Level", price=1.0)]), "asks",
     [blank("Level", price=2.0)]),
    ("OrderSize", lambda: OrderSize(OrderSizeUnit.Quote, 10.0), "value", 11.0),
    ("RuntimeConfig", config, "access_token", "other"),
    ("StopParams", lambda: StopParams(1.0, Direction.Up), "trigger_direction", Direction.Down),
    ("OrderParams", lambda: OrderParams(OrderSide.Buy, 1.0, Symbol("A", "B"), Exchange.BybitOption,
                                        stop=StopParams(2.0, Direction.Down)), "limit", 3.0),
    ("OpenedTrade", lambda: OpenedTrade(1.0, OrderSide.Sell, 2.0, dt.datetime(2024, 1, 1, tzinfo=UTC)), "is_close",
     True),
    ("FloatWithTime", lambda: blank("FloatWithTime", value=1.0), "timestamp", dt.datetime(2024, 1, 1, tzinfo=UTC)),
    ("Performance", lambda: blank("Performance", trades={"BTCUSDT": [OpenedTrade(1.0, OrderSide.Buy, 2.0,
                                                                                 dt.datetime(2024, 1, 1, tzinfo=UTC))]},
                                  hedge_mode=True, initial_capital=100.0), "initial_capital", None),
    ("ActiveOrder", lambda: blank("ActiveOrder", client_order_id="c"), "params",
     blank("ActiveOrderParams", quantity=3.0)),
    ("ActiveOrderParams", lambda: blank("ActiveOrderParams", take_profit=1.0), "side", OrderSide.Sell),
]


def test_every_record_class_is_in_the_table():
    records = {name for name in models.__all__ if not isinstance(getattr(models, name), models._EnumType)}
    assert records == {row[0] for row in VALUES}


@pytest.mark.parametrize("name, make, field, other", VALUES, ids=[row[0] for row in VALUES])
def test_records_compare_by_value_and_hash_alike(name, make, field, other):
    a, b = make(), make()
    assert type(a).__name__ == name
    assert a == b and not (a != b) and hash(a) == hash(b)
    assert len({a: 1, b: 2}) == 1
    setattr(b, field, other)
    assert a != b and not (a == b)
    assert (a == object()) is False and a != "text"
    # Records are mutable: a value used as a key keys by what it holds when it is used.
    assert {make(): "x"}[make()] == "x"


@pytest.mark.parametrize("name, make, field, other", VALUES, ids=[row[0] for row in VALUES])
def test_records_pickle_and_copy_to_equal_values(name, make, field, other):
    value = make()
    setattr(value, field, other)
    for copied in (copy.copy(value), copy.deepcopy(value)):
        assert type(copied) is type(value) and copied == value
    restored = pickle.loads(pickle.dumps(value))
    assert type(restored) is type(value) and restored == value
    if hasattr(type(value), "__repr__") and name not in ("StopParams", "ActiveOrderParams"):  # no JSON repr
        assert repr(restored) == repr(value)


def test_enumeration_values_pickle_and_copy_to_themselves():
    for cls in (Exchange, Environment, OrderSide, Interval, Direction, RuntimeMode, OrderSizeUnit):
        for value in cls:
            for copied in (pickle.loads(pickle.dumps(value)), copy.copy(value), copy.deepcopy(value)):
                assert copied is value


def test_a_state_of_the_wrong_size_is_refused():
    with pytest.raises(ValueError, match="^A Symbol state holds 2 values, not 1$"):
        Symbol.__new__(Symbol).__setstate__(("A",))


def _performance_of(capital: float):
    """Runs in a worker process: a result built there, returned through pickling."""
    perf = hooks.blank("Performance")
    perf.initial_capital = capital
    perf.trades = {"XRPUSDT": [OpenedTrade(1.0, OrderSide.Buy, capital, dt.datetime(2024, 1, 1, tzinfo=UTC))]}
    return perf, Exchange.BybitLinear, Symbol("XRP", "USDT")


def test_a_worker_process_returns_results():
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        results = list(pool.map(_performance_of, [1.0, 2.0]))
    assert [(p.initial_capital, p.trades["XRPUSDT"][0].entry_price) for p, _, _ in results] == [(1.0, 1.0), (2.0, 2.0)]
    assert all(kind is Exchange.BybitLinear and symbol == Symbol("XRP", "USDT") for _, kind, symbol in results)


def test_strict_type_checking_accepts_plain_use(tmp_path):
    from test_surface import mypy

    (tmp_path / "strict.py").write_text(
        "import maranthex\n"
        "version: str = maranthex.__version__\n"
        "from maranthex.errors import ExchangeError, RateLimitError\n"
        "from maranthex.models import Exchange, Symbol\n"
        "from maranthex.runtime import Runtime\n"
        "runtime = Runtime()\n"
        "kinds: list[Exchange] = list(Exchange)\n"
        "held: dict[Symbol, int] = {Symbol('BTC', 'USDT'): len(Exchange)}\n"
        "def wait(e: ExchangeError) -> float | None:\n"
        "    return e.retry_after if isinstance(e, RateLimitError) else None\n"
        "reveal_type(list(Exchange)[0])\n")
    checked = mypy(tmp_path, "--strict", "strict.py")
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert 'Revealed type is "maranthex.models.Exchange"' in checked.stdout
