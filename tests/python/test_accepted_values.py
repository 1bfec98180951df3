"""What a user naturally passes is taken: an aware datetime in any zone whose offset is zero, an int
where a float is asked, numpy's numbers (and Python's own kinds) wherever a number is asked, a
narrower binary number (float32, float16) as the decimal it prints, in records, back-tests and at
the venue, whatever numpy's print options; what is no number of the kind asked (a complex number, a
bool, Python's or numpy's) or out of its range is refused naming the argument, by a constructor,
a property or a trader's call; the records a handler receives (ActiveOrder) import
and pickle like the others; the package tells its version."""
import asyncio
import datetime as dt
import math
import os
import pickle
import signal
import tomllib
import warnings
from decimal import Decimal
from fractions import Fraction
from zoneinfo import ZoneInfo

import numpy as np
import pytest

import maranthex
from conftest import ROOT
from maranthex.models import (ActiveOrder, ActiveOrderParams, Direction, Exchange, OrderBookSubscriptionParams,
                              OrderParams, OrderSide, OrderSize, OrderSizeUnit, RuntimeConfig, RuntimeMode, StopParams,
                              Symbol)
from maranthex.runtime import Runtime
from test_trader import management  # noqa: F401 - the fixture of the Trader tests

UTC = dt.timezone.utc

# How a refusal of what is no number of the kind asked goes on: the types the argument takes.
REAL = ": give a real number (a float, an int, a Decimal, a Fraction or NumPy's)"
WHOLE = ": give a whole number (an int or NumPy's)"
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
                                                              "to 'PyFloat'" + REAL),
    (lambda: OrderSize(OrderSizeUnit.Base, np.True_), TypeError, "argument 'value': 'bool' object cannot be "
                                                                  "converted to 'PyFloat'" + REAL),
    (lambda: OrderSize(OrderSizeUnit.Base, np.complex128(1)), TypeError, "argument 'value': 'complex128' object "
                                                                          "cannot be converted to 'PyFloat'" + REAL),
    (lambda: backtest_with(initial_capital=np.False_), TypeError, "argument 'initial_capital': 'bool' object cannot "
                                                                   "be converted to 'PyFloat'" + REAL),
    (lambda: backtest_with(initial_capital="10000"), TypeError, "argument 'initial_capital': 'str' object cannot be "
                                                                 "converted to 'PyFloat'" + REAL),
    (lambda: backtest_with(data_count=True), TypeError, "argument 'data_count': 'bool' object cannot be converted "
                                                         "to 'PyInt'" + WHOLE),
    (lambda: backtest_with(data_count=np.float64(5)), TypeError, "argument 'data_count': 'float64' object cannot be "
                                                                  "converted to 'PyInt'" + WHOLE),
    (lambda: backtest_with(data_count=np.int64(70000)), OverflowError, "argument 'data_count': 70000 is out of "
                                                                        "range: it must be from 0 to 65535"),
    (lambda: backtest_with(active_order_interval=np.float32(60)), TypeError, "argument 'active_order_interval': "),
], ids=["bool", "numpy bool", "complex", "numpy bool capital", "text capital", "bool count", "float count",
        "count too large", "float interval"])
def test_what_is_no_number_of_the_kind_asked_is_refused_as_before(make, error, text):
    with pytest.raises(error) as refused:
        make()
    assert type(refused.value) is error
    assert str(refused.value) == text if not text.endswith(": ") else str(refused.value).startswith(text)


SYMBOL = Symbol("XRP", "USDT")
INTERVAL_RANGE = "it must be a number of minutes from 1 to 18446744073709551615"


def order_params(**kw):
    return OrderParams(OrderSide.Buy, kw.pop("quantity", 1.0), SYMBOL, Exchange.BybitLinear, **kw)


# A complex number where a real one is asked (numpy's too, whose imaginary part float() would drop
# with a warning only), a bool where a whole number is, a whole number out of its range, and a
# value beyond a double's range: each is refused naming the argument.
@pytest.mark.parametrize("make, error, text", [
    (lambda: order_params(quantity=np.complex128(2)), TypeError,
     "argument 'quantity': 'complex128' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: order_params(limit=np.complex64(2)), TypeError,
     "argument 'limit': 'complex64' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: order_params(market_price=2 + 0j), TypeError,
     "argument 'market_price': 'complex' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: StopParams(np.complex128(2), Direction.Up), TypeError,
     "argument 'trigger_price': 'complex128' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: OrderSize(OrderSizeUnit.Base, np.complex64(1)), TypeError,
     "argument 'value': 'complex64' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: backtest_with(initial_capital=np.clongdouble(1)), TypeError,
     "argument 'initial_capital': 'clongdouble' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: backtest_with(active_order_interval=True), TypeError,
     "argument 'active_order_interval': 'bool' object cannot be converted to 'PyInt'" + WHOLE),
    (lambda: backtest_with(active_order_interval=np.True_), TypeError,
     "argument 'active_order_interval': 'bool' object cannot be converted to 'PyInt'" + WHOLE),
    (lambda: backtest_with(active_order_interval=-1), OverflowError,
     f"argument 'active_order_interval': -1 is out of range: {INTERVAL_RANGE}"),
    (lambda: backtest_with(active_order_interval=np.int64(-60)), OverflowError,
     f"argument 'active_order_interval': -60 is out of range: {INTERVAL_RANGE}"),
    (lambda: backtest_with(active_order_interval=2 ** 64), OverflowError,
     f"argument 'active_order_interval': 18446744073709551616 is out of range: {INTERVAL_RANGE}"),
    (lambda: backtest_with(data_count=-1), OverflowError,
     "argument 'data_count': -1 is out of range: it must be from 0 to 65535"),
    (lambda: backtest_with(data_count=np.int64(-1)), OverflowError,
     "argument 'data_count': -1 is out of range: it must be from 0 to 65535"),
    (lambda: backtest_with(initial_capital=Decimal("1e400")), OverflowError,
     "argument 'initial_capital': 1E+400 does not fit a float (whose finite values reach 1.7976931348623157e+308)"),
    (lambda: order_params(limit=Decimal("-1e309")), OverflowError,
     "argument 'limit': -1E+309 does not fit a float (whose finite values reach 1.7976931348623157e+308)"),
    (lambda: order_params(quantity=np.longdouble("1e400")), OverflowError,
     "argument 'quantity': 1e+400 does not fit a float (whose finite values reach 1.7976931348623157e+308)"),
    (lambda: order_params(quantity=True), TypeError, "argument 'quantity': 'bool' object cannot be converted to "
                                                     "'PyFloat'" + REAL),
    (lambda: order_params(limit=np.True_), TypeError, "argument 'limit': 'bool' object cannot be converted to "
                                                      "'PyFloat'" + REAL),
    (lambda: order_params(market_price=np.array(False)), TypeError,
     "argument 'market_price': 'ndarray' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: StopParams(np.True_, Direction.Up), TypeError,
     "argument 'trigger_price': 'bool' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: OrderSize(OrderSizeUnit.Base, np.array(True)), TypeError,
     "argument 'value': 'ndarray' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: backtest_with(initial_capital=np.array(True)), TypeError,
     "argument 'initial_capital': 'ndarray' object cannot be converted to 'PyFloat'" + REAL),
    (lambda: backtest_with(data_count=np.array(True)), TypeError,
     "argument 'data_count': 'ndarray' object cannot be converted to 'PyInt'" + WHOLE),
    (lambda: backtest_with(active_order_interval=np.array(True)), TypeError,
     "argument 'active_order_interval': 'ndarray' object cannot be converted to 'PyInt'" + WHOLE),
    (lambda: backtest_with(data_count=np.array([5, 6])), TypeError,
     "argument 'data_count': only integer scalar arrays can be converted to a scalar index"),
    (lambda: OrderBookSubscriptionParams(True), TypeError,
     "argument 'depth': 'bool' object cannot be converted to 'PyInt'" + WHOLE),
    (lambda: order_params(quantity=Decimal("sNaN")), ValueError,
     "argument 'quantity': cannot convert signaling NaN to float"),
    (lambda: backtest_with(initial_capital=Decimal("-sNaN")), ValueError,
     "argument 'initial_capital': cannot convert signaling NaN to float"),
], ids=["numpy complex quantity", "numpy complex64 limit", "complex market price", "complex trigger",
        "complex order size", "complex capital", "bool interval", "numpy bool interval", "negative interval",
        "numpy negative interval", "interval too large", "negative count", "numpy negative count",
        "capital beyond a double", "limit beyond a double", "long double beyond a double", "bool quantity",
        "numpy bool limit", "bool array market price", "numpy bool trigger", "bool array order size",
        "bool array capital", "bool array count", "bool array interval", "array count", "bool depth",
        "signaling NaN quantity", "signaling NaN capital"])
def test_a_value_of_another_kind_or_out_of_range_is_refused_naming_the_argument(make, error, text):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # numpy's ComplexWarning would show a dropped imaginary part
        with pytest.raises(error) as refused:
            make()
    assert type(refused.value) is error and str(refused.value) == text


def set_to(make, name):
    def setter(value):
        setattr(make(), name, value)
    return setter


# A property takes what its constructor argument takes, and refuses the same way, naming itself.
@pytest.mark.parametrize("set_value, value, text", [
    (set_to(lambda: OrderSize(OrderSizeUnit.Base, 1), "value"), True,
     "argument 'value': 'bool' object cannot be converted to 'PyFloat'" + REAL),
    (set_to(order_params, "quantity"), np.True_,
     "argument 'quantity': 'bool' object cannot be converted to 'PyFloat'" + REAL),
    (set_to(order_params, "limit"), np.array(True), "argument 'limit': 'ndarray' object cannot be converted to "
                                                    "'PyFloat'" + REAL),
    (set_to(order_params, "market_price"), np.complex128(1), "argument 'market_price': 'complex128' object cannot "
                                                             "be converted to 'PyFloat'" + REAL),
    (set_to(lambda: StopParams(1, Direction.Up), "trigger_price"), False,
     "argument 'trigger_price': 'bool' object cannot be converted to 'PyFloat'" + REAL),
    (set_to(backtest_with, "initial_capital"), np.True_,
     "argument 'initial_capital': 'bool' object cannot be converted to 'PyFloat'" + REAL),
    (set_to(lambda: OrderBookSubscriptionParams(5), "speed"), np.True_,
     "argument 'speed': 'bool' object cannot be converted to 'PyInt'" + WHOLE),
], ids=["bool order size", "numpy bool quantity", "bool array limit", "complex market price", "bool trigger",
        "numpy bool capital", "numpy bool speed"])
def test_a_property_refuses_a_bool_naming_itself(set_value, value, text):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError) as refused:
            set_value(value)
    assert type(refused.value) is TypeError and str(refused.value) == text


def test_an_infinite_value_is_taken_as_infinite():
    assert OrderSize(OrderSizeUnit.Base, Decimal("-Infinity")).value == -math.inf
    assert math.isnan(order_params(limit=Decimal("NaN")).limit)


# Decimal texts on the steps of the fake venue's instruments (quantity 0.001, price 0.0001) whose
# float32 and float16 values lie below them: read as their binary values and cut to the step, each
# would lose a step (np.float32(0.03) is 0.029999999, np.float16(1.13) is 1.1298828).
NARROW_KINDS = {"float32": np.float32, "float16": np.float16, "Decimal": Decimal, "Fraction": Fraction}
ON_THE_STEP = ["0.9", "0.03", "1.13", "1.14", "1.17", "1.18"]


@pytest.mark.parametrize("kind", [np.float32, np.float16], ids=lambda k: k.__name__)
def test_the_values_of_the_tables_print_as_written_and_lie_below_as_narrower_binary_numbers(kind):
    for text in ON_THE_STEP:
        assert str(kind(text)) == text and float(kind(text)) < float(text), text


def every_float16():
    values = np.arange(2 ** 16, dtype=np.uint16).view(np.float16)
    return values[np.isfinite(values)]


def some_float32():
    values = np.random.default_rng(7).integers(0, 2 ** 32, 100_000, dtype=np.uint64).astype(np.uint32)
    values = values.view(np.float32)
    return np.concatenate([values[np.isfinite(values)],
                           np.array([np.finfo(np.float32).max, np.finfo(np.float32).tiny, 1e-45, 0.01, 0.03],
                                    dtype=np.float32)])


@pytest.mark.parametrize("values", [every_float16, some_float32], ids=["every float16", "float32"])
def test_a_narrower_binary_number_means_the_decimal_numpy_prints_whatever_the_print_options(values):
    values = values()
    printed = [float(str(v)) for v in values]  # the shortest decimal that reads back as the value
    for options in [{}, {"legacy": "1.13"}, {"precision": 2, "floatmode": "fixed"}]:
        with np.printoptions(**options):
            taken = [OrderSize(OrderSizeUnit.Base, v).value for v in values]
        differ = [(str(v), p, t) for v, p, t in zip(values, printed, taken)
                  if p != t or math.copysign(1, p) != math.copysign(1, t)]
        assert differ == [], options


# Every price and quantity argument of the records, with the Python float of the same text.
RECORD_ARGUMENTS = {
    "OrderSize.value": lambda v: OrderSize(OrderSizeUnit.Base, v).value,
    "OrderParams.quantity": lambda v: order_params(quantity=v).quantity,
    "OrderParams.limit": lambda v: order_params(limit=v).limit,
    "OrderParams.market_price": lambda v: order_params(market_price=v).market_price,
    "StopParams.trigger_price": lambda v: StopParams(v, Direction.Down).trigger_price,
    "RuntimeConfig.initial_capital": lambda v: backtest_with(initial_capital=v).initial_capital,
}


@pytest.mark.parametrize("kind", NARROW_KINDS)
@pytest.mark.parametrize("argument", RECORD_ARGUMENTS)
def test_a_narrower_binary_number_means_the_decimal_it_prints_in_every_record(argument, kind):
    for text in ON_THE_STEP:
        assert RECORD_ARGUMENTS[argument](NARROW_KINDS[kind](text)) == float(text), text


class Steps:
    """On its first candle (XRP/USDT at 1.1647; the next candle reaches down to 1.125) opens 0.9 at
    the market with a take-profit at 1.17 and a stop-loss at 1.14, rests a limit buy of 0.03 at 1.13,
    a limit sell of 0.03 at 1.18, buys 0.03 at a market price of 1.13 and places a sell stop of 0.03
    at 1.13; on its fourth candle closes 0.03 of the long. Each number is `number(argument, text)`;
    it keeps what the trader reports."""

    def __init__(self, number):
        self.number = number
        self.seen = []
        self.candles = 0

    async def on_init(self, trader):
        pass

    async def on_candle_closed(self, trader, topic, symbol, data):
        n, ex = self.number, Exchange.BybitLinear
        self.candles += 1
        if self.candles == 1:
            await trader.open(ex, symbol, OrderSide.Buy, n("open.quantity", "0.9"),
                              take_profit=n("open.take_profit", "1.17"), stop_loss=n("open.stop_loss", "1.14"))
            await trader.open(ex, symbol, OrderSide.Buy, n("open.quantity", "0.03"), limit=n("open.limit", "1.13"))
            await trader.order(OrderParams(OrderSide.Sell, n("OrderParams.quantity", "0.03"), symbol, ex,
                                           limit=n("OrderParams.limit", "1.18")))
            await trader.order(OrderParams(OrderSide.Buy, n("OrderParams.quantity", "0.03"), symbol, ex,
                                           market_price=n("OrderParams.market_price", "1.13")))
            await trader.order(OrderParams(OrderSide.Sell, n("OrderParams.quantity", "0.03"), symbol, ex,
                                           stop=StopParams(n("StopParams.trigger_price", "1.13"), Direction.Down)))
        elif self.candles == 4:
            await trader.close(ex, symbol, OrderSide.Buy, n("close.quantity", "0.03"))

    async def on_order_update(self, trader, update):
        self.seen.append((str(update.order_type), str(update.side), str(update.status), update.size,
                          update.filled_size, update.price))

    async def on_trade(self, trader, trade):
        self.seen.append((str(trade.side), trade.quantity, trade.entry_price))

    async def on_active_order_interval(self, trader, orders):
        pass

    async def on_backtest_complete(self, trader):
        pass


STRATEGY_ARGUMENTS = ["open.quantity", "open.limit", "open.take_profit", "open.stop_loss", "close.quantity",
                      "OrderParams.quantity", "OrderParams.limit", "OrderParams.market_price",
                      "StopParams.trigger_price"]


def steps_run(number):
    strategy = Steps(number)

    async def main():
        runtime = Runtime()
        await runtime.connect(RuntimeConfig(RuntimeMode.Backtest, [], ["candles-5m-XRP/USDT-bybit"], False, 60,
                                            start_time=dt.datetime(2021, 11, 16, tzinfo=UTC),
                                            end_time=dt.datetime(2021, 11, 16, 1, tzinfo=UTC), data_count=2),
                              strategy)
        return await runtime.start()

    performance = asyncio.run(main())
    return strategy.seen, performance.summary()


@pytest.fixture(scope="module")
def floats_run(services):
    seen, summary = steps_run(lambda argument, text: float(text))
    # Every value is taken as written: the sizes, the limit, exit, market and trigger prices, the
    # fills at them, and the close.
    assert ('"market"', '"buy"', '"filled"', 0.9, 0.9, 1.1647) in seen
    assert ('"limit"', '"sell"', '"created"', 0.9, 0.0, 1.17) in seen  # the take-profit
    assert ('"sell"', 0.9, 1.14) in seen  # the stop-loss
    assert ('"limit"', '"buy"', '"filled"', 0.03, 0.03, 1.13) in seen and ('"buy"', 0.03, 1.13) in seen
    assert ('"limit"', '"sell"', '"created"', 0.03, 0.0, 1.18) in seen
    assert ('"market"', '"buy"', '"filled"', 0.03, 0.03, 1.13) in seen  # at its market price
    assert ('"market"', '"sell"', '"triggered"', 0.03, 0.0, 1.13) in seen and ('"sell"', 0.03, 1.13) in seen
    assert ('"market"', '"sell"', '"filled"', 0.03, 0.03, 1.1485) in seen  # the close
    return seen, summary


@pytest.mark.parametrize("kind", NARROW_KINDS)
@pytest.mark.parametrize("argument", STRATEGY_ARGUMENTS)
def test_a_narrower_binary_number_means_the_decimal_it_prints_in_a_back_test(floats_run, argument, kind):
    make = NARROW_KINDS[kind]
    assert steps_run(lambda name, text: make(text) if name == argument else float(text)) == floats_run


def test_a_narrower_binary_number_means_the_same_decimal_under_other_print_options(floats_run):
    # With numpy's print options of version 1.13, str(np.float16("0.03")) is "0.0299988".
    with np.printoptions(legacy="1.13"):
        assert steps_run(lambda name, text: np.float16(text)) == floats_run


class LiveSteps:
    """On its first candle places, for each kind of number in turn (Python's float first), a limit
    buy of 0.9 at 1.13 with a take-profit at 1.17 and a stop-loss at 1.14, a limit sell of 0.03 at
    1.18 and a sell stop of 0.03 at 1.13, every number of that kind; once a fill is reported, closes
    0.03 of the long with each kind."""

    def __init__(self, kinds):
        self.kinds = kinds
        self.placed = []
        self.closed = 0
        self.candles = 0

    async def on_init(self, trader):
        pass

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.candles += 1
        if self.candles > 1:
            return
        ex = Exchange.BybitLinear
        for make in self.kinds:
            self.placed.append(await trader.open(ex, symbol, OrderSide.Buy, make("0.9"), limit=make("1.13"),
                                                 take_profit=make("1.17"), stop_loss=make("1.14")))
            await trader.order(OrderParams(OrderSide.Sell, make("0.03"), symbol, ex, limit=make("1.18")))
            await trader.order(OrderParams(OrderSide.Sell, make("0.03"), symbol, ex,
                                           stop=StopParams(make("1.13"), Direction.Down)))

    async def on_trade(self, trader, trade):
        for make in self.kinds:
            await trader.close(Exchange.BybitLinear, SYMBOL, OrderSide.Buy, make("0.03"))
            self.closed += 1

    async def on_datasource_interval(self, trader, topic, data):
        pass

    async def on_order_update(self, trader, update):
        pass

    async def on_active_order_interval(self, trader, orders):
        pass


def test_a_narrower_binary_number_means_the_decimal_it_prints_at_the_venue(live_venue):
    from test_runtime_live import live_config, until
    from tools.fake_ws.bybit_private import order_record

    kinds = [float, *NARROW_KINDS.values()]
    strategy = LiveSteps(kinds)
    bybit = live_venue.bybit

    async def main():
        runtime = Runtime()
        await runtime.connect(live_config(live_venue.keys_file("testnet"), datasource_topics=()), strategy)
        run = asyncio.ensure_future(runtime.start())
        await until(lambda: len(bybit.orders) == 3 * len(kinds) or run.done(), what="the orders at the venue")
        first = bybit.orders[0]
        live_venue.push_orders([order_record(
            symbol="XRPUSDT", orderId="fill-1", orderLinkId=first["orderLinkId"], side="Buy", orderType="Limit",
            price="1.13", qty="0.9", orderStatus="Filled", cumExecQty="0.9", cumExecValue="1.017", avgPrice="1.13",
            leavesQty="0")])
        await until(lambda: strategy.closed == len(kinds) or run.done(), what="the closes")
        os.kill(os.getpid(), signal.SIGINT)
        await asyncio.wait_for(run, 20)

    asyncio.run(main())
    sent = [{k: v for k, v in order.items() if k != "orderLinkId"} for order in bybit.orders]
    assert len(sent) == 4 * len(kinds)
    placed, closes = sent[:3 * len(kinds)], sent[3 * len(kinds):]
    # The texts of Python's floats: each value as written.
    assert [(o["qty"], o.get("price"), o.get("takeProfit"), o.get("stopLoss"), o.get("triggerPrice"))
            for o in placed[:3]] == [("0.9", "1.13", "1.17", "1.14", None), ("0.03", "1.18", None, None, None),
                                     ("0.03", None, None, None, "1.13")]
    assert closes[0]["qty"] == "0.03" and closes[0]["side"] == "Sell" and closes[0]["reduceOnly"] is True
    for k, kind in enumerate(kinds):
        assert placed[3 * k:3 * k + 3] == placed[:3], kind
        assert closes[k] == closes[0], kind


@pytest.mark.parametrize("kind", NARROW_KINDS)
def test_a_narrower_binary_number_means_the_decimal_it_prints_in_the_traders_orders(live_venue, management, kind):
    from test_trader import connect, place

    make = NARROW_KINDS[kind]

    async def main():
        trader = await connect()
        sent = []
        for quantity, price in [("0.9", "1.13"), ("0.03", "1.14"), ("0.03", "1.17")]:
            await place(trader, quantity=make(quantity), price=make(price))
            order = live_venue.bybit.orders[-1]
            sent.append((order["qty"], order["price"]))
        return sent

    assert asyncio.run(main()) == [("0.9", "1.13"), ("0.03", "1.14"), ("0.03", "1.17")]


class ComplexCalls:
    """On its first candle calls the trader with a complex number, then a bool, in each price and
    quantity argument in turn; keeps what each call raised."""

    def __init__(self):
        self.refusals = []
        self.updates = []
        self.candles = 0

    async def on_init(self, trader):
        pass

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.candles += 1
        if self.candles > 1:
            return
        ex, buy = Exchange.BybitLinear, OrderSide.Buy
        calls = [lambda: trader.open(ex, symbol, buy, np.complex128(1)),
                 lambda: trader.open(ex, symbol, buy, 1, limit=np.complex64(1)),
                 lambda: trader.open(ex, symbol, buy, 1, take_profit=2 + 0j),
                 lambda: trader.open(ex, symbol, buy, 1, stop_loss=np.complex128(1)),
                 lambda: trader.close(ex, symbol, buy, np.complex128(1)),
                 lambda: trader.open(ex, symbol, buy, True),
                 lambda: trader.open(ex, symbol, buy, 1, limit=np.True_),
                 lambda: trader.open(ex, symbol, buy, 1, take_profit=np.array(True)),
                 lambda: trader.open(ex, symbol, buy, 1, stop_loss=True),
                 lambda: trader.close(ex, symbol, buy, np.True_),
                 lambda: trader.open(ex, symbol, buy, "0.1"),
                 lambda: trader.open(ex, symbol, buy, None),
                 lambda: trader.close(ex, symbol, buy, None),
                 lambda: trader.open(None, symbol, buy, 1)]
        for call in calls:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                try:
                    await call()
                except Exception as e:  # noqa: BLE001 - the refusal is what is kept
                    self.refusals.append((type(e), str(e)))

    async def on_order_update(self, trader, update):
        self.updates.append(update)

    async def on_trade(self, trader, trade):
        pass

    async def on_active_order_interval(self, trader, orders):
        pass

    async def on_backtest_complete(self, trader):
        pass


def test_the_strategy_traders_calls_refuse_complex_numbers_and_bools(services):
    strategy = ComplexCalls()

    async def main():
        runtime = Runtime()
        await runtime.connect(backtest_config(dt.datetime(2022, 1, 3, tzinfo=UTC), dt.datetime(2022, 1, 3, 3,
                                                                                                 tzinfo=UTC)),
                              strategy)
        return await runtime.start()

    performance = asyncio.run(main())
    assert strategy.refusals == [
        (TypeError, f"argument '{name}': '{kind}' object cannot be converted to 'PyFloat'" + REAL)
        for name, kind in [("quantity", "complex128"), ("limit", "complex64"), ("take_profit", "complex"),
                           ("stop_loss", "complex128"), ("quantity", "complex128"), ("quantity", "bool"),
                           ("limit", "bool"), ("take_profit", "ndarray"), ("stop_loss", "bool"), ("quantity", "bool"),
                           ("quantity", "str"), ("quantity", "NoneType"), ("quantity", "NoneType")]] + [
        (TypeError, "argument 'exchange': 'NoneType' object cannot be converted to 'Exchange'")]
    assert strategy.updates == [] and performance.summary()["fills"] == 0


def test_the_traders_orders_refuse_complex_numbers_and_bools(live_venue, management):
    from test_trader import connect, place

    async def main():
        trader = await connect()
        refusals = []
        for kw in (dict(quantity=np.complex128(1)), dict(price=np.complex64(1.5)), dict(price=1.5 + 0j),
                   dict(quantity=np.True_), dict(quantity=True), dict(price=np.array(True)), dict(quantity="0.1"),
                   dict(quantity=None)):
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                with pytest.raises(TypeError) as refused:
                    await place(trader, **kw)
            refusals.append(str(refused.value))
        return refusals

    assert asyncio.run(main()) == ["argument 'quantity': 'complex128' object cannot be converted to 'PyFloat'" + REAL,
                                   "argument 'price': 'complex64' object cannot be converted to 'PyFloat'" + REAL,
                                   "argument 'price': 'complex' object cannot be converted to 'PyFloat'" + REAL,
                                   "argument 'quantity': 'bool' object cannot be converted to 'PyFloat'" + REAL,
                                   "argument 'quantity': 'bool' object cannot be converted to 'PyFloat'" + REAL,
                                   "argument 'price': 'ndarray' object cannot be converted to 'PyFloat'" + REAL,
                                   "argument 'quantity': 'str' object cannot be converted to 'PyFloat'" + REAL,
                                   "argument 'quantity': 'NoneType' object cannot be converted to 'PyFloat'" + REAL]
    assert live_venue.bybit.orders == []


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
