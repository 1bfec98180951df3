import datetime as dt
import json
import math
import sys

import numpy as np
import pytest

import maranthex  # noqa: F401  (registers maranthex.models and the test hooks)
from maranthex.models import (
    Direction,
    Environment,
    Exchange,
    ExchangeConfig,
    Interval,
    OpenedTrade,
    OrderBookSubscriptionParams,
    OrderParams,
    OrderSide,
    OrderSize,
    OrderSizeUnit,
    OrderType,
    PositionMargin,
    StopParams,
    Symbol,
    TimeInForce,
)

# How a refusal of what is no number of the kind asked goes on: the types the argument takes.
REAL = ": give a real number (a float, an int, a Decimal, a Fraction or NumPy's)"
WHOLE = ": give a whole number (an int or NumPy's)"

hooks = sys.modules["maranthex._models_testing"]
UTC = dt.timezone.utc

NO_CONSTRUCTOR = [
    "Candle", "Trade", "Level", "LocalOrderBookUpdate", "FloatWithTime", "OrderResponse", "OrderUpdate", "Order",
    "Position", "PositionData", "ExchangePosition", "Balance", "Performance",
]


@pytest.mark.parametrize("name", NO_CONSTRUCTOR)
def test_records_without_constructor(name):
    cls = getattr(maranthex.models, name)
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()
    assert cls.__module__ == "maranthex.models"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = hooks.blank(name)
    assert type(obj) is cls
    if name != "Performance":  # str() of a performance record is its summary
        assert str(obj) == repr(obj)
    json.loads(repr(obj))
    with pytest.raises(AttributeError):
        obj.not_a_field = 1
    first = next(p for p in dir(cls) if isinstance(getattr(cls, p), property))
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(obj, first)


# (class name, property, value written, value read back)
ROUND_TRIPS = [
    ("Candle", "open", 1, 1.0),
    ("Candle", "trade_count", np.uint32(1), 1),
    ("Candle", "trade_count", None, None),
    ("Candle", "is_closed", True, True),
    ("Candle", "interval", Interval.OneWeek, Interval.OneWeek),
    ("Candle", "start_time", dt.datetime(2024, 1, 1, tzinfo=UTC), dt.datetime(2024, 1, 1, tzinfo=UTC)),
    ("Candle", "start_time", dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(0))),
     dt.datetime(2024, 1, 1, tzinfo=UTC)),
    ("Trade", "order_type", OrderType.Limit, OrderType.Limit),
    ("Trade", "id", "abc", "abc"),
    ("Order", "time_in_force", TimeInForce.PostOnly, TimeInForce.PostOnly),
    ("Order", "is_reduce_only", False, False),
    ("ExchangePosition", "margin", PositionMargin.Isolated, PositionMargin.Isolated),
    ("Balance", "initial_margin", 2, 2.0),
    ("LocalOrderBookUpdate", "depth", 7, 7),
    ("OrderUpdate", "exchange", Exchange.ZoomexLinear, Exchange.ZoomexLinear),
]


@pytest.mark.parametrize("name,prop,written,read", ROUND_TRIPS)
def test_property_round_trips(name, prop, written, read):
    obj = hooks.blank(name)
    setattr(obj, prop, written)
    value = getattr(obj, prop)
    assert value == read and type(value) is type(read)


# (class name, property, value, exception, message start)
BAD_WRITES = [
    ("Candle", "is_closed", 1, TypeError, None),
    ("Candle", "open", "1.0", TypeError, None),
    ("Candle", "trade_count", -1, OverflowError, None),
    ("Candle", "trade_count", 1.0, TypeError, None),
    ("Candle", "trade_count", True, TypeError,
     "argument 'trade_count': 'bool' object cannot be converted to 'PyInt'" + WHOLE),
    ("Candle", "open", np.True_, TypeError, "argument 'open': 'bool' object cannot be converted to 'PyFloat'" + REAL),
    ("Candle", "start_time", dt.datetime(2024, 1, 1), TypeError,
     "argument 'start_time': Not datetime.timezone.utc: a naive datetime (no tzinfo); give it "
     "tzinfo=datetime.timezone.utc"),
    ("Candle", "start_time", dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=1))), TypeError,
     "argument 'start_time': Not datetime.timezone.utc: its offset from UTC is 1:00:00; convert it with "
     ".astimezone(datetime.timezone.utc)"),
    ("Candle", "start_time", dt.datetime(2024, 1, 1, 0, 0, 58, fold=1, tzinfo=UTC), ValueError,
     "argument 'start_time': invalid or out-of-range time"),
    ("Candle", "start_time", "2024-01-01", TypeError, None),
    ("Candle", "exchange", 4, TypeError, None),
    ("Candle", "symbol", None, TypeError, None),
    ("LocalOrderBookUpdate", "bids", "ab", TypeError, None),
    ("LocalOrderBookUpdate", "bids", [1.0], TypeError, None),
    ("Trade", "id", None, TypeError, None),
    ("Performance", "trades", [], TypeError, None),
    ("Performance", "trades", {"BTCUSDT": "x"}, TypeError, None),
]


@pytest.mark.parametrize("name,prop,value,exc,message", BAD_WRITES)
def test_refused_writes_leave_the_record_unchanged(name, prop, value, exc, message):
    obj = hooks.blank(name)
    before = repr(obj)
    with pytest.raises(exc) as info:
        setattr(obj, prop, value)
    if message:
        assert str(info.value) == message
    assert repr(obj) == before


def test_datetimes_read_back_aware_utc_with_microseconds():
    c = hooks.blank("Candle")
    c.end_time = dt.datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=UTC)
    got = c.end_time
    assert got.tzinfo is UTC and got.microsecond == 123456
    assert '"endTime":"2024-01-02T03:04:05.123456Z"' in repr(c)
    # A folded 59th second is a leap second, written with second 60.
    c.end_time = dt.datetime(2016, 12, 31, 23, 59, 59, 500000, fold=1, tzinfo=UTC)
    assert '"endTime":"2016-12-31T23:59:60.500Z"' in repr(c)
    assert c.end_time.fold == 1 and c.end_time.second == 59


def test_copies_on_read_and_write():
    c = hooks.blank("Candle")
    s = Symbol("btc", "usdt")
    c.symbol = s
    s.base = "changed"
    read = c.symbol
    read.base = "also changed"
    assert c.symbol.base == "btc" and c.symbol is not c.symbol
    # An enumeration value read is the class's own value object.
    assert c.exchange == Exchange.BinanceSpot and c.exchange is Exchange.BinanceSpot

    book = hooks.blank("LocalOrderBookUpdate")
    book.bids = (hooks.blank("Level"),)
    book.bids.append(hooks.blank("Level"))
    book.bids[0].price = 5.0
    assert len(book.bids) == 1 and book.bids[0].price == 0.0
    with pytest.raises(TypeError, match="Level"):
        book.asks = [Symbol("a", "b")]

    position = hooks.blank("Position")
    position.long.quantity = 3.0
    assert position.long.quantity == 0.0
    data = position.long
    data.quantity = 3.0
    position.long = data
    assert json.loads(repr(position)) == {"long": {"quantity": 3.0, "avgPrice": 0.0},
                                          "short": {"quantity": 0.0, "avgPrice": 0.0}}

    order = hooks.active_orders_from_trader()[1]
    params = order.params
    params.quantity = 99.0
    assert order.params.quantity == 3.0
    order.params = params
    assert order.params.quantity == 99.0


def test_json_golden_forms():
    c = hooks.blank("Candle")
    c.start_time = dt.datetime(2024, 1, 1, tzinfo=UTC)
    c.end_time = dt.datetime(2024, 1, 1, 0, 0, 59, 999000, tzinfo=UTC)
    c.open, c.high, c.low, c.close, c.volume = 1, 1e16, 0.00001, 1e-6, math.nan
    c.symbol = Symbol("btc", "usdt")
    c.interval = Interval.OneMonth
    assert repr(c) == (
        '{"startTime":"2024-01-01T00:00:00Z","endTime":"2024-01-01T00:00:59.999Z","open":1.0,"high":1e16,'
        '"low":0.00001,"close":1e-6,"volume":null,"tradeCount":null,"isClosed":false,'
        '"symbol":{"base":"btc","quote":"usdt"},"exchange":"binance_spot","interval":"1M"}'
    )
    t = hooks.blank("Trade")
    t.timestamp = dt.datetime(2023, 11, 14, 22, 13, 20, tzinfo=UTC)
    t.id = 'q"\n'
    assert repr(t) == (
        '{"id":"q\\"\\n","price":0.0,"quantity":0.0,"side":"buy","orderType":null,'
        '"symbol":{"base":"","quote":""},"exchange":"binance_spot","timestamp":"1700000000000000000"}'
    )
    f = hooks.blank("FloatWithTime")
    f.value = math.nan
    assert repr(f) == '{"value":"NaN","timestamp":"0"}'
    f.value = math.inf
    f.timestamp = dt.datetime(2300, 1, 1, tzinfo=UTC)
    with pytest.raises(Exception, match="^Failed to serialize FloatWithTime into JSON: "):
        repr(f)
    assert repr(hooks.blank("ExchangePosition")).count("null") == 2
    assert repr(hooks.blank("Balance")) == (
        '{"exchange":"binance_spot","coin":"","walletBalance":0.0,"availableBalance":0.0,'
        '"initialMargin":null,"marginBalance":null,"maintenanceMargin":null}'
    )
    assert repr(hooks.blank("Performance")) == '{"trades":{}}'
    assert repr(hooks.blank("ActiveOrderParams")).startswith("<")


def test_symbol_and_exchange_config_constructors():
    s = Symbol("btc", quote="usdt")
    assert (s.base, s.quote, repr(s)) == ("btc", "usdt", '{"base":"btc","quote":"usdt"}')
    with pytest.raises(TypeError, match="^argument 'quote': "):
        Symbol("btc", quote=1)
    with pytest.raises(TypeError, match="Symbol.__new__"):
        Symbol("btc")
    with pytest.raises(TypeError, match="Symbol.__new__"):
        Symbol("a", "b", "c")
    with pytest.raises(TypeError, match="Symbol.__new__"):
        Symbol("a", base="b")
    with pytest.raises(TypeError, match="Symbol.__new__"):
        Symbol("a", "b", other="c")
    cfg = ExchangeConfig(Exchange.OkxLinear, Environment.Demo)
    assert repr(cfg) == '{"exchange":"okx_linear","environment":"demo"}'
    with pytest.raises(TypeError, match="^argument 'environment': .*Environment"):
        ExchangeConfig(Exchange.OkxLinear, Exchange.OkxLinear)


def test_order_book_subscription_params():
    p = OrderBookSubscriptionParams(5)
    assert p.speed is None and p.extra_params is None
    assert repr(p) == '{"depth":5,"speed":null,"extraParams":null}'
    p = OrderBookSubscriptionParams(5, None, {"z": "1", "a": "2"})
    assert list(p.extra_params) == ["a", "z"]
    assert repr(p) == '{"depth":5,"speed":null,"extraParams":{"a":"2","z":"1"}}'
    with pytest.raises(OverflowError):
        OrderBookSubscriptionParams(-1)
    with pytest.raises(TypeError, match="^argument 'extra_params': "):
        OrderBookSubscriptionParams(1, 2, {"a": 1})


def test_order_requests():
    with pytest.raises(TypeError, match="^argument 'value': "):
        OrderSize(OrderSizeUnit.Base, True)
    size = OrderSize(OrderSizeUnit.Percentage, 1.0)
    size.value = 2
    assert size.value == 2.0 and repr(size) == '{"unit":"percentage","value":2.0}'

    stop = StopParams(100, Direction.Up)
    assert repr(stop).startswith("<")
    order = OrderParams(OrderSide.Buy, 1, Symbol("BTC", "USDT"), Exchange.BybitLinear)
    assert (order.limit, order.stop, order.reduce, order.market_price) == (None, None, False, None)
    assert repr(order) == (
        '{"side":"buy","quantity":1.0,"limit":null,"stop":null,"reduce":false,'
        '"symbol":{"base":"BTC","quote":"USDT"},"exchange":"bybit_linear","marketPrice":null}'
    )
    order = OrderParams(OrderSide.Sell, 1.0, Symbol("BTC", "USDT"), Exchange.BybitLinear, stop=stop, reduce=None)
    stop.trigger_price = 5
    assert order.stop.trigger_price == 100.0 and order.reduce is False
    assert '"stop":{"triggerPrice":100.0,"triggerDirection":"up"}' in repr(order)
    stop.trigger_direction = Direction.Down
    order.stop = stop
    assert '"stop":{"triggerPrice":5.0,"triggerDirection":"down"}' in repr(order)
    with pytest.raises(TypeError, match="^argument 'reduce': "):
        OrderParams(OrderSide.Buy, 1, Symbol("a", "b"), Exchange.BybitLinear, reduce=1)
    assert OrderParams.market_price.__doc__.splitlines()[-1] == (
        "      affect the performance to be very drifted from the actual expectation.")


def test_opened_trade_and_performance():
    when = dt.datetime(2023, 11, 14, 22, 13, 20, 123999, tzinfo=UTC)
    t = OpenedTrade(1.0, OrderSide.Sell, 20000.5, when)
    assert t.entry_time == 1700000000123
    assert repr(t) == '{"quantity":"1","side":"sell","price":"20000.5","time":1700000000123}'
    t.entry_time = -1
    t.quantity = math.nan
    assert repr(t) == '{"quantity":"NaN","side":"sell","price":"20000.5","time":-1}'
    assert OpenedTrade(1.0, OrderSide.Buy, 1.0,
                       dt.datetime(1969, 12, 31, 23, 59, 59, 999000, tzinfo=UTC)).entry_time == -1
    for bad in (dt.datetime(2024, 1, 1), 1700000000123):
        with pytest.raises(TypeError, match="^argument 'entry_time': "):
            OpenedTrade(1.0, OrderSide.Buy, 1.0, bad)

    perf = hooks.performance_from_trader()
    trades = perf.trades
    assert sorted(trades) == ["BTCUSDT", "ETHUSDT"] and trades["ETHUSDT"] == []
    assert [x.entry_time for x in trades["BTCUSDT"]] == [1700000000123, 1700000000123]
    assert json.loads(repr(perf))["trades"]["BTCUSDT"][0] == {
        "quantity": "1.5", "side": "sell", "price": "100", "time": 1700000000123}
    trades["BTCUSDT"].clear()
    assert len(perf.trades["BTCUSDT"]) == 2
    perf.trades = {"X": (t,)}
    assert repr(perf) == '{"trades":{"X":[{"quantity":"NaN","side":"sell","price":"20000.5","time":-1}]}}'

    snapshot = hooks.active_orders_from_trader()
    assert [type(o).__name__ for o in snapshot] == ["ActiveOrder", "ActiveOrder"]
    assert repr(snapshot[0]) == (
        '{"params":{"quantity":2.0,"takeProfit":null,"stopLoss":null,"side":"buy"},"clientOrderId":"a"}')
    assert repr(snapshot[1]) == (
        '{"params":{"quantity":3.0,"takeProfit":4.0,"stopLoss":5.0,"side":"sell"},"clientOrderId":"b"}')
