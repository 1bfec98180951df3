"""What a user naturally passes is taken: an aware datetime in any zone whose offset is zero, an int
where a float is asked; the records a handler receives (ActiveOrder) import and pickle like the
others; the package tells its version."""
import asyncio
import datetime as dt
import os
import pickle
import tomllib
from zoneinfo import ZoneInfo

import pytest

import maranthex
from conftest import ROOT
from maranthex.models import (ActiveOrder, ActiveOrderParams, Exchange, OrderSide, OrderSize, OrderSizeUnit,
                              RuntimeConfig, RuntimeMode)
from maranthex.runtime import Runtime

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


def test_the_package_tells_its_version():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        assert maranthex.__version__ == tomllib.load(f)["project"]["version"]
