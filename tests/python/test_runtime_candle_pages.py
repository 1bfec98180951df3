"""Each candle once, whatever the service's data: gaps, repeated start times and window edges give
every candle of a topic to the trader and the handler exactly once, in time order, with either
historical-data service; and candles that cannot have traded reach neither."""
import asyncio

import pytest

import maranthex
from hand_candles import MINUTE, SERVICES, at, serve, walk
from maranthex.models import Exchange
from maranthex.runtime import Runtime
from rt_support import backtest_config
from test_runtime_truthful import Others

BYBIT = Exchange.BybitLinear
TOPIC = "candles-1m-BTC/USDT-bybit"
WARN = 30
FIRST = at(2023, 3, 1)


def utc_ms(ms):
    import datetime as dt

    return dt.datetime.fromtimestamp(ms / 1000, dt.timezone.utc)


class Seen(Others):
    """The candle of every call, the trader's price then, and the data map's starts."""

    def __init__(self):
        self.calls = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        rows = data[topic]
        price = await trader.get_current_price(BYBIT, symbol)
        self.calls.append((rows[-1]["start"], rows[-1]["close"], price, [r["start"] for r in rows]))


def replay(kind, monkeypatch, rows, start_ms, end_ms, data_count=3):
    strategy = Seen()

    async def main():
        rt = Runtime()
        await rt.connect(backtest_config([TOPIC], start=utc_ms(start_ms), end=utc_ms(end_ms), data_count=data_count,
                                         active_order_interval=100_000), strategy)
        return await rt.start()

    with serve(kind, {TOPIC: rows}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        asyncio.run(main())
    return strategy.calls


def minus(rows, *indices):
    return [r for i, r in enumerate(rows) if i not in indices]


# (rows the service holds, window start, window end) by case; times in minutes from FIRST.
def m(n):
    return FIRST + n * MINUTE


GAPPY = walk(FIRST, 30) + walk(m(30 + 3 * 1440), 30, seed=2)
PAGES = {
    "whole": (walk(FIRST, 3000), m(0), m(2999)),
    "one-left-out": (minus(walk(FIRST, 3000), 1500), m(0), m(2999)),
    "left-out-at-a-page-edge": (minus(walk(FIRST, 3000), 2000, 1999, 1001, 1000), m(0), m(2999)),
    "three-day-gap": (GAPPY, m(0), m(30 + 3 * 1440 + 29)),
    "window-past-the-end": (walk(FIRST, 1200), m(1100), m(1100 + 3000)),
    "window-before-the-start": (walk(FIRST, 1200), m(-2000), m(50)),
    "gap-over-the-window-start": (walk(FIRST, 100) + walk(m(200), 100, seed=3), m(150), m(250)),
}


@pytest.mark.parametrize("kind", SERVICES)
@pytest.mark.parametrize("case", PAGES, ids=list(PAGES))
def test_every_candle_reaches_trader_and_handler_once_in_time_order(services, monkeypatch, capture, kind, case):
    rows, start, end = PAGES[case]
    calls = replay(kind, monkeypatch, rows, start, end)
    expected = [r for r in rows if start < int(r["start"]) + MINUTE and int(r["start"]) <= end]
    assert [c[0] for c in calls] == [r["start"] for r in expected]
    # The trader saw the same candle: its price is the candle's close.
    assert all(price == float(close) for _, close, price, _ in calls)
    # The history before the window and the replay meet: each map is the last three candles.
    starts = [r["start"] for r in rows]
    for start_text, _, _, window in calls:
        i = starts.index(start_text)
        assert window == starts[max(0, i - 2):i + 1]
    maranthex._flush_logs()
    assert not [w for w in capture.messages("maranthex.datasource.client", WARN) if "start time" in w]


def test_a_service_answering_fewer_candles_than_asked_loses_none(services, monkeypatch):
    """A service that answers each page with at most 500 candles, fewer than asked ("fewer rows
    than asked are no failure"): the pages go on from the oldest row, so the history before the
    window holds `data_count` candles and the window hands every one of its own."""
    import bisect

    from tools.datasource_service import data

    def capped(self, start, count):
        end = bisect.bisect_right(self.starts, start)
        return max(0, end - min(count, 500)), end

    monkeypatch.setattr(data.Series, "page_range", capped)
    rows = walk(FIRST, 3600)
    calls = replay("stand-in", monkeypatch, rows, m(3000), m(3599), data_count=1000)
    assert [c[0] for c in calls] == [r["start"] for r in rows[3000:]]
    assert calls[0][3] == [r["start"] for r in rows[2001:3001]]


@pytest.mark.parametrize("kind", SERVICES)
def test_repeated_start_times_are_kept_once_and_told_once(services, monkeypatch, capture, kind):
    rows = walk(FIRST, 2500)
    repeated = [dict(rows[i], close="1") for i in (100, 1200, 1201, 2400)]
    served = rows + repeated  # each repeat sent beside the first of its start time
    calls = replay(kind, monkeypatch, served, m(0), m(2499))
    assert [c[0] for c in calls] == [r["start"] for r in rows]
    maranthex._flush_logs()
    told = [w for w in capture.messages("maranthex.datasource.client", WARN) if "start time" in w]
    assert len(told) == 1, told
    assert told[0].startswith(f"The service sent 4 row(s) of {TOPIC}|Normalized whose start time it had sent before")
    # The first repeat in time, though the pages come newest first.
    assert f"(the first: {repeated[0]['start']} (" in told[0], told


@pytest.mark.parametrize("kind", SERVICES)
def test_rows_closer_than_their_interval_are_all_replayed(services, monkeypatch, kind):
    """One-minute rows served as five-minute candles (a file given the wrong interval): the
    window's pages go on past the count its interval gives, so no row of it is left out."""
    rows = walk(FIRST, 600)
    strategy = Seen()

    async def main():
        rt = Runtime()
        await rt.connect(backtest_config(["candles-5m-BTC/USDT-bybit"], start=utc_ms(m(100)), end=utc_ms(m(400)),
                                         data_count=3), strategy)
        await rt.start()

    with serve(kind, {"candles-5m-BTC/USDT-bybit": rows}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        asyncio.run(main())
    assert [c[0] for c in strategy.calls] == [r["start"] for r in rows if m(95) < int(r["start"]) <= m(400)]


def test_a_window_past_the_bundled_candles_replays_each_once(services):
    """The bundled BTC/USD minutes end at 2022-02-01 05:31: a window from 05:00 to the next day
    replays its last 32 candles once each."""
    strategy = Seen()

    async def main():
        rt = Runtime()
        await rt.connect(backtest_config(["candles-1m-BTC/USD-bybit"], start=utc_ms(at(2022, 2, 1, 5)),
                                         end=utc_ms(at(2022, 2, 2)), data_count=3), strategy)
        await rt.start()

    asyncio.run(main())
    assert [int(c[0]) for c in strategy.calls] == [at(2022, 2, 1, 5) + i * MINUTE for i in range(32)]


# ---- Candles that cannot have traded ---------------------------------------------------------------

def spoil(row, **fields):
    """The row with the fields given (a field given as None left out)."""
    return {k: v for k, v in dict(row, **fields).items() if v is not None}


# (fault, how a candle is spoilt, the words of the WARN naming the first one, the count's words)
FAULTS = [
    ("zero-price", dict(low="0"), "its low 0 is not above zero", "a price at or below zero"),
    ("negative-price", dict(open="-100", low="-100"), "its open -100 is not above zero", "a price at or below zero"),
    ("high-below-low", dict(high="90", low="95", open="92", close="92"), "its high 90 lies below its low 95",
     "its high below its low"),
    ("open-outside", dict(open="500"), "its open 500 lies outside its low..high", "its open or close outside its low..high"),
    ("close-outside", dict(close="1"), "its close 1 lies outside its low..high", "its open or close outside its low..high"),
    ("negative-volume", dict(volume="-3"), "its volume -3 is negative", "a negative volume"),
    ("not-a-number", dict(close="abc"), 'its close "abc" is not a number', "a price or volume missing or not a number"),
    ("infinite", dict(high="inf"), 'its high "inf" is not a number', "a price or volume missing or not a number"),
    ("missing-volume", dict(volume=None), "it has no volume", "a price or volume missing or not a number"),
]


@pytest.mark.parametrize("fault, change, named, counted", FAULTS, ids=[f[0] for f in FAULTS])
def test_a_candle_that_cannot_have_traded_is_skipped_and_told(services, monkeypatch, capture, fault, change, named,
                                                              counted):
    rows = walk(FIRST, 60, price=100.0)
    bad = {8, 20, 21}  # one in the history before the window (data_count 3), two in it
    served = [spoil(r, **change) if i in bad else r for i, r in enumerate(rows)]
    calls = replay("stand-in", monkeypatch, served, m(10), m(59))
    good = [r["start"] for i, r in enumerate(rows) if i not in bad]
    assert [c[0] for c in calls] == [s for s in good if int(s) >= m(10)]
    assert all(price == float(close) for _, close, price, _ in calls)  # the trader never saw them
    assert calls[0][3] == [s for s in good if int(s) <= m(10)][-3:]  # nor the history
    maranthex._flush_logs()
    warned = capture.messages("maranthex.runtime", WARN)
    first = [w for w in warned if w.startswith("Skipping the candle of ")]
    assert len(first) == 1, warned
    assert first[0].startswith(f"Skipping the candle of {TOPIC}|Normalized starting {rows[8]['start']}: {named}")
    assert f"Skipped 3 candles of {TOPIC}|Normalized with {counted}" in warned
