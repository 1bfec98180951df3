"""A windowed data series is downloaded in pages of 500 rows through the whole back-test window:
a page with no row (an outage of the series, a series that begins after the window does) ends
nothing, so every row of the window is handed out, as the same rows served on a plain path are."""
import asyncio
import bisect
import datetime as dt
import json
import logging
import time
import urllib.request

import pytest

from hand_candles import HOUR, MINUTE, SERVICES, at, serve
from rt_support import Capture, backtest_config, utc
from test_runtime_backtest import run
from test_runtime_truthful import Others

T0 = at(2024, 3, 1)
DAY = 24 * HOUR


def rows(first_ms, n, step):
    return [{"start": str(first_ms + i * step), "value": str(i)} for i in range(n)]


# (interval code, row length, window length, the series' rows). Pages span 500 rows: 8 h 20 min at
# m1, 20.8 days at h1.
CASES = {
    # 48 hours of one-minute rows with a 17-hour outage from 10:00 on the first day.
    "an outage longer than a page": (
        "m1", MINUTE, 2 * DAY,
        rows(T0, 600, MINUTE) + rows(T0 + 27 * HOUR, 21 * 60, MINUTE)),
    # Hourly rows that begin 23 days (552 rows) into a 34-day window.
    "a series that begins pages after the window": (
        "h1", HOUR, 34 * DAY, rows(T0 + 552 * HOUR, 264, HOUR)),
    # The control: every row there, its pages asked for as before.
    "a series without a gap": ("m1", MINUTE, DAY, rows(T0, 24 * 60, MINUTE)),
}


class Collect(Others):
    def __init__(self):
        self.starts = {}

    async def on_candle_closed(self, trader, topic, symbol, data):
        pass

    async def on_datasource_interval(self, trader, topic, data):
        self.starts.setdefault(topic.split("?")[0], []).append(int(data[topic][-1]["start"]))


def requests_of(url, path):
    with urllib.request.urlopen(url + "/_stats", timeout=10) as r:
        return [q for q in json.load(r)["requests"] if q["path"] == path]


@pytest.mark.parametrize("kind", SERVICES)
@pytest.mark.parametrize("case", CASES)
def test_every_row_of_a_windowed_series_is_handed_out_across_empty_pages(kind, case, monkeypatch):
    code, length, span, series = CASES[case]
    windowed = f"BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval={code}"
    plain = f"BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT&interval={code}"
    start = utc(2024, 3, 1)
    end = start + dt.timedelta(milliseconds=span)
    capture = Capture()
    logger = logging.getLogger("maranthex")
    logger.addHandler(capture)
    try:
        with serve(kind, {}, {windowed: series, plain: series}) as url:
            monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
            strategy = Collect()
            asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed, plain),
                                                      start=start, end=end)))
            asked = requests_of(url, "/historical_data_normalized") if kind == "stand-in" else None
    finally:
        logger.removeHandler(capture)
    # Each series' last row ends with the window: every row is known within it.
    expected = [int(r["start"]) for r in series]
    handed = strategy.starts.get("BTC|BTCUSDT|indicator/price_ohlc", [])
    assert handed == expected
    assert strategy.starts.get("BTC|BTCUSDT|price_ohlc") == expected
    assert not [m for m in capture.messages() if "falls within the back-test window" in m]
    if asked is not None:
        # One request per page of the window and the last, beside the plain series' one. The window
        # is asked for from the row that ends at its start through the row that starts at its end.
        rows_wanted = span // length + 1
        assert len(asked) == 1 + -(-rows_wanted // 500)


def test_a_window_reaching_past_the_present_is_asked_for_up_to_it(monkeypatch):
    # Half-daily rows of a week, in a window to 2100: no row can start after the present, so the
    # pages (250 days each at h12) stop there rather than at the window's end.
    windowed = "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=h12"
    series = rows(T0, 14, 12 * HOUR)
    with serve("stand-in", {}, {windowed: series}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Collect()
        asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed,),
                                                  start=utc(2024, 3, 1), end=utc(2100, 1, 1))))
        asked = requests_of(url, "/historical_data_normalized")
    assert strategy.starts["BTC|BTCUSDT|indicator/price_ohlc"] == [int(r["start"]) for r in series]
    through_now = (int(time.time() * 1000) - T0) // (12 * HOUR) + 2
    assert len(asked) <= -(-through_now // 500) + 1


def test_a_row_on_a_page_seam_sent_on_both_pages_is_handed_out_once(monkeypatch):
    # A service that holds a page's end time within the page sends the row starting there twice:
    # at the end of one page and at the start of the next. The rows start a millisecond past the
    # minute, as the pages do (the window is asked for from a millisecond past the row before it).
    from tools.datasource_service import data

    windowed = "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=m1"
    series = rows(T0 + 1, 24 * 60, MINUTE)

    def handed():
        with serve("stand-in", {}, {windowed: series}) as url:
            monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
            strategy = Collect()
            asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed,),
                                                      start=utc(2024, 3, 1), end=utc(2024, 3, 2))))
            return strategy.starts["BTC|BTCUSDT|indicator/price_ohlc"]

    exclusive = handed()

    def inclusive(self, begin, end):
        lo = 0 if begin is None else bisect.bisect_left(self.starts, begin)
        hi = len(self.rows) if end is None else bisect.bisect_right(self.starts, end)
        return (lo, hi) if hi > lo else (0, 0)

    monkeypatch.setattr(data.Series, "window_range", inclusive)
    assert handed() == exclusive and len(set(exclusive)) == len(exclusive) > 1000
