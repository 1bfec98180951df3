import json
import logging
import sys

import pytest

import maranthex  # noqa: F401
from maranthex.models import Exchange, OrderStatus, OrderType, PositionSide, TimeInForce

hooks = sys.modules["maranthex._models_testing"]

# Every kind the unified client factory builds has a Python name (its row's in the engine's
# table of kinds); BitmartSpotMargin (no client) has none.
PYTHON_KINDS = [repr(kind).split(".", 1)[1] for kind in Exchange]
ENGINE_ONLY = ["BitmartSpotMargin"]


@pytest.mark.parametrize("name", PYTHON_KINDS)
def test_exchange_kinds_map_by_name(name):
    assert hooks.exchange_from_engine(name) == getattr(Exchange, name)


@pytest.mark.parametrize("name", ENGINE_ONLY)
def test_engine_only_kinds_raise_instead_of_aborting(name):
    with pytest.raises(ValueError, match=f"^Exchange {name} has no counterpart in the Python data model$"):
        hooks.exchange_from_engine(name)


def test_order_update_conversion():
    u = hooks.order_update_from_engine("ZoomexLinear", "StopMarket", "GTC", "Rejected", 1_700_000_000_500_000_000)
    assert u.exchange == Exchange.ZoomexLinear and int(u.exchange) == 15
    assert u.order_type == OrderType.Market and u.status == OrderStatus.Rejected and int(u.status) == 5
    assert json.loads(repr(u))["orderTime"] == "2023-11-14T22:13:20.500Z"
    u = hooks.order_update_from_engine("BybitLinear", "StopLimit", "PostOnly", "ReplaceRejected", 1_000)
    assert u.order_type == OrderType.Limit and '"orderTime":"1970-01-01T00:00:00.000001Z"' in repr(u)
    assert u.order_time.microsecond == 1
    s = u.symbol
    s.base = "X"
    assert u.symbol.base == "BTC"


@pytest.mark.parametrize("args,message", [
    (("BitmartSpotMargin", "Market", "GTC", "Created"),
     "Exchange BitmartSpotMargin has no counterpart in the Python data model"),
    (("BybitLinear", "Limit", "UNKNOWN", "Created"), "Time in force UNKNOWN has no counterpart in the Python data model"),
    (("BybitLinear", "Limit", "GTC", "UselessStatus"),
     "Order status UselessStatus has no counterpart in the Python data model"),
])
def test_values_without_counterpart_raise(args, message):
    with pytest.raises(ValueError) as info:
        hooks.order_update_from_engine(*args, 0)
    assert str(info.value) == message


# Engine order types without a Python name show as the nearest one (a LimitMaker order rests as
# a post-only limit order), in order updates and open orders alike: a resting order is never
# left out of a list.
@pytest.mark.parametrize("engine_type,python_type,post_only", [
    ("LimitMaker", OrderType.Limit, True),
    ("StopLimit", OrderType.Limit, False),
    ("StopMarket", OrderType.Market, False),
    ("BlockTrade", OrderType.Market, False),
    ("BlockTradeLimit", OrderType.Limit, False),
])
def test_engine_order_types_show_as_their_nearest_python_type(engine_type, python_type, post_only):
    update = hooks.order_update_from_engine("BinanceSpot", engine_type, "GTC", "Created", 0)
    order = hooks.open_order_from_engine(engine_type, "GTC")
    for record in (update, order):
        assert record.order_type == python_type
        assert record.time_in_force == (TimeInForce.PostOnly if post_only else TimeInForce.GTC)
    # An open order whose time in force has no Python name is still listed (without one, unless
    # its type says it is post-only).
    listed = hooks.open_order_from_engine(engine_type, "UNKNOWN")
    assert listed.time_in_force == (TimeInForce.PostOnly if post_only else None)


def test_lists_skip_and_log_unconvertible_records(caplog):
    caplog.set_level(logging.WARNING)
    orders = hooks.open_orders_from_engine(["BybitLinear", "BitmartSpotMargin", "MexcSpot"])
    assert [o.exchange_order_id for o in orders] == ["ex-BybitLinear", "ex-MexcSpot"]
    assert orders[0].symbol is None and orders[0].side is None and orders[0].order_type is None
    flush = getattr(maranthex, "_flush_logs", None)
    if flush is not None:
        flush()
        assert any("Skipping open order: Exchange BitmartSpotMargin has no counterpart" in r.getMessage()
                   for r in caplog.records)


def test_positions_and_balances():
    p = hooks.exchange_position_from_engine("GateIoInverse", "HedgeShort")
    assert p.exchange == Exchange.GateIoInverse and p.position_side == PositionSide.HedgeShort
    assert hooks.exchange_position_from_engine("ZoomexInverse", "Closed").position_side == PositionSide.Closed
    assert int(hooks.balance_from_engine("ZoomexInverse").exchange) == 16
    assert hooks.balance_from_engine("BitmartLinear").exchange == Exchange.BitmartLinear
    with pytest.raises(ValueError):
        hooks.balance_from_engine("BitmartSpotMargin")
    with pytest.raises(ValueError):
        hooks.exchange_position_from_engine("BitmartSpotMargin", "Closed")
