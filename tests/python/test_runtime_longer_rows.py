"""Rows longer than the candles a pair trades on: a longer candle is replayed only while the
trader still has a price of its pair as late as its close, a data row only if it becomes known by
the close of the replay's last candle, and a data topic's interval is read as the data service's
code or refused at connect. On hand-made candles (one-minute candles of
BTC/USDT and ETH/USDT with the 5m and 1h candles made from them); every fill and realised PnL
below is worked out by hand."""
import asyncio
import datetime as dt

import pytest

import maranthex
from hand_candles import HOUR, MINUTE, SERVICES, aggregate, at, serve
from maranthex.errors import ConfigError
from maranthex.models import Exchange, OrderSide, Symbol
from maranthex.runtime import Runtime
from rt_support import backtest_config, utc
from test_runtime_backtest import run
from test_runtime_truthful import Others

BYBIT = Exchange.BybitLinear
BUY, SELL = OrderSide.Buy, OrderSide.Sell
BTC = Symbol("BTC", "USDT")
T0 = at(2024, 3, 1)


def flat(minute, price):
    return {"start": str(T0 + minute * MINUTE), "open": str(price), "high": str(price), "low": str(price),
            "close": str(price), "volume": "10"}


# 00:00-01:29 at 100, 01:30-01:59 at 101, 02:00 at 105, 02:01-02:59 at 90. So the 1h candles read
# (open, high, low, close) 00:00 (100, 100, 100, 100), 01:00 (100, 101, 100, 101) and 02:00 (105,
# 105, 90, 90); the 5m candle of 02:00 (105, 105, 90, 90). ETH/USDT has the same prices, but its
# one-minute candles end with 01:44.
MINUTES = [flat(m, 100 if m < 90 else 101 if m < 120 else 105 if m == 120 else 90) for m in range(180)]
CANDLES = {
    "candles-1m-BTC/USDT-bybit": MINUTES,
    "candles-5m-BTC/USDT-bybit": aggregate(MINUTES, 5 * MINUTE),
    "candles-1h-BTC/USDT-bybit": aggregate(MINUTES, HOUR),
    "candles-1m-ETH/USDT-bybit": MINUTES[:105],
    "candles-1h-ETH/USDT-bybit": aggregate(MINUTES, HOUR),
}


def data_topic(interval):
    return f"BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval={interval}"


# Hourly rows of a data series, the 1h candles without their volume (each covers its hour), served
# on a windowed path and on a plain one.
HOURLY = [{k: v for k, v in r.items() if k != "volume"} for r in aggregate(MINUTES, HOUR)]
DATA = {data_topic("h1"): HOURLY, "BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT": HOURLY}


@pytest.fixture(params=SERVICES)
def service(request, services, monkeypatch):
    with serve(request.param, CANDLES, DATA) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        yield


def stamp(ms) -> str:
    """The time of day (UTC) of a row's "start" or a fill's time, in epoch milliseconds."""
    return dt.datetime.fromtimestamp(int(ms) / 1000, dt.timezone.utc).strftime("%H:%M")


class Tail(Others):
    """Buys 1 at market in the first one-minute candle's call, and sells it at market in the call of
    a longer candle or a data row that closes at or below 95; notes the longer candles and the data
    rows it is handed."""

    def __init__(self):
        self.bought = None
        self.longer = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        if topic.startswith("candles-1m"):
            if not self.bought:
                self.bought = symbol
                await trader.open(BYBIT, symbol, BUY, 1)
            return
        await self.longer_row(trader, topic.split("-")[1], data[topic][-1])

    async def on_datasource_interval(self, trader, topic, data):
        await self.longer_row(trader, "data", data[topic][-1])

    async def longer_row(self, trader, kind, row):
        self.longer.append((kind, stamp(row["start"])))
        if self.bought and float(row["close"]) <= 95:
            await trader.open(BYBIT, self.bought, SELL, 1)


def fills(perf):
    return [(t.side, t.quantity, t.entry_price, stamp(t.entry_time)) for trades in perf.trades.values()
            for t in trades]


# (candle topics, window end (from 01:00), the longer candles handed out, fills, realised PnL).
# The market sell of a longer candle's call fills at the close of the pair's last one-minute
# candle, the price of the call's moment only when no minute of the longer candle is missing: a
# window ending at 02:00 plays the minutes up to 02:00's (closing 02:01), so the hour 02:00
# (closing 03:00, at 90) is never handed out and no sell at 105, the price of 02:01, is stamped
# 03:00. The 01:00 hour closes with the 01:59 minute and is handed out as usual.
BTC_1M, BTC_5M, BTC_1H = "candles-1m-BTC/USDT-bybit", "candles-5m-BTC/USDT-bybit", "candles-1h-BTC/USDT-bybit"
ETH_1M = "candles-1m-ETH/USDT-bybit"
# The hourly data rows, each known at its hour's end, on the windowed and the plain path; and
# known at its start (no interval).
HOURLY_WINDOWED = data_topic("h1")
HOURLY_PLAIN = "BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT&interval=h1"
AT_START = "BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT"
# A data row follows the candles' rule: it is handed out only if it becomes known by the close of
# the replay's last candle. A window ending at 02:00 or 02:30 plays the minutes up to 02:00's or
# 02:30's (closing 02:01, 02:31): the data row of the hour 02:00 (known at 03:00, close 90) is
# left out on either path, and no sell at 105 is stamped 03:00. The row starting at the window's
# end is had on either path (the windowed download asks for the rows through it) and handed out
# or left out alike: with the hours alone, the window to 02:00 plays the hour 02:00 (closing at
# 03:00), and the data row of 02:00, known then, is handed out after it.
HOURS_AND_ROWS = [("1h", "01:00"), ("data", "01:00"), ("1h", "02:00"), ("data", "02:00")]
TAIL_CASES = {
    "1m+1h": ([BTC_1M, BTC_1H], (2, 0), [("1h", "01:00")], [(BUY, 1, 100, "01:01")], 0.0),
    "1h+1m": ([BTC_1H, BTC_1M], (2, 0), [("1h", "01:00")], [(BUY, 1, 100, "01:01")], 0.0),
    # The 5m candles of 01:00 to 01:55 close by 02:00; that of 02:00 closes at 02:05.
    "1m+5m": ([BTC_1M, BTC_5M], (2, 0), [("5m", f"01:{m:02d}") for m in range(0, 60, 5)],
              [(BUY, 1, 100, "01:01")], 0.0),
    # The window's last minute (02:59) closes with the last hour: that hour sells at 90 at 03:00.
    "hour-closes-with-the-last-minute": ([BTC_1M, BTC_1H], (2, 59), [("1h", "01:00"), ("1h", "02:00")],
                                         [(BUY, 1, 100, "01:01"), (SELL, 1, 90, "03:00")], -10.0),
    # ETH's minutes end at 01:44, before the window's end: neither hour closes by 01:45.
    "minutes-end-early": ([ETH_1M, "candles-1h-ETH/USDT-bybit"], (2, 59), [],
                          [(BUY, 1, 100, "01:01")], 0.0),
    "hourly data, plain, to 02:00": ([BTC_1M, HOURLY_PLAIN], (2, 0), [("data", "01:00")],
                                     [(BUY, 1, 100, "01:01")], 0.0),
    "hourly data, windowed, to 02:00": ([BTC_1M, HOURLY_WINDOWED], (2, 0), [("data", "01:00")],
                                        [(BUY, 1, 100, "01:01")], 0.0),
    "hourly data, plain, to 02:30": ([BTC_1M, HOURLY_PLAIN], (2, 30), [("data", "01:00")],
                                     [(BUY, 1, 100, "01:01")], 0.0),
    "hourly data, windowed, to 02:30": ([BTC_1M, HOURLY_WINDOWED], (2, 30), [("data", "01:00")],
                                        [(BUY, 1, 100, "01:01")], 0.0),
    # The hourly row of 02:00 is known at 03:00, with the last minute (02:59): handed out after it.
    "hourly data, windowed, to 02:59": ([BTC_1M, HOURLY_WINDOWED], (2, 59), [("data", "01:00"), ("data", "02:00")],
                                        [(BUY, 1, 100, "01:01"), (SELL, 1, 90, "03:00")], -10.0),
    "hours, hourly data, plain, to 02:00": ([BTC_1H, HOURLY_PLAIN], (2, 0), HOURS_AND_ROWS, [], 0.0),
    "hours, hourly data, windowed, to 02:00": ([BTC_1H, HOURLY_WINDOWED], (2, 0), HOURS_AND_ROWS, [], 0.0),
    # A row without an interval is known at its start: ETH's minutes end at 01:44 (closing 01:45),
    # so the row of 02:00 is left out, that of 01:00 (before any buy) handed out.
    "data known at its start, minutes end early": ([ETH_1M, AT_START], (2, 59), [("data", "01:00")],
                                                   [(BUY, 1, 100, "01:01")], 0.0),
    # Without a candle topic there is no last candle: every data row of the window is handed out.
    "data only": ([HOURLY_PLAIN], (2, 0), [("data", "01:00"), ("data", "02:00")], [], 0.0),
    # ETH's minutes end at 01:44 (closing 01:45), before the hourly rows of 01:00 and 02:00 are
    # known: none of them is handed out.
    "hourly data, minutes end early": ([ETH_1M, HOURLY_WINDOWED], (2, 59), [], [(BUY, 1, 100, "01:01")], 0.0),
}
# The INFO line naming the data rows left out, per case (none elsewhere): the topics as written,
# without the window and "|Normalized" the configuration added.
LEFT_OUT = ("1 row of {} becomes known after {}, the close of the last candle of {}, and is not "
            "replayed: the simulated trader has no later price")
DATA_LEFT_OUT = {
    "hourly data, plain, to 02:00": [LEFT_OUT.format(HOURLY_PLAIN, "2024-03-01T02:01:00Z", BTC_1M)],
    "hourly data, windowed, to 02:00": [LEFT_OUT.format(HOURLY_WINDOWED, "2024-03-01T02:01:00Z", BTC_1M)],
    "hourly data, plain, to 02:30": [LEFT_OUT.format(HOURLY_PLAIN, "2024-03-01T02:31:00Z", BTC_1M)],
    "hourly data, windowed, to 02:30": [LEFT_OUT.format(HOURLY_WINDOWED, "2024-03-01T02:31:00Z", BTC_1M)],
    "data known at its start, minutes end early": [LEFT_OUT.format(AT_START, "2024-03-01T01:45:00Z", ETH_1M)],
}
# The WARN naming a data topic none of whose rows is handed out, per case (none elsewhere).
DATA_UNSEEN = {
    "hourly data, minutes end early": [
        f"No row of {HOURLY_WINDOWED} becomes known by 2024-03-01T01:45:00Z, the close of the last candle of "
        f"{ETH_1M}: nothing of it is replayed (2 rows left out)"],
}


@pytest.mark.parametrize("name", TAIL_CASES)
def test_a_longer_candle_is_replayed_only_while_its_pair_has_a_price_as_late_as_its_close(service, capture, name):
    topics, (hour, minute), longer, expected, pnl = TAIL_CASES[name]
    strategy = Tail()
    candles = [t for t in topics if t.startswith("candles-")]
    data = [t for t in topics if not t.startswith("candles-")]
    perf = asyncio.run(run(strategy, backtest_config(candles, data, start=utc(2024, 3, 1, 1),
                                                     end=utc(2024, 3, 1, hour, minute), data_count=2)))
    assert strategy.longer == longer
    assert fills(perf) == expected
    assert perf.summary()["realised_pnl"] == pytest.approx(pnl, abs=1e-9)
    maranthex._flush_logs()  # the records the run queued reach Python's logging
    early = [m for m in capture.messages("maranthex.runtime", 30) if "ends before the window's end" in m]
    if name == "1m+1h":
        assert ("1 candle of candles-1h-BTC/USDT-bybit closes after 2024-03-01T02:01:00Z, the close of the last "
                "candle of candles-1m-BTC/USDT-bybit, and is not replayed: the simulated trader has no later price of "
                "BTC/USDT") in capture.messages("maranthex.runtime", 20)
    # A pair whose shortest candles end before the window's end loses more than the hour in progress
    # at its end: one warning says so.
    assert early == ([] if name != "minutes-end-early" else [
        "candles-1m-ETH/USDT-bybit ends before the window's end (2024-03-01T02:59:00Z): its last candle closes at "
        "2024-03-01T01:45:00Z, so 2 candles of candles-1h-ETH/USDT-bybit closing after it are not replayed: the "
        "simulated trader has no later price of ETH/USDT"])
    left_out = [m for m in capture.messages("maranthex.runtime", 20) if " known after " in m]
    assert left_out == DATA_LEFT_OUT.get(name, [])
    unseen = [m for m in capture.messages("maranthex.runtime", 30) if m.startswith("No row of")]
    assert unseen == DATA_UNSEEN.get(name, [])


class OnData(Others):
    """Buys 1 BTC at market in the first data row's call and sells it in the second; notes each
    row with the trader's price at its call."""

    def __init__(self):
        self.rows = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        pass

    async def on_datasource_interval(self, trader, topic, data):
        row = data[topic][-1]
        price = await trader.get_current_price(BYBIT, BTC)
        self.rows.append((stamp(row["start"]), row["close"], price))
        if len(self.rows) <= 2:
            await trader.open(BYBIT, BTC, BUY if len(self.rows) == 1 else SELL, 1)


@pytest.mark.parametrize("interval, outcome", [
    # Each hourly row is handed out at its end, after the minute that closes with it: the 01:00 row
    # (close 101) at 02:00, where the price is 101, the 02:00 row (close 90) at 03:00, price 90.
    ("h1", ([("01:00", "101", 101.0), ("02:00", "90", 90.0)], [(BUY, 1, 101, "02:00"), (SELL, 1, 90, "03:00")],
            -11.0)),
    # A candle interval text is no code of the data service: read as none, the 01:00 row would be
    # handed out at 01:00 with the hour's close (a look-ahead); it is refused instead.
    ("1h", "its interval \"1h\" is none of the data service's codes m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, h12 "
           "(1h is h1)"),
    ("60", "its interval \"60\" is none of the data service's codes m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, h12 "
           "(60 is h1)"),
    ("1H", "its interval \"1H\" is none of the data service's codes m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, h12 "
           "(1H is h1)"),
    ("60m", "its interval \"60m\" is none of the data service's codes m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, "
            "h12 (60m is h1)"),
    ("1d", "its interval \"1d\" is none of the data service's codes m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, h12 "
           "(1d is longer than the longest code, h12)"),
])
def test_a_data_topics_interval_is_a_code_of_the_data_service(service, interval, outcome):
    strategy = OnData()
    config = backtest_config([BTC_1M], [data_topic(interval)], start=utc(2024, 3, 1, 1), end=utc(2024, 3, 1, 2, 59),
                             data_count=2)
    if isinstance(outcome, str):
        with pytest.raises(ConfigError) as refused:
            asyncio.run(run(strategy, config))
        # The topic as written, without the window and "|Normalized" the configuration added.
        assert str(refused.value) == f"Failed to parse config: Data topic {data_topic(interval)}: {outcome}"
        assert strategy.rows == []
        return
    rows, expected, pnl = outcome
    perf = asyncio.run(run(strategy, config))
    assert strategy.rows == rows
    assert fills(perf) == expected
    assert perf.summary()["realised_pnl"] == pytest.approx(pnl, abs=1e-9)


# A key "interval" written in another case would be read by neither the replay nor the download: a
# plain series' hourly rows would come at their start, an hour early; a windowed one's download
# would find no interval. So is a key that reads "interval" only once decoded and trimmed (the 8h
# rows would come at their start, 8 hours early), and the key given twice is read as one of them
# only. Refused at connect, on either path.
INTERVAL_AT = "Failed to parse config: Data topic {topic}: its parameter \"{item}\" "


@pytest.mark.parametrize("topic, item, refusal", [
    ("BTC|BTCUSDT|funding_rate?symbol=BTCUSDT&Interval=h1", "Interval=h1",
     "writes \"interval\" in another case, which is not read; write \"interval=h1\""),
    ("BTC|BTCUSDT|funding_rate?INTERVAL=h8", "INTERVAL=h8",
     "writes \"interval\" in another case, which is not read; write \"interval=h8\""),
    ("BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&Interval=h1", "Interval=h1",
     "writes \"interval\" in another case, which is not read; write \"interval=h1\""),
    ("BTC|BTCUSDT|indicator/funding_ohlc?Funding_Interval=h8&symbol=BTCUSDT", "Funding_Interval=h8",
     "is not read: only the key \"interval\" gives the interval; write \"interval=h8\""),
    ("BTC|BTCUSDT|funding_rate?symbol=BTCUSDT& interval=h8", " interval=h8",
     "writes \"interval\" in another form, which is not read; write \"interval=h8\""),
    ("BTC|BTCUSDT|funding_rate?symbol=BTCUSDT&interval =h8", "interval =h8",
     "writes \"interval\" in another form, which is not read; write \"interval=h8\""),
    ("BTC|BTCUSDT|funding_rate?symbol=BTCUSDT&%49nterval=h8", "%49nterval=h8",
     "writes \"interval\" in another form, which is not read; write \"interval=h8\""),
    ("BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&%49nterval=h8", "%49nterval=h8",
     "writes \"interval\" in another form, which is not read; write \"interval=h8\""),
    ("BTC|BTCUSDT|funding_rate?symbol=BTCUSDT&interval=h8&interval=h1", "interval=h1",
     "gives \"interval\" again after \"interval=h8\"; write it once"),
], ids=["plain", "plain upper case", "windowed", "windowed item", "leading space", "trailing space", "escaped",
        "windowed escaped", "twice"])
def test_a_data_topics_interval_key_in_another_case_is_refused_at_connect(topic, item, refusal):
    strategy = OnData()
    config = backtest_config([BTC_1M], [topic], start=utc(2024, 3, 1, 1), end=utc(2024, 3, 1, 2, 59), data_count=2)
    with pytest.raises(ConfigError) as refused:
        asyncio.run(run(strategy, config))
    assert str(refused.value) == INTERVAL_AT.format(topic=topic, item=item) + refusal
    assert strategy.rows == []


# One rule on every path: the interval is the key "interval", written so and once. Any other key
# naming an interval would be read by nothing, and each hourly row would come at its start, with
# the hour's close an hour early: refused at connect (never at start), naming the topic as
# written and the "interval=<code>" to write. So is a windowed topic without an interval, which
# its download pages by. The accepted key hands each row out after its hour's last candle.
ANOTHER_CASE = "writes \"interval\" in another case, which is not read; write \"interval=h1\""
ANOTHER_FORM = "writes \"interval\" in another form, which is not read; write \"interval=h1\""
NOT_READ = "is not read: only the key \"interval\" gives the interval; write \"interval=h1\""
KEYS = {
    "interval": ("interval=h1", None, None),
    "Interval": ("Interval=h1", "Interval=h1", ANOTHER_CASE),
    "INTERVAL": ("INTERVAL=h1", "INTERVAL=h1", ANOTHER_CASE),
    "intervals": ("intervals=h1", "intervals=h1", NOT_READ),
    "Intervals": ("Intervals=h1", "Intervals=h1", NOT_READ),
    "interval_": ("interval_=h1", "interval_=h1", NOT_READ),
    "my_interval": ("my_interval=h1", "my_interval=h1", NOT_READ),
    "%69nterval": ("%69nterval=h1", "%69nterval=h1", ANOTHER_FORM),
    "doubled": ("interval=h1&interval=h1", "interval=h1",
                "gives \"interval\" again after \"interval=h1\"; write it once"),
}
PATHS = {"windowed": "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT",
         "plain": "BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT"}


class Known(Others):
    """Notes each data row (its hour and close) with the last one-minute candle handed out before it."""

    def __init__(self):
        self.minute = None
        self.rows = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.minute = stamp(data[topic][-1]["start"])

    async def on_datasource_interval(self, trader, topic, data):
        row = data[topic][-1]
        self.rows.append((stamp(row["start"]), row["close"], self.minute))


async def connect(strategy, config):
    """Connects only: a refusal comes from here, before any start."""
    await Runtime().connect(config, strategy)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("key", KEYS)
def test_only_the_key_interval_names_a_data_topics_interval(service, key, path):
    items, item, refusal = KEYS[key]
    topic = f"{PATHS[path]}&{items}"
    strategy = Known()
    config = backtest_config([BTC_1M], [topic], start=utc(2024, 3, 1, 1), end=utc(2024, 3, 1, 2, 59), data_count=2)
    if refusal:
        with pytest.raises(ConfigError) as refused:
            asyncio.run(connect(strategy, config))
        assert str(refused.value) == INTERVAL_AT.format(topic=topic, item=item) + refusal
        return
    asyncio.run(run(strategy, config))
    # Each hour's row after that hour's last minute (01:59, 02:59), before the next minute.
    assert strategy.rows == [("01:00", "101", "01:59"), ("02:00", "90", "02:59")]


# A key holding "interval" beside the key itself is removed, not written again (it would then be
# given twice); an interval after a second "?" is read by nothing (the plain series is asked for as
# written, the windowed one's pages take its parameters up to that "?"): refused too, naming the
# topic as written, and the hint, applied, runs.
@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("items, refusal, applied", [
    ("interval=h1&Interval=h4", "its parameter \"Interval=h4\" writes \"interval\" in another case, which is not read; "
                                "remove it (\"interval=h1\" gives the interval)", "interval=h1"),
    ("intervals=h4&interval=h1", "its parameter \"intervals=h4\" is not read: only the key \"interval\" gives the "
                                 "interval; remove it (\"interval=h1\" gives the interval)", "interval=h1"),
    ("x=1?interval=h1", "its parameter \"interval=h1\" follows a second \"?\", after which nothing is read; write "
                        "\"interval=h1\", before that \"?\"", "x=1&interval=h1"),
], ids=["beside, after", "beside, before", "after a second ?"])
def test_a_key_naming_an_interval_beside_the_key_or_after_a_second_question_mark_is_refused(service, items, refusal,
                                                                                           applied, path):
    def config(items):
        return backtest_config([BTC_1M], [f"{PATHS[path]}&{items}"], start=utc(2024, 3, 1, 1),
                               end=utc(2024, 3, 1, 2, 59), data_count=2)

    with pytest.raises(ConfigError) as refused:
        asyncio.run(connect(Known(), config(items)))
    assert str(refused.value) == f"Failed to parse config: Data topic {PATHS[path]}&{items}: {refusal}"
    strategy = Known()
    asyncio.run(run(strategy, config(applied)))
    assert strategy.rows == [("01:00", "101", "01:59"), ("02:00", "90", "02:59")]


# The window's edges are the keys the configuration writes, exactly; any other item holding "start"
# or "end" ("trend=up", "weekend=1") is the service's to read, passed on as written: it neither
# moves the window nor fails the run.
@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("item", ["trend=up", "type=pending", "calendar=x", "restart=later", "backend=300",
                                  "weekend=1"])
def test_items_holding_start_or_end_are_passed_on_unread(service, item, path):
    topic = f"{PATHS[path]}&{item}&interval=h1"
    strategy = Known()
    config = backtest_config([BTC_1M], [topic], start=utc(2024, 3, 1, 1), end=utc(2024, 3, 1, 2, 59), data_count=2)
    asyncio.run(run(strategy, config))
    assert strategy.rows == [("01:00", "101", "01:59"), ("02:00", "90", "02:59")]


def test_a_windowed_data_topic_without_an_interval_is_refused_at_connect():
    topic = PATHS["windowed"]
    config = backtest_config([BTC_1M], [topic], start=utc(2024, 3, 1, 1), end=utc(2024, 3, 1, 2, 59), data_count=2)
    with pytest.raises(ConfigError) as refused:
        asyncio.run(connect(Known(), config))
    # The topic as written: without the window and "|Normalized" the configuration added.
    assert str(refused.value) == (
        f"Failed to parse config: Data topic {topic} names no interval, and a windowed series needs one (its "
        "download pages by it); add \"interval=<code>\" with one of the data service's codes m1, m3, m5, m15, m30, "
        "h1, h2, h4, h6, h8, h12")
