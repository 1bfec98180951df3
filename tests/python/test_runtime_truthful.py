"""What a back-test reports is what happened: the window it replays, the failures of the
strategy's handlers, fills the candles allowed, orders refused for values that are no numbers,
and a Ctrl-C that ends the run whatever it waits for."""
import asyncio
import datetime as dt

import pytest

import maranthex
from maranthex.models import Exchange, OrderSide
from rt_support import FUNDING_8H, XRP_5M, backtest_config, ms, utc
from test_runtime_backtest import Recorder, run

BYBIT = Exchange.BybitLinear
WARN, ERROR = 30, 40


def flushed(capture, name="maranthex.runtime", level=WARN):
    maranthex._flush_logs()
    return capture.messages(name, level)


# ---- The window ----------------------------------------------------------------------------------
# The bundled XRP/USDT 5-minute candles run from 2021-11-15 00:00 to 2021-11-21 22:30, the funding
# rows from 2021-11-18 00:00 on.

@pytest.mark.parametrize("start, end, candles", [
    (utc(2021, 11, 14, 10), utc(2021, 11, 14, 11), 0),  # before the data
    (utc(2021, 11, 14, 23, 30), utc(2021, 11, 15, 0, 30), 7),  # over its first candle
    (utc(2021, 11, 16), utc(2021, 11, 16, 1), 13),  # inside
    (utc(2021, 11, 21, 22), utc(2021, 11, 21, 23), 7),  # over its last candle
    (utc(2023, 1, 1), utc(2023, 1, 1, 1), 0),  # a year after it
], ids=["before", "over-the-start", "inside", "over-the-end", "after"])
def test_only_rows_inside_the_window_are_replayed(services, capture, start, end, candles):
    strategy = Recorder()
    asyncio.run(run(strategy, backtest_config(start=start, end=end)))
    starts = [int(c[4][c[2]][-1]["start"]) for c in strategy.named("on_candle_closed")]
    assert len(starts) == candles
    assert all(ms(start) <= t <= ms(end) for t in starts)
    warned = [m for m in flushed(capture) if m.startswith("No row of ")]
    if candles:
        assert warned == []
    else:
        (line,) = warned
        assert XRP_5M in line and start.strftime("%Y-%m-%dT%H:%M:%S") in line
        assert end.strftime("%Y-%m-%dT%H:%M:%S") in line
    assert strategy.named("on_backtest_complete")


def test_a_data_topic_without_rows_in_the_window_is_named(services, capture):
    strategy = Recorder()
    config = backtest_config(datasource_topics=[FUNDING_8H], start=utc(2021, 11, 16), end=utc(2021, 11, 16, 1))
    asyncio.run(run(strategy, config))
    assert len(strategy.named("on_candle_closed")) == 13
    assert strategy.named("on_datasource_interval") == []
    warned = [m for m in flushed(capture) if m.startswith("No row of ")]
    assert len(warned) == 1 and FUNDING_8H in warned[0]
