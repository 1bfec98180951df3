"""No look-ahead: every row reaches the strategy and the trader only once it is known (a candle at
its close), across intervals, symbols and data topics, whatever the window's edges; and each
handler call sees nothing from after its own moment: not its data map, not the trader's prices,
not the fills."""
import asyncio

import pytest

from hand_candles import HOUR, MINUTE, aggregate, at, serve, walk
from maranthex.models import Exchange, OrderSide, Symbol
from rt_support import backtest_config, utc
from test_runtime_backtest import run
from test_runtime_truthful import Others

BYBIT = Exchange.BybitLinear
DATA_COUNT = 3
FIVE = 5 * MINUTE

# Nine hours of one-minute candles of two pairs (from 2023-02-28 20:00), the longer intervals made
# from them, and a data series of five-minute rows (each known at its end: "interval=m5").
FIRST = at(2023, 2, 28, 20)
BTC_1M = walk(FIRST, 9 * 60, seed=1, price=20_000.0)
ETH_1M = walk(FIRST, 9 * 60, seed=2, price=1_500.0)
SERIES = {
    "candles-1m-BTC/USDT-bybit": (BTC_1M, MINUTE),
    "candles-5m-BTC/USDT-bybit": (aggregate(BTC_1M, FIVE), FIVE),
    "candles-1h-BTC/USDT-bybit": (aggregate(BTC_1M, HOUR), HOUR),
    "candles-1m-ETH/USDT-bybit": (ETH_1M, MINUTE),
    "candles-5m-ETH/USDT-bybit": (aggregate(ETH_1M, FIVE), FIVE),
}
DATA_TOPIC = "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=m5"
DATA_ROWS = [{"start": r["start"], "open": r["open"], "high": r["high"], "low": r["low"], "close": r["close"]}
             for r in aggregate(BTC_1M, FIVE)]
# The one-minute candles by pair: what the trader trades on.
MINUTES = {"BTC/USDT": BTC_1M, "ETH/USDT": ETH_1M}


def served(kind="stand-in"):
    return serve(kind, {t: rows for t, (rows, _) in SERIES.items()}, {DATA_TOPIC: DATA_ROWS})


class Probe(Others):
    """At every candle and data row: what it is handed, the trader's price of every pair and the
    fills seen so far; it also trades now and then (market orders, and limits a little away)."""

    def __init__(self, pairs):
        self.pairs = pairs
        self.calls = []
        self.fills = []  # (time, price, handler calls before it)

    async def look(self, trader):
        prices = {}
        for pair in self.pairs:
            try:
                prices[pair] = await trader.get_current_price(BYBIT, Symbol(*pair.split("/")))
            except Exception:  # noqa: BLE001 - no candle of that pair yet
                prices[pair] = None
        return prices

    async def on_candle_closed(self, trader, topic, symbol, data):
        prices = await self.look(trader)
        self.calls.append(("candle", topic.split("|")[0], [dict(r) for r in data[topic]], prices, len(self.fills)))
        n = len(self.calls)
        rows = data[topic]
        if n % 7 == 0:
            await trader.open(BYBIT, symbol, OrderSide.Buy if n % 14 else OrderSide.Sell, 0.01)
        elif n % 11 == 0:
            await trader.open(BYBIT, symbol, OrderSide.Buy, 0.01, limit=round(float(rows[-1]["close"]) * 0.9995, 1))

    async def on_datasource_interval(self, trader, topic, data):
        prices = await self.look(trader)
        self.calls.append(("data", "data", [dict(r) for r in data[topic]], prices, len(self.fills)))

    async def on_trade(self, trader, trade):
        self.fills.append((trade.entry_time, trade.entry_price, len(self.calls)))


def close_of(row, length):
    return int(row["start"]) + length


TOPIC_SETS = {
    "1m+1h": ["candles-1m-BTC/USDT-bybit", "candles-1h-BTC/USDT-bybit"],
    "1h+1m": ["candles-1h-BTC/USDT-bybit", "candles-1m-BTC/USDT-bybit"],
    "1m+5m": ["candles-1m-BTC/USDT-bybit", "candles-5m-BTC/USDT-bybit"],
    "two-pairs": ["candles-5m-ETH/USDT-bybit", "candles-1m-BTC/USDT-bybit", "candles-1m-ETH/USDT-bybit"],
    "data-topic": ["candles-1m-BTC/USDT-bybit"],
}
WINDOWS = {
    "on-the-hour": (utc(2023, 3, 1, 1), utc(2023, 3, 1, 3)),
    "ends-off-the-hour": (utc(2023, 3, 1, 1), utc(2023, 3, 1, 3, 59)),
    "off-the-hour": (utc(2023, 3, 1, 1, 30), utc(2023, 3, 1, 3, 42)),
    "off-five-minutes": (utc(2023, 3, 1, 1, 32), utc(2023, 3, 1, 3, 47)),
}


@pytest.mark.parametrize("window", WINDOWS, ids=list(WINDOWS))
@pytest.mark.parametrize("topics", TOPIC_SETS, ids=list(TOPIC_SETS))
def test_no_handler_call_sees_anything_from_after_its_moment(services, monkeypatch, topics, window):
    candle_topics = TOPIC_SETS[topics]
    data_topics = [DATA_TOPIC] if topics == "data-topic" else []
    start, end = WINDOWS[window]
    s, e = int(start.timestamp() * 1000), int(end.timestamp() * 1000)
    pairs = sorted({t.split("-")[2] for t in candle_topics})
    strategy = Probe(pairs)
    with served() as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        perf = asyncio.run(run(strategy, backtest_config(candle_topics, data_topics, start=start, end=end,
                                                          data_count=DATA_COUNT)))

    # Every call's moment: the close of its own row (a data row's end). Moments never go back.
    moments, delivered = [], {}
    for kind, topic, rows, prices, fills_seen in strategy.calls:
        length = SERIES[topic][1] if kind == "candle" else FIVE
        moment = close_of(rows[-1], length)
        assert not moments or moment >= moments[-1], (topic, rows[-1]["start"])
        moments.append(moment)
        delivered.setdefault(topic, []).append(rows[-1]["start"])
        # The data map: the topic's last rows known at that moment, nothing later, none missing.
        if kind == "candle":
            known = [r for r in SERIES[topic][0] if close_of(r, length) <= moment]
        else:
            known = [r for r in DATA_ROWS if s < close_of(r, FIVE) <= moment]
        assert rows == known[-DATA_COUNT:], (topic, moment)
        # The trader's price of each pair: the close of its last one-minute candle (its shorter
        # interval is what the trader trades on) that closed by the call's moment, never a later
        # one: every candle of a moment reaches the trader before any handler of that moment.
        for pair in pairs:
            minute = f"candles-1m-{pair}-bybit"
            known = [r for r in MINUTES[pair] if s < close_of(r, MINUTE) <= moment and int(r["start"]) <= e]
            if minute not in candle_topics or not known:
                continue
            assert prices[pair] == float(known[-1]["close"]), (topic, moment, pair)
        # The fills seen so far were made by then.
        assert all(t <= moment for t, _, _ in strategy.fills[:fills_seen])

    # Each row once: a candle topic's candles that close after the window begins and start by its
    # end (those before are its history), a pair's longer candles only those that close by its
    # shortest interval's last close (the trader has no later price of the pair); a data topic's
    # rows alike: those known after the window begins and by the close of the replay's last candle.
    last_closes = []
    for topic in candle_topics:
        rows, length = SERIES[topic]
        expected = [r["start"] for r in rows if s < close_of(r, length) and int(r["start"]) <= e]
        pair = topic.split("-")[2]
        shortest, shortest_length = min((SERIES[t] for t in candle_topics if t.split("-")[2] == pair),
                                        key=lambda series: series[1])
        last_close = max(close_of(r, shortest_length) for r in shortest if int(r["start"]) <= e)
        expected = [st for st in expected if int(st) + length <= last_close]
        assert delivered[topic] == expected, topic
        last_closes.append(last_close)
    if data_topics:
        assert delivered["data"] == [r["start"] for r in DATA_ROWS if s < close_of(r, FIVE) <= max(last_closes)]

    # Each fill lies in the one-minute candle of its pair that closed at its time: the candle that
    # filled a resting order, or the one just seen by a market order filled as it was placed.
    assert sum(len(v) for v in perf.trades.values()) >= 10
    for symbol, fills in perf.trades.items():
        minutes = {close_of(r, MINUTE): r for r in MINUTES[f"{symbol[:3]}/{symbol[3:]}"]}
        for f in fills:
            candle = minutes[f.entry_time]
            assert float(candle["low"]) <= f.entry_price <= float(candle["high"]), f


def test_a_run_gives_the_same_calls_every_time(services, monkeypatch):
    config = backtest_config(TOPIC_SETS["two-pairs"], start=WINDOWS["off-the-hour"][0], end=WINDOWS["off-the-hour"][1],
                             data_count=DATA_COUNT)
    seen = []
    with served() as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        for _ in range(2):
            strategy = Probe(["BTC/USDT", "ETH/USDT"])
            perf = asyncio.run(run(strategy, config))
            seen.append((strategy.calls, strategy.fills, repr(perf)))
    assert seen[0] == seen[1]


class HourAhead(Others):
    """Goes long or short at hh:00 in the direction of the last hour it was handed, and closes at
    hh:59. Handed an hour before it has closed (the hour hh:00 beside the minute hh:00), it would
    know the hour it trades in and win nearly every time."""

    def __init__(self):
        self.direction = self.side = None
        self.hours = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        row = data[topic][-1]
        if topic.startswith("candles-1h"):
            self.direction = OrderSide.Buy if float(row["close"]) >= float(row["open"]) else OrderSide.Sell
            self.hours.append(int(row["start"]))
            return
        minute = int(row["start"]) // MINUTE % 60
        if minute == 0 and self.direction is not None:
            await trader.open(BYBIT, symbol, self.direction, 0.1)
            self.side = self.direction
        elif minute == 59 and self.side is not None:
            await trader.close(BYBIT, symbol, self.side, 0.1)


def test_a_strategy_cannot_trade_on_an_hour_that_has_not_closed(services):
    """The bundled BTC candles of 2022-01-03..10 with the hours listed first: trading each hour in
    the direction of the last hour handed out wins about as often as it loses."""
    strategy = HourAhead()
    config = backtest_config(["candles-1h-BTC/USD-bybit", "candles-1m-BTC/USD-bybit"], start=utc(2022, 1, 3),
                             end=utc(2022, 1, 10), data_count=1, active_order_interval=10_000)
    summary = asyncio.run(run(strategy, config)).summary()
    assert summary["trades"] >= 160
    assert 0.3 <= summary["win_rate"] <= 0.7, summary
    # Each hour came once, after its last minute: the first one handed out is 2022-01-03 00:00.
    assert strategy.hours[0] == at(2022, 1, 3) and len(set(strategy.hours)) == len(strategy.hours)


class Placer(Others):
    """Places `order(trader, symbol, moment)` once, in the call of `when` (topic, moment), and
    keeps the order updates it gets."""

    def __init__(self, when, order):
        self.when, self.order = when, order
        self.updates = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        row = data[topic][-1]
        moment = close_of(row, SERIES[topic.split("|")[0]][1])
        if (topic.split("|")[0], moment) == self.when:
            await self.order(trader, symbol)

    async def on_order_update(self, trader, update):
        self.updates.append((f"{update.symbol.base}/{update.symbol.quote}", update.order_time, update.updated_time,
                             update.filled_size))


def test_an_order_of_another_pair_is_stamped_with_the_moment_it_was_placed(services, monkeypatch):
    """ETH bought in the handler of BTC's 01:49 minute (its close, 01:50, before ETH's own 01:49
    minute is handed out): ETH's 01:49 minute has reached the trader by then, as every candle
    closing at 01:50 has, so the order fills at once at its close, stamped 01:50; every update
    of it carries its placement, 01:50."""
    moment = at(2023, 3, 1, 1, 50)

    async def buy_eth(trader, symbol):
        await trader.open(BYBIT, Symbol("ETH", "USDT"), OrderSide.Buy, 0.1)

    strategy = Placer(("candles-1m-BTC/USDT-bybit", moment), buy_eth)
    config = backtest_config(["candles-1m-BTC/USDT-bybit", "candles-1m-ETH/USDT-bybit"], start=utc(2023, 3, 1, 1),
                             end=utc(2023, 3, 1, 2), data_count=DATA_COUNT)
    with served() as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        perf = asyncio.run(run(strategy, config))
    (fill,) = perf.trades["ETHUSDT"]
    eth_minute = next(r for r in ETH_1M if int(r["start"]) + MINUTE == moment)
    assert (fill.entry_time, fill.entry_price) == (moment, float(eth_minute["close"]))
    stamps = [(o, u, filled) for pair, o, u, filled in strategy.updates if pair == "ETH/USDT"]
    assert stamps == [(utc(2023, 3, 1, 1, 50), utc(2023, 3, 1, 1, 50), 0.0),
                      (utc(2023, 3, 1, 1, 50), utc(2023, 3, 1, 1, 50), 0.1)]


def test_a_longer_candle_of_the_pair_never_fills_an_order_on_trading_before_it(services, monkeypatch):
    """A limit buy placed at 01:30 below every price after it, though not below the hour's low
    (01:10): the hour's candle, handed out at 02:00, covers trading the minutes already brought,
    some of it from before the order, so it fills nothing."""
    minutes = [dict(r) for r in BTC_1M]
    dip = next(i for i, r in enumerate(minutes) if int(r["start"]) == at(2023, 3, 1, 1, 10))
    minutes[dip]["low"] = f"{float(minutes[dip]['low']) - 2000:.4f}"
    series = {"candles-1m-BTC/USDT-bybit": minutes, "candles-1h-BTC/USDT-bybit": aggregate(minutes, HOUR)}
    floor = min(float(r["low"]) for r in minutes if int(r["start"]) >= at(2023, 3, 1, 1, 30))
    limit = round(floor - 500, 1)
    assert float(series["candles-1h-BTC/USDT-bybit"][-4]["low"]) < limit  # the 01:00 hour reaches it

    async def bid(trader, symbol):
        await trader.open(BYBIT, symbol, OrderSide.Buy, 0.01, limit=limit)

    for topics in (["candles-1m-BTC/USDT-bybit", "candles-1h-BTC/USDT-bybit"],
                   ["candles-1h-BTC/USDT-bybit", "candles-1m-BTC/USDT-bybit"]):
        strategy = Placer(("candles-1m-BTC/USDT-bybit", at(2023, 3, 1, 1, 30)), bid)
        config = backtest_config(topics, start=utc(2023, 3, 1, 1), end=utc(2023, 3, 1, 4), data_count=DATA_COUNT)
        with serve("stand-in", series) as url:
            monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
            perf = asyncio.run(run(strategy, config))
        assert perf.trades["BTCUSDT"] == [], topics
        assert [u[3] for u in strategy.updates] == [0.0]  # placed, never filled
