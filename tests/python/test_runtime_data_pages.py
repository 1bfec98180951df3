"""A windowed data series is downloaded in pages of 500 rows through the whole back-test window:
a page with no row (an outage of the series, a series that begins after the window does) ends
nothing, so every row of the window is handed out, as the same rows served on a plain path are."""
import asyncio
import bisect
import datetime as dt
import json
import logging
import random
import time
import urllib.request

import pytest

from hand_candles import HOUR, MINUTE, SERVICES, at, serve
from rt_support import Capture, backtest_config, ms, utc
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
        self.values = {}

    async def on_candle_closed(self, trader, topic, symbol, data):
        pass

    async def on_datasource_interval(self, trader, topic, data):
        row = data[topic][-1]
        self.starts.setdefault(topic.split("?")[0], []).append(int(row["start"]))
        self.values.setdefault(topic.split("?")[0], []).append(row["value"])


def pages_of(starts, begin, end, length):
    """The window's pages [from, to) of 500 rows from `begin` to `end`: (the starts within, to)."""
    out = []
    while begin < end:
        to = begin + 500 * length if end - begin > 500 * length else end
        out.append(([t for t in starts if begin <= t < to], to))
        begin = to
    return out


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
        # One request per page of the window and the last, beside the plain series' one, one more
        # for each page whose rows stop short of its end, and one more for each whose rows begin a
        # row length or more after its start (they may have been cut short). The window is asked
        # for from the row that ends at its start through the row that starts at its end.
        pages = pages_of(expected, ms(start) - length + 1, ms(end) + 1, length)
        froms = [ms(start) - length + 1] + [to for _, to in pages[:-1]]
        assert len(asked) == 1 + sum(1 + (page != [] and page[-1] + length < to) + (page != [] and page[0] - begin >= length)
                                     for (page, to), begin in zip(pages, froms))


def test_a_window_reaching_past_the_present_is_asked_for_up_to_a_page_past_it(monkeypatch):
    # Half-daily rows of a week, and two stamped a little ahead of this machine's clock (a service
    # whose clock runs ahead), in a window to 2100: the pages (250 days each at h12) stop a page
    # past the present rather than at the window's end, and the rows ahead are handed out too.
    windowed = "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=h12"
    now = int(time.time() * 1000)
    ahead = T0 + ((now - T0) // (12 * HOUR) + 1) * 12 * HOUR
    series = rows(T0, 14, 12 * HOUR) + [dict(r, value=str(14 + i)) for i, r in enumerate(rows(ahead, 2, 12 * HOUR))]
    with serve("stand-in", {}, {windowed: series}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Collect()
        asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed,),
                                                  start=utc(2024, 3, 1), end=utc(2100, 1, 1))))
        asked = requests_of(url, "/historical_data_normalized")
    assert strategy.starts["BTC|BTCUSDT|indicator/price_ohlc"] == [int(r["start"]) for r in series]
    through_now = (now - T0) // (12 * HOUR) + 2
    # (And once more each of the two pages whose rows stop short of their end.)
    assert len(asked) <= -(-(through_now + 500) // 500) + 1 + 2


def with_holes(first_ms, n, step, seed):
    """Of n rows `step` apart from first_ms, those left by outages: stretches of 100 to 1,200 rows
    kept and 1 to 300 dropped in turn (seeded), so some pages are full and some are not."""
    rng = random.Random(seed)
    out, i, keep = [], 0, True
    while i < n:
        run = rng.randint(100, 1200) if keep else rng.randint(1, 300)
        if keep:
            out += [{"start": str(first_ms + k * step), "value": str(k)} for k in range(i, min(i + run, n))]
        i += run
        keep = not keep
    return out


# (interval code, its length, window length, the series' rows, the service's cap on a reply's
# rows). Each case once lost rows: the rows after a cap, or the last row of every full page.
CAPPED = {
    "a month of m5 with holes, 300 rows a reply": ("m5", 5 * MINUTE, 30 * DAY, with_holes(T0, 8640, 5 * MINUTE, 1), 300),
    "a month of m5 with holes, 499 rows a reply": ("m5", 5 * MINUTE, 30 * DAY, with_holes(T0, 8640, 5 * MINUTE, 2), 499),
    "three days of m1 with holes, 300 rows a reply": ("m1", MINUTE, 3 * DAY, with_holes(T0, 3 * 1440, MINUTE, 3), 300),
    "a month of m5 without a gap, 499 rows a reply": ("m5", 5 * MINUTE, 30 * DAY, rows(T0, 8640, 5 * MINUTE), 499),
    # Rows closer than the interval the topic names: a page of 500 hours holds 6,000 of them.
    "a month of 5m rows under h1, 1,000 rows a reply": ("h1", HOUR, 30 * DAY, rows(T0, 8640, 5 * MINUTE), 1000),
}


@pytest.mark.parametrize("case", CAPPED)
def test_a_service_that_caps_its_replies_hands_every_row_of_a_windowed_series(case, monkeypatch):
    code, length, span, series, cap = CAPPED[case]
    windowed = f"BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval={code}"
    plain = f"BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT&interval={code}"
    start = utc(2024, 3, 1)
    end = start + dt.timedelta(milliseconds=span)
    with serve("stand-in", {}, {windowed: series, plain: series}, data_reply_cap=cap) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Collect()
        asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed, plain),
                                                  start=start, end=end)))
        asked = [q["query"]["topics"] for q in requests_of(url, "/historical_data_normalized")]
    handed = strategy.starts.get("BTC|BTCUSDT|indicator/price_ohlc", [])
    twin = strategy.starts.get("BTC|BTCUSDT|price_ohlc")
    # As many rows as the plain twin (which the cap does not reach), none twice, in order.
    assert len(twin) == len(series)
    assert handed == twin
    assert strategy.values["BTC|BTCUSDT|indicator/price_ohlc"] == strategy.values["BTC|BTCUSDT|price_ohlc"]
    # A page is asked again only while its replies may have been cut short: at most once per cap's
    # worth of its rows, and once more.
    starts = [int(r["start"]) for r in series]
    for page, to in pages_of(starts, ms(start) - length + 1, ms(end) + 1, length):
        times = sum(1 for t in asked if f"end_time={to}|" in t)
        assert 1 <= times <= len(page) // cap + 2, (to, times, len(page))


# A service that sends a page's rows newest first and, capping them, keeps the newest (as venues
# that page backwards do): what lies before a reply's first row is asked for in turn, so every row
# of the window comes, as the plain twin's do, and each page is asked at most once per cap's worth
# of its rows and twice more.
@pytest.mark.parametrize("kind", SERVICES)
@pytest.mark.parametrize("cap", [1, 300, 499])
def test_a_service_that_keeps_the_newest_rows_of_a_capped_page_hands_every_row(kind, cap, monkeypatch):
    import hand_candles
    from tools.datasource_service import data

    if kind == "stand-in":
        texts = data.Store.data_texts
        monkeypatch.setattr(data.Store, "data_texts", lambda self, topic: texts(self, topic)[::-1])
    else:
        load = hand_candles._second_module

        def newest_first():
            module = load()
            window = module._Series.window
            module._Series.window = lambda self, lo, hi: window(self, lo, hi)[::-1][:cap]
            return module

        monkeypatch.setattr(hand_candles, "_second_module", newest_first)
    length = MINUTE if cap > 1 else HOUR
    span = 3 * DAY if cap > 1 else 30 * DAY
    windowed = f"BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval={'m1' if cap > 1 else 'h1'}"
    plain = windowed.replace("indicator/", "")
    series = with_holes(T0, span // length, length, cap)
    start = utc(2024, 3, 1)
    with serve(kind, {}, {windowed: series, plain: series}, **({"data_reply_cap": cap} if kind == "stand-in" else {})) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Collect()
        asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed, plain), start=start,
                                                  end=start + dt.timedelta(milliseconds=span))))
        asked = requests_of(url, "/historical_data_normalized") if kind == "stand-in" else None
    handed = strategy.starts.get("BTC|BTCUSDT|indicator/price_ohlc", [])
    assert handed == strategy.starts["BTC|BTCUSDT|price_ohlc"] == [int(r["start"]) for r in series]
    assert strategy.values["BTC|BTCUSDT|indicator/price_ohlc"] == [r["value"] for r in series]
    if asked is not None:
        starts = [int(r["start"]) for r in series]
        pages = pages_of(starts, ms(start) - length + 1, ms(start) + span + 1, length)
        windowed_asked = [q for q in asked if "start_time=" in q["query"]["topics"]]
        assert len(windowed_asked) <= sum(len(page) // cap + 3 for page, _ in pages)


# The ways a service may read a page's window: [start, end) as the stand-in does, [start, end]
# (the row starting at a page's end sent on both pages), (start, end] (a page's first row sent on
# the page before).
def inclusive(self, begin, end):
    lo = 0 if begin is None else bisect.bisect_left(self.starts, begin)
    hi = len(self.rows) if end is None else bisect.bisect_right(self.starts, end)
    return (lo, hi) if hi > lo else (0, 0)


def start_exclusive(self, begin, end):
    lo = 0 if begin is None else bisect.bisect_right(self.starts, begin)
    hi = len(self.rows) if end is None else bisect.bisect_right(self.starts, end)
    return (lo, hi) if hi > lo else (0, 0)


# How a service may list a page: as stored, newest first, or with the row at the page's end as it
# stood when that page was asked for (a value revised between two requests).
def newest_first(texts, rows, end):
    return texts[::-1]


def revised_at_its_end(texts, rows, end):
    from tools.datasource_service import data

    return [data.dump({**r, "value": "as of the page before"}) if int(r["start"]) == end else t
            for t, r in zip(texts, rows)]


@pytest.mark.parametrize("reading, listing", [
    (None, None), (inclusive, None), (start_exclusive, None),
    (inclusive, newest_first), (inclusive, revised_at_its_end)],
    ids=["end exclusive", "both ends inclusive", "start exclusive",
         "both ends inclusive, newest first", "both ends inclusive, the seam row revised"])
def test_a_row_on_a_page_seam_is_handed_out_once_however_the_service_reads_a_page(reading, listing, monkeypatch):
    # The rows start a millisecond past the minute, as the pages do (the window is asked for from a
    # millisecond past the row before it): a row starts on every seam.
    from tools.datasource_service import data

    windowed = "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=m1"
    series = rows(T0 + 1, 24 * 60, MINUTE)
    if reading is not None:
        monkeypatch.setattr(data.Series, "window_range", reading)
    if listing is not None:
        def data_texts(self, topic):
            kept, lo, hi = self.data_window(topic)
            end = int(topic.split("end_time=")[1].split("|")[0])
            return listing(kept.texts(lo, hi), kept.rows[lo:hi], end)
        monkeypatch.setattr(data.Store, "data_texts", data_texts)
    with serve("stand-in", {}, {windowed: series}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Collect()
        asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed,),
                                                  start=utc(2024, 3, 1), end=utc(2024, 3, 2))))
    # The window's rows: those starting within it, and the one that began before it and ends in it,
    # each as its own page sends it.
    assert strategy.starts["BTC|BTCUSDT|indicator/price_ohlc"] == [int(r["start"]) for r in series]
    assert strategy.values["BTC|BTCUSDT|indicator/price_ohlc"] == [r["value"] for r in series]


# A service that answers a page with rows outside it: each row is kept from its own page alone, so
# none is handed twice, and a WARN names what came outside. (A service that answers every page with
# the first one's rows loses the rest: the WARN is what tells it.)
def whole_series(self, begin, end):
    return (0, len(self.rows))


def first_page(self, begin, end):
    return (0, min(500, len(self.rows)))


def cursor_ignored(self, begin, end):
    return (0, bisect.bisect_left(self.starts, end))


@pytest.mark.parametrize("answer, cap, handed", [
    (whole_series, 0, 24 * 60), (first_page, 0, 500), (cursor_ignored, 300, 300)],
    ids=["every page answered with the whole series", "every page answered with the first",
         "capped, every page answered from the series' first row"])
def test_rows_a_service_sends_outside_their_page_are_kept_once_and_named(answer, cap, handed, monkeypatch):
    from tools.datasource_service import data

    windowed = "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=m1"
    series = rows(T0, 24 * 60, MINUTE)
    monkeypatch.setattr(data.Series, "window_range", answer)
    capture = Capture()
    logger = logging.getLogger("maranthex")
    logger.addHandler(capture)
    try:
        with serve("stand-in", {}, {windowed: series}, data_reply_cap=cap) as url:
            monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
            strategy = Collect()
            asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed,),
                                                      start=utc(2024, 3, 1), end=utc(2024, 3, 2) - dt.timedelta(minutes=1))))
            asked = requests_of(url, "/historical_data_normalized")
    finally:
        logger.removeHandler(capture)
    got = strategy.starts["BTC|BTCUSDT|indicator/price_ohlc"]
    assert got == [int(r["start"]) for r in series][:handed]
    assert [m for m in capture.messages() if "that start outside the page they came on" in m]
    # A reply that brings nothing past the rows held ends its page: one more request at most.
    assert len(asked) <= 2 * 3


# A window set on the configuration after it was made (a sweep moving one configuration along) is
# the run's window for a windowed series too, as for its plain twin.
@pytest.mark.parametrize("change", ["end moved later", "window moved", "topics set later", "topics set later as read",
                                    "topics set later with the suffix twice", "topics set later with another segment"])
def test_a_window_set_after_the_configuration_was_made_is_the_series_window(change, monkeypatch):
    windowed = "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=h1"
    plain = "BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT&interval=h1"
    series = rows(T0, 24 * 12, HOUR)
    config = backtest_config(candle_topics=(), datasource_topics=(windowed, plain),
                             start=utc(2024, 3, 1), end=utc(2024, 3, 2))
    if change == "end moved later":
        config.end_time = utc(2024, 3, 5)
    elif change == "window moved":
        config.start_time, config.end_time = utc(2024, 3, 10), utc(2024, 3, 11)
    elif change == "topics set later":
        config.datasource_topics = [windowed, plain]  # as written, without the window
    elif change == "topics set later as read":
        # As the configuration reads them, less the window: its suffix kept.
        config.datasource_topics = [windowed + "|Normalized", plain + "|Normalized"]
    elif change == "topics set later with the suffix twice":
        # As a configuration made from topics read back off another holds them.
        config.datasource_topics = [windowed + "|Normalized|Normalized", plain + "|Normalized"]
    else:
        # A segment after the path's, which the configuration drops from a windowed topic it is given.
        config.datasource_topics = [windowed + "|Extra", plain]
    with serve("stand-in", {}, {windowed: series, plain: series}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Collect()
        asyncio.run(run(strategy, config))
    handed = strategy.starts.get("BTC|BTCUSDT|indicator/price_ohlc")
    assert handed and handed == strategy.starts.get("BTC|BTCUSDT|price_ohlc")
    # The rows of the window: those starting within it, and the one that began before it and ends in it.
    begin, end = (ms(config.start_time), ms(config.end_time))
    assert handed == [int(r["start"]) for r in series if begin < int(r["start"]) + HOUR and int(r["start"]) <= end]


# Rows a service sends twice (a repeat, equal in every field, of a row it sent before at that start)
# are handed once, on either path, with one WARN counting them; a row of the same start that
# differs (a revision appended) is handed too, after the first, as the service listed them.
@pytest.mark.parametrize("kind", SERVICES)
@pytest.mark.parametrize("path", ["indicator/price_ohlc", "price_ohlc"], ids=["windowed", "plain"])
def test_a_row_sent_twice_is_handed_once_and_one_that_differs_is_handed(kind, path, monkeypatch):
    topic = f"BTC|BTCUSDT|{path}?symbol=BTCUSDT&interval=m1"
    series = rows(T0, 24 * 60, MINUTE)
    # Three rows twice (two at the last and first rows of the first two pages), one three times.
    again = [dict(series[k]) for k in (10, 499, 500, 700, 700)]
    revised = [dict(series[k], value=f"revised {k}") for k in (20, 499)]
    capture = Capture()
    logger = logging.getLogger("maranthex")
    logger.addHandler(capture)
    try:
        with serve(kind, {}, {topic: series + again + revised}) as url:
            monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
            strategy = Collect()
            asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(topic,),
                                                      start=utc(2024, 3, 1), end=utc(2024, 3, 2))))
    finally:
        logger.removeHandler(capture)
    name = topic.split("?")[0]
    expected = []
    for k, r in enumerate(series):
        expected += [(int(r["start"]), r["value"])] + [(int(r["start"]), f"revised {k}")] * (k in (20, 499))
    assert list(zip(strategy.starts[name], strategy.values[name])) == expected
    warned = [m for m in capture.messages() if "whose start time it had sent before" in m]
    assert len(warned) == 1 and warned[0].startswith("The service sent 5 row(s) of ")


class Sides(Others):
    def __init__(self):
        self.rows = {}

    async def on_candle_closed(self, trader, topic, symbol, data):
        pass

    async def on_datasource_interval(self, trader, topic, data):
        row = data[topic][-1]
        self.rows.setdefault(topic.split("?")[0], []).append((int(row["start"]), row["side"], row["value"]))


def events(first_ms, n, step):
    """An event series with a "long" and a "short" row at each start (as liquidations are)."""
    return [{"start": str(first_ms + i * step), "side": side, "value": f"{i}.{k}"}
            for i in range(n) for k, side in enumerate(("long", "short"))]


# A day of one-minute rows of an event series, two rows at each start: every row is handed, both
# sides in the order the service listed them, on either path; behind a reply cap that falls between
# the two rows of a start (299), kept from a page's oldest rows or its newest (listed newest first),
# on the windowed path too.
@pytest.mark.parametrize("kind", SERVICES)
@pytest.mark.parametrize("path, cap, newest_first", [
    ("indicator/liquidation_pair", 0, False), ("indicator/liquidation_pair", 299, False),
    ("indicator/liquidation_pair", 299, True), ("liquidation_pair", 0, False)],
    ids=["windowed", "windowed, 299 rows a reply", "windowed, newest first, 299 rows a reply", "plain"])
def test_rows_of_one_start_that_differ_are_all_handed(kind, path, cap, newest_first, monkeypatch):
    import hand_candles
    from tools.datasource_service import data

    if kind == "second" and cap:
        load = hand_candles._second_module

        def capped():
            module = load()
            window = module._Series.window
            module._Series.window = lambda self, lo, hi: (window(self, lo, hi)[::-1] if newest_first
                                                          else window(self, lo, hi))[:cap]
            return module

        monkeypatch.setattr(hand_candles, "_second_module", capped)
    elif newest_first:
        texts = data.Store.data_texts
        monkeypatch.setattr(data.Store, "data_texts", lambda self, topic: texts(self, topic)[::-1])
    topic = f"BTC|BTCUSDT|{path}?symbol=BTCUSDT&interval=m1"
    series = events(T0, 24 * 60, MINUTE)
    capture = Capture()
    logger = logging.getLogger("maranthex")
    logger.addHandler(capture)
    try:
        with serve(kind, {}, {topic: series}, **({"data_reply_cap": cap} if kind == "stand-in" else {})) as url:
            monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
            strategy = Sides()
            asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(topic,),
                                                      start=utc(2024, 3, 1), end=utc(2024, 3, 2) - dt.timedelta(minutes=1))))
    finally:
        logger.removeHandler(capture)
    handed = strategy.rows[topic.split("?")[0]]
    listed = [(int(r["start"]), r["side"], r["value"]) for r in series]
    if newest_first:  # a start's rows as the service listed them: "short" first
        listed = [row for k in range(0, len(listed), 2) for row in (listed[k + 1], listed[k])]
    assert len(handed) == 2880
    assert handed == listed
    assert not [m for m in capture.messages() if "sent before" in m or "outside the page" in m]


# A service that answers one row a request, reading a page's end as its own and keeping a capped
# reply's newest row: a reply of the first row held alone (the row at the end of the span asked
# again) is no empty reply, so every row comes, as the plain twin's do, with no warning.
@pytest.mark.parametrize("kind", SERVICES)
def test_a_service_answering_one_row_a_request_with_its_newest_hands_every_row(kind, monkeypatch):
    import hand_candles
    from tools.datasource_service import data

    if kind == "stand-in":
        monkeypatch.setattr(data.Series, "window_range", inclusive)
        texts = data.Store.data_texts
        monkeypatch.setattr(data.Store, "data_texts", lambda self, topic: texts(self, topic)[::-1])
    else:
        load = hand_candles._second_module

        def newest_only():
            module = load()
            module._Series.window = lambda self, lo, hi: self.texts[
                bisect.bisect_left(self.starts, lo):bisect.bisect_right(self.starts, hi)][::-1][:1]
            return module

        monkeypatch.setattr(hand_candles, "_second_module", newest_only)
    windowed = "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=m5"
    plain = windowed.replace("indicator/", "")
    series = rows(T0, 1200, 5 * MINUTE)
    start = utc(2024, 3, 1)
    end = start + dt.timedelta(minutes=5 * 1199)
    capture = Capture()
    logger = logging.getLogger("maranthex")
    logger.addHandler(capture)
    try:
        with serve(kind, {}, {windowed: series, plain: series}, **({"data_reply_cap": 1} if kind == "stand-in" else {})) as url:
            monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
            strategy = Collect()
            asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed, plain),
                                                      start=start, end=end)))
            asked = requests_of(url, "/historical_data_normalized") if kind == "stand-in" else None
    finally:
        logger.removeHandler(capture)
    assert strategy.starts["BTC|BTCUSDT|indicator/price_ohlc"] == [int(r["start"]) for r in series]
    assert strategy.values["BTC|BTCUSDT|indicator/price_ohlc"] == strategy.values["BTC|BTCUSDT|price_ohlc"]
    assert not [m for m in capture.messages() if m.startswith("No row") or "outside the page" in m]
    if asked is not None:
        # A row a request, and the one reply that tells the service reads a page's end as its own.
        windowed_asked = [q for q in asked if "start_time=" in q["query"]["topics"]]
        assert len(windowed_asked) <= len(series) + 3 * 3


def jittered(first_ms, n, step, seed):
    """n rows `step` apart from first_ms, each stamped 1 to 17 ms after its grid (as the bundled
    funding rows are)."""
    rng = random.Random(seed)
    return [{"start": str(first_ms + i * step + rng.randint(1, 17)), "value": str(i)} for i in range(n)]


# A page is asked again only for a span that can hold a row of the series: a contiguous series
# stamped a few milliseconds off its grid, and a series sparser than its interval (8h funding under
# m30), are asked for once a page, their rows as the plain twin's.
@pytest.mark.parametrize("code, length, span, series", [
    ("m1", MINUTE, 2 * DAY, jittered(T0 - MINUTE, 2 * 1440 + 2, MINUTE, 1)),
    ("m30", 30 * MINUTE, 60 * DAY, jittered(T0, 60 * 3 + 1, 8 * HOUR, 2)),
    ("h8", 8 * HOUR, 400 * DAY, jittered(T0 - 8 * HOUR, 400 * 3 + 2, 8 * HOUR, 3))],
    ids=["m1 stamped ms after each minute", "8h funding under m30", "8h funding under h8"])
def test_a_page_is_asked_again_only_for_a_span_that_can_hold_a_row(code, length, span, series, monkeypatch):
    windowed = f"XRP|XRPUSDT|indicator/funding_ohlc?symbol=XRPUSDT&interval={code}"
    plain = windowed.replace("indicator/", "")
    start = utc(2024, 3, 1)
    end = start + dt.timedelta(milliseconds=span)
    with serve("stand-in", {}, {windowed: series, plain: series}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Collect()
        asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(windowed, plain),
                                                  start=start, end=end)))
        asked = [q["query"]["topics"] for q in requests_of(url, "/historical_data_normalized")
                 if "start_time=" in q["query"]["topics"]]
    handed = strategy.starts["XRP|XRPUSDT|indicator/funding_ohlc"]
    assert handed == strategy.starts["XRP|XRPUSDT|funding_ohlc"]
    assert len(handed) >= len(series) - 1
    pages = pages_of([], ms(start) - length + 1, ms(end) + 1, length)
    assert len(asked) == len(pages), (len(asked), len(pages))


def sharing(first_ms, n, step, per, more):
    """n starts `step` apart from first_ms with `per` rows each, and one more at the starts `more`
    (rows of one start told apart by their "side")."""
    return [{"start": str(first_ms + i * step), "side": f"s{k}", "value": f"{i}.{k}"}
            for i in range(n) for k in range(per + (i in more))]


# A reply cap that falls between the rows of one start, where the page goes on after it, where the
# page ends with it, or where that start holds as many rows as the cap: every row comes, in the
# order the service lists them, from oldest first or newest first, on either service. (A start
# holding more rows than a reply carries cannot be read whole through that service.)
@pytest.mark.parametrize("kind", SERVICES)
@pytest.mark.parametrize("newest", [False, True], ids=["oldest first", "newest first"])
@pytest.mark.parametrize("per, more, cap", [
    (3, (250, 499, 500), 299), (3, (250, 499, 500), 300), (2, (250, 499, 500), 3),
    (1, (201, 298), 299), (1, (499, 500, 599), 300)],
    ids=["3 a start, 299 a reply", "3 a start, 300 a reply", "2 or 3 a start, 3 a reply",
         "a second row on the cap, 299 a reply", "a second row at a page's ends, 300 a reply"])
def test_a_cap_between_the_rows_of_one_start_loses_none(kind, newest, per, more, cap, monkeypatch):
    import hand_candles
    from tools.datasource_service import data

    if kind == "second":
        load = hand_candles._second_module

        def capped():
            module = load()
            window = module._Series.window
            module._Series.window = lambda self, lo, hi: (window(self, lo, hi)[::-1] if newest
                                                          else window(self, lo, hi))[:cap]
            return module

        monkeypatch.setattr(hand_candles, "_second_module", capped)
    elif newest:
        texts = data.Store.data_texts
        monkeypatch.setattr(data.Store, "data_texts", lambda self, topic: texts(self, topic)[::-1])
    topic = "BTC|BTCUSDT|indicator/liquidation_pair?symbol=BTCUSDT&interval=m1"
    n = 600 if cap > 3 else 300
    series = sharing(T0, n, MINUTE, per, more)
    start = utc(2024, 3, 1)
    with serve(kind, {}, {topic: series}, **({"data_reply_cap": cap} if kind == "stand-in" else {})) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Sides()
        asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(topic,), start=start,
                                                  end=start + dt.timedelta(minutes=n - 1))))
        asked = requests_of(url, "/historical_data_normalized") if kind == "stand-in" else None
    listed = {}
    for r in series:
        listed.setdefault(int(r["start"]), []).append((int(r["start"]), r["side"], r["value"]))
    expected = [row for at in sorted(listed) for row in (listed[at][::-1] if newest else listed[at])]
    assert strategy.rows[topic.split("?")[0]] == expected
    if asked is not None:
        # About one request per cap's worth of rows less the row asked again, and a few a page.
        assert len(asked) <= len(series) // (cap - 1) + 3 * 2 + 1, len(asked)
