import struct

import pytest

import maranthex
from maranthex.models import (
    Direction,
    Environment,
    Exchange,
    Interval,
    OrderSide,
    OrderSizeUnit,
    OrderStatus,
    OrderType,
    PositionMargin,
    PositionSide,
    RuntimeMode,
    TimeInForce,
)

ENUMS = {
    Exchange: [
        ("BinanceSpot", "binance_spot"), ("BinanceLinear", "binance_linear"), ("BinanceInverse", "binance_inverse"),
        ("BybitSpot", "bybit_spot"), ("BybitLinear", "bybit_linear"), ("BybitInverse", "bybit_inverse"),
        ("OkxSpot", "okx_spot"), ("OkxLinear", "okx_linear"), ("OkxInverse", "okx_inverse"),
        ("KucoinSpot", "kucoin_spot"), ("KucoinLinear", "kucoin_linear"), ("KucoinInverse", "kucoin_inverse"),
        ("GateIoSpot", "gate_io_spot"), ("GateIoLinear", "gate_io_linear"), ("GateIoInverse", "gate_io_inverse"),
        ("ZoomexLinear", "zoomex_linear"), ("ZoomexInverse", "zoomex_inverse"),
        # The kinds the unified client factory builds besides, after the first seventeen.
        ("BinanceOption", "binance_option"), ("BinanceSpotMargin", "binance_spot_margin"),
        ("BybitOption", "bybit_option"), ("BybitCopyTrade", "bybit_copy_trade"),
        ("BybitSpotMargin", "bybit_spot_margin"), ("OkxOption", "okx_option"), ("OkxSpotMargin", "okx_spot_margin"),
        ("GateIoOption", "gate_io_option"), ("GateIoSpotMargin", "gate_io_spot_margin"),
        ("KucoinSpotMargin", "kucoin_spot_margin"), ("MexcLinear", "mexc_linear"), ("MexcInverse", "mexc_inverse"),
        ("MexcSpot", "mexc_spot"), ("BitmartLinear", "bitmart_linear"), ("BitmartInverse", "bitmart_inverse"),
        ("BitmartSpot", "bitmart_spot"), ("GmexSpot", "gmex_spot"),
        ("ParadigmFutureSpreadDashboard", "paradigm_future_spread_dashboard"),
    ],
    Environment: [("Testnet", "testnet"), ("Demo", "demo"), ("Mainnet", "mainnet")],
    OrderType: [("Market", "market"), ("Limit", "limit")],
    OrderSide: [("Buy", "buy"), ("Sell", "sell")],
    OrderStatus: [
        ("Created", "created"), ("PartiallyFilled", "partially_filled"),
        ("PartiallyFilledCancelled", "partially_filled_cancelled"), ("Filled", "filled"), ("Cancelled", "cancelled"),
        ("Rejected", "rejected"), ("CancelRejected", "cancel_rejected"), ("Untriggered", "untriggered"),
        ("Triggered", "triggered"), ("Deactivated", "deactivated"), ("Active", "active"), ("Updated", "updated"),
        ("ReplaceRejected", "replace_rejected"),
    ],
    TimeInForce: [("GTC", "g_t_c"), ("IOC", "i_o_c"), ("FOK", "f_o_k"), ("PostOnly", "post_only")],
    PositionSide: [
        ("Closed", "closed"), ("OneWayLong", "one_way_long"), ("OneWayShort", "one_way_short"),
        ("HedgeLong", "hedge_long"), ("HedgeShort", "hedge_short"),
    ],
    PositionMargin: [("Cross", "cross"), ("Isolated", "isolated")],
    Interval: [
        ("OneMinute", "1m"), ("ThreeMinute", "3m"), ("FiveMinute", "5m"), ("FifteenMinute", "15m"),
        ("ThirtyMinute", "30m"), ("OneHour", "1h"), ("TwoHour", "2h"), ("FourHour", "4h"), ("SixHour", "6h"),
        ("TwelveHour", "12h"), ("OneDay", "1d"), ("ThreeDay", "3d"), ("OneWeek", "1W"), ("OneMonth", "1M"),
    ],
    Direction: [("Up", "up"), ("Down", "down")],
    RuntimeMode: [("Backtest", "backtest"), ("Paper", "paper"), ("Live", "live"), ("LiveTestnet", "live_testnet")],
    OrderSizeUnit: [("Base", "base"), ("Quote", "quote"), ("Percentage", "percentage")],
}


@pytest.mark.parametrize("cls", list(ENUMS), ids=lambda c: c.__name__)
def test_variants_indices_and_texts(cls):
    assert cls.__name__ == cls.__qualname__
    assert cls.__module__ == "maranthex.models"
    assert cls.__bases__ == (object,)
    import enum

    assert not issubclass(cls, enum.Enum)
    # The class iterates over its values in index order.
    assert [int(v) for v in cls] == list(range(len(ENUMS[cls]))) and len(cls) == len(ENUMS[cls])
    for index, (name, text) in enumerate(ENUMS[cls]):
        value = getattr(cls, name)
        assert type(value) is cls
        assert getattr(cls, name) is value  # one object per class attribute
        assert list(cls)[index] is value and value in cls and index not in cls
        assert int(value) == index
        # repr names the value; str() and formatting keep the JSON text, which records write.
        assert repr(value) == f"{cls.__name__}.{name}"
        assert str(value) == f'"{text}"' == f"{value}"
        assert value == index and not (value != index)
        assert bool(value)
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()


def test_comparisons():
    assert Exchange.BybitLinear == 4 and 4 == Exchange.BybitLinear
    assert not (Exchange.BybitLinear != 4)
    assert Exchange.BybitLinear != 5
    assert OrderSide.Sell == True  # noqa: E712 - a bool is the integer 1
    assert not (OrderSide.Buy == 0.0)
    assert not (Exchange.BinanceSpot == 2**70)
    assert not (OrderSide.Buy == Direction.Up) and OrderSide.Buy != Direction.Up
    assert not (Exchange.BinanceSpot == "binance_spot")
    assert OrderSide.Buy == OrderSide.Buy and OrderSide.Buy != OrderSide.Sell
    assert int(OrderStatus.Rejected) == 5 and int(Environment.Mainnet) == 2 and int(Exchange.ZoomexInverse) == 16
    assert int(Exchange.BinanceOption) == 17 and int(Exchange.ParadigmFutureSpreadDashboard) == 34
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        with pytest.raises(TypeError):
            getattr(__import__("operator"), op.strip("_"))(OrderSide.Buy, OrderSide.Sell)


def _siphash13_zero_key(data: bytes) -> int:
    mask = (1 << 64) - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    v0, v1, v2, v3 = 0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & mask; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & mask; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & mask; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & mask; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    m = struct.unpack("<Q", data)[0]
    v3 ^= m; rnd(); v0 ^= m
    b = len(data) << 56
    v3 ^= b; rnd(); v0 ^= b
    v2 ^= 0xFF
    for _ in range(3):
        rnd()
    h = v0 ^ v1 ^ v2 ^ v3
    h = h - (1 << 64) if h >= 1 << 63 else h
    return -2 if h == -1 else h


def test_values_hash_consistently_with_equality():
    # Interval keeps its published hash: SipHash-1-3 (zero keys) of the index.
    for index, (name, _) in enumerate(ENUMS[Interval]):
        assert hash(getattr(Interval, name)) == _siphash13_zero_key(struct.pack("<q", index))
    table = {Interval.OneMinute: "a"}
    assert table[Interval.OneMinute] == "a"
    assert 0 not in table
    # The others hash as their index, the integer they compare equal to.
    for cls in ENUMS:
        if cls is Interval:
            continue
        for value in cls:
            assert hash(value) == hash(int(value))
    kinds = {kind: str(kind) for kind in Exchange}
    assert len(kinds) == len(ENUMS[Exchange]) and kinds[Exchange.BybitLinear] == '"bybit_linear"'
    assert {OrderSide.Buy, Direction.Up, OrderSide.Buy} == {OrderSide.Buy, Direction.Up}


def test_subclassing_and_attributes_are_refused():
    with pytest.raises(TypeError):
        type("Sub", (OrderSide,), {})
    with pytest.raises(AttributeError):
        OrderSide.Buy.extra = 1


def test_module_registration_order():
    models = maranthex.models
    assert models.__all__ == [
        "Exchange", "Environment", "OrderSide", "OrderType", "OrderStatus", "TimeInForce", "PositionSide",
        "PositionMargin", "Interval", "Direction", "RuntimeMode", "OrderSizeUnit", "ExchangeConfig",
        "OrderBookSubscriptionParams", "Symbol", "Candle", "Trade", "OrderResponse", "OrderUpdate", "Position",
        "PositionData", "ExchangePosition", "Balance", "Order", "Level", "LocalOrderBookUpdate", "OrderSize",
        "RuntimeConfig", "StopParams", "OrderParams", "OpenedTrade", "FloatWithTime", "Performance",
        "ActiveOrderParams", "ActiveOrder",
    ]
    for name in models.__all__:
        assert getattr(models, name).__name__ == name
