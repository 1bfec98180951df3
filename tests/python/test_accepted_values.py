"""What a user naturally passes is taken: an aware datetime in any zone whose offset is zero, an int
where a float is asked, numpy's numbers (and Python's own kinds) wherever a number is asked; the
records a handler receives (ActiveOrder) import and pickle like the others; the package tells its
version."""
import asyncio
import datetime as dt
import os
import pickle
import tomllib
from decimal import Decimal
from fractions import Fraction
from zoneinfo import ZoneInfo

import numpy as np
import pytest

import maranthex
from conftest import ROOT
from maranthex.models import (ActiveOrder, ActiveOrderParams, Direction, Exchange, OrderParams, OrderSide, OrderSize,
                              OrderSizeUnit, RuntimeConfig, RuntimeMode, StopParams, Symbol)
from maranthex.runtime import Runtime
from test_trader import management  # noqa: F401 - the fixture of the Trader tests

UTC = dt.timezone.utc
TOPIC = "candles-1h-BTC/USD-bybit"


def backtest_config(start, end, **kw):
    return RuntimeConfig(RuntimeMode.Backtest, [], [TOPIC], False, 60, start_time=start, end_time=end, data_count=2,
                         **kw)


@pytest.mark.parametrize("zone", [UTC, dt.timezone(dt.timedelta(0)), ZoneInfo("UTC"), ZoneInfo("Etc/UTC")],
                         ids=["timezone.utc", "timezone(timedelta(0))", "ZoneInfo('UTC')", "ZoneInfo('Etc/UTC')"])
def test_a_datetime_of_any_zone_with_offset_zero_is_taken(zone):
    config = backtest_config(dt.datetime(2022, 1, 3, tzinfo=zone), dt.datetime(2022, 1, 4, 12, 30, 5, 250, tzinfo=zone))
    assert (config.start_time, config.end_time) == (dt.datetime(2022, 1, 3, tzinfo=UTC),
                                                    dt.datetime(2022, 1, 4, 12, 30, 5, 250, tzinfo=UTC))
    config.start_time = dt.datetime(2022, 1, 2, tzinfo=zone)  # a property takes it too
    assert config.start_time == dt.datetime(2022, 1, 2, tzinfo=UTC)


@pytest.mark.parametrize("start, text", [
    (dt.datetime(2022, 1, 3), "argument 'start_time': Not datetime.timezone.utc: a naive datetime (no tzinfo); give "
                              "it tzinfo=datetime.timezone.utc"),
    (dt.datetime(2022, 1, 3, tzinfo=ZoneInfo("Europe/Berlin")),
     "argument 'start_time': Not datetime.timezone.utc: its offset from UTC is 1:00:00; convert it with "
     ".astimezone(datetime.timezone.utc)"),
], ids=["naive", "another offset"])
def test_a_datetime_not_in_utc_is_refused_naming_the_argument(start, text):
    with pytest.raises(TypeError) as refused:
        backtest_config(start, dt.datetime(2022, 1, 4, tzinfo=UTC))
    assert str(refused.value) == text


def test_an_int_is_taken_where_a_float_is_asked():
    config = backtest_config(dt.datetime(2022, 1, 3, tzinfo=UTC), dt.datetime(2022, 1, 4, tzinfo=UTC),
                             initial_capital=10000)
    assert config.initial_capital == 10000.0 and type(config.initial_capital) is float
    size = OrderSize(OrderSizeUnit.Base, 1)
    assert size.value == 1.0 and type(size.value) is float


def python(x):
    return x


def backtest_with(active_order_interval=60, data_count=2, **kw):
    return RuntimeConfig(RuntimeMode.Backtest, [], [TOPIC], False, active_order_interval, data_count=data_count,
                         start_time=dt.datetime(2022, 1, 3, tzinfo=UTC), end_time=dt.datetime(2022, 1, 4, tzinfo=UTC),
                         **kw)


# The kinds a grid built with numpy or pandas hands over: where an int is asked, an object with
# __index__; where a float is asked, also one with __float__ (Python's Fraction and Decimal too).
INTEGERS = [np.int64, np.int32, np.uint16, np.uint64]
REALS = INTEGERS + [np.float64, np.float32, Fraction, Decimal]


def requests(integer, real, capital) -> list:
    """A configuration and the order requests, with `integer` and `real` making their numbers."""
    return [backtest_with(initial_capital=real(capital), active_order_interval=integer(60), data_count=integer(5)),
            OrderSize(OrderSizeUnit.Base, real(2)),
            OrderParams(OrderSide.Buy, real(3), Symbol("XRP", "USDT"), Exchange.BybitLinear, limit=real(2),
                        stop=StopParams(real(4), Direction.Up), market_price=real(1))]


@pytest.mark.parametrize("integer, real", [(python, kind) for kind in REALS] + [(kind, python) for kind in INTEGERS],
                         ids=lambda k: k.__name__)
def test_numpy_numbers_give_what_pythons_own_give(integer, real):
    capital = 10000 if real in INTEGERS else 10000.5
    given, expected = requests(integer, real, capital), requests(int, float, capital)
    assert given == expected
    assert [type(r) for r in (given[0].initial_capital, given[0].data_count, given[1].value)] == [float, int, float]


@pytest.mark.parametrize("make, error, text", [
    (lambda: OrderSize(OrderSizeUnit.Base, True), TypeError, "argument 'value': 'bool' object cannot be converted "
                                                              "to 'PyFloat'"),
    (lambda: OrderSize(OrderSizeUnit.Base, np.True_), TypeError, "argument 'value': 'bool' object cannot be "
                                                                  "converted to 'PyFloat'"),
    (lambda: OrderSize(OrderSizeUnit.Base, np.complex128(1)), TypeError, "argument 'value': 'complex128' object "
                                                                          "cannot be converted to 'PyFloat'"),
    (lambda: backtest_with(initial_capital=np.False_), TypeError, "argument 'initial_capital': 'bool' object cannot "
                                                                   "be converted to 'PyFloat'"),
    (lambda: backtest_with(initial_capital="10000"), TypeError, "argument 'initial_capital': 'str' object cannot be "
                                                                 "converted to 'PyFloat'"),
    (lambda: backtest_with(data_count=True), TypeError, "argument 'data_count': 'bool' object cannot be converted "
                                                         "to 'PyInt'"),
    (lambda: backtest_with(data_count=np.float64(5)), TypeError, "argument 'data_count': 'float64' object cannot be "
                                                                  "converted to 'PyInt'"),
    (lambda: backtest_with(data_count=np.int64(70000)), OverflowError, "out of range integral type conversion "
                                                                        "attempted"),
    (lambda: backtest_with(active_order_interval=np.float32(60)), TypeError, "argument 'active_order_interval': "),
], ids=["bool", "numpy bool", "complex", "numpy bool capital", "text capital", "bool count", "float count",
        "count too large", "float interval"])
def test_what_is_no_number_of_the_kind_asked_is_refused_as_before(make, error, text):
    with pytest.raises(error) as refused:
        make()
    assert type(refused.value) is error
    assert str(refused.value) == text if not text.endswith(": ") else str(refused.value).startswith(text)


class RestingOrder:
    """Places a limit buy far under the market on the first candle and keeps the active-order
    lists it is handed."""

    def __init__(self):
        self.lists = []
        self.placed = False

    async def on_init(self, trader):
        pass

    async def on_candle_closed(self, trader, topic, symbol, data):
        if not self.placed:
            self.placed = True
            await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, 0.01, limit=1000.0)

    async def on_order_update(self, trader, update):
        pass

    async def on_trade(self, trader, trade):
        pass

    async def on_active_order_interval(self, trader, orders):
        self.lists.append(orders)

    async def on_backtest_complete(self, trader):
        pass


def test_the_active_orders_a_handler_receives_import_and_pickle(services):
    strategy = RestingOrder()

    async def main():
        runtime = Runtime()
        await runtime.connect(backtest_config(dt.datetime(2022, 1, 3, tzinfo=ZoneInfo("UTC")),
                                              dt.datetime(2022, 1, 3, 6, tzinfo=ZoneInfo("UTC")),
                                              initial_capital=10000), strategy)
        return await runtime.start()

    performance = asyncio.run(main())
    assert performance.summary()["final_equity"] == 10000.0
    orders = next(o for o in strategy.lists if o)
    assert type(orders[0]) is ActiveOrder and type(orders[0].params) is ActiveOrderParams
    assert (orders[0].params.quantity, orders[0].params.side) == (0.01, OrderSide.Buy)
    restored = pickle.loads(pickle.dumps(orders))
    assert restored == orders and type(restored[0]) is ActiveOrder and repr(restored[0]) == repr(orders[0])


class Numbers(RestingOrder):
    """Opens 1 BTC with a take-profit and a stop-loss on the 2nd candle, rests a limit buy of 2 and
    closes the position on the 5th, each number made by `integer` (quantities) or `real` (prices,
    the close); keeps what the trader reports."""

    def __init__(self, integer, real):
        super().__init__()
        self.integer, self.real = integer, real
        self.seen = []
        self.candles = 0

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.candles += 1
        if self.candles == 2:
            await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, self.integer(1),
                              take_profit=self.real(60000.5), stop_loss=self.real(30000.5))
            await trader.order(OrderParams(OrderSide.Buy, self.integer(2), symbol, Exchange.BybitLinear,
                                           limit=self.real(1000.5)))
        elif self.candles == 5:
            await trader.close(Exchange.BybitLinear, symbol, OrderSide.Buy, self.real(1))

    async def on_order_update(self, trader, update):
        self.seen.append((str(update.order_type), str(update.status), update.size, update.price))

    async def on_trade(self, trader, trade):
        self.seen.append((str(trade.side), trade.quantity, trade.entry_price))


def test_the_strategy_traders_calls_take_numpy_numbers(services):
    def run(integer, real):
        strategy = Numbers(integer, real)

        async def main():
            runtime = Runtime()
            await runtime.connect(backtest_config(dt.datetime(2022, 1, 3, tzinfo=UTC), dt.datetime(2022, 1, 3, 6,
                                                                                                     tzinfo=UTC),
                                                  initial_capital=1e6), strategy)
            return await runtime.start()

        return repr(asyncio.run(main())), strategy.seen

    expected = run(int, float)
    assert len(expected[0]) > 0 and len([s for s in expected[1] if len(s) == 3]) == 2  # the open and the close
    for integer, real in [(np.int64, np.float32), (np.uint8, Fraction), (np.int32, Decimal)]:
        assert run(integer, real) == expected, (integer, real)


def test_the_traders_orders_take_numpy_numbers(live_venue, management):
    from test_trader import connect, place

    async def main():
        trader = await connect()
        sent = []
        for quantity, price in [(10.5, 1.25), (np.float32(10.5), np.float32(1.25)), (Fraction(21, 2), Decimal("1.25")),
                                (10, 2), (np.int64(10), np.uint16(2))]:
            await place(trader, quantity=quantity, price=price)
            order = live_venue.bybit.orders[-1]
            sent.append((float(order["qty"]), float(order["price"])))
        return sent

    assert asyncio.run(main()) == [(10.5, 1.25)] * 3 + [(10.0, 2.0)] * 2


def test_the_package_tells_its_version():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        assert maranthex.__version__ == tomllib.load(f)["project"]["version"]
