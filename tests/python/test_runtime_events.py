"""Trader events in back-tests: delivered at fixed points of the replay, in publication order,
the same way on every run."""
import asyncio

from maranthex.models import Exchange, OrderParams, OrderSide
from maranthex.runtime import Runtime
from rt_support import DAY, XRP_5M, backtest_config, ms

BYBIT = Exchange.BybitLinear


def hhmm(start_ms: int) -> str:
    minutes = (start_ms - ms(DAY)) // 60_000
    return f"{minutes // 60:02d}:{minutes % 60:02d}"


class PlacesFillsCancels:
    """XRP/USDT five-minute candles from 00:00 to 01:00 (13 candles), one-way:

    00:00  market buy 10 (filled at once), limit buy 10 at 1.15, limit buy 10 at 1.0
    00:05  cancels the limit at 1.0 (its cancellation is published, as a venue's)
    00:10  the candle (low 1.125) fills the limit at 1.15
    00:20  closes 20 (a reduce-only market sell)
    00:55  limit buy 5 at 1.14, filled by the last candle (01:00, low 1.13)
    01:00  market buy 5 (filled at once)
    """

    def __init__(self):
        self.calls = []
        self.labels = {}

    def label(self, client_order_id):
        return self.labels.get(client_order_id, "close")

    async def on_init(self, trader):
        self.calls.append(("init",))

    async def on_candle_closed(self, trader, topic, symbol, data):
        at = hhmm(int(data[topic][-1]["start"]))
        self.calls.append(("candle", at))
        await self.act(trader, symbol, at)

    async def act(self, trader, symbol, at):
        """What the strategy does on the candle that starts at `at`."""
        if at == "00:00":
            r = await trader.open(BYBIT, symbol, OrderSide.Buy, 10.0)
            self.labels[r.client_order_id] = "market 10"
            r = await trader.order(OrderParams(OrderSide.Buy, 10.0, symbol, BYBIT, 1.15))
            self.labels[r.client_order_id] = "limit 1.15"
            r = await trader.order(OrderParams(OrderSide.Buy, 10.0, symbol, BYBIT, 1.0))
            self.labels[r.client_order_id] = "limit 1.0"
            self.to_cancel = r.client_order_id
        elif at == "00:05":
            r = await trader.cancel(BYBIT, symbol, self.to_cancel)
            self.calls.append(("cancelled", self.label(r.client_order_id)))
        elif at == "00:20":
            await trader.close(BYBIT, symbol, OrderSide.Buy, 20.0)
        elif at == "00:55":
            r = await trader.order(OrderParams(OrderSide.Buy, 5.0, symbol, BYBIT, 1.14))
            self.labels[r.client_order_id] = "limit 1.14"
        elif at == "01:00":
            r = await trader.open(BYBIT, symbol, OrderSide.Buy, 5.0)
            self.labels[r.client_order_id] = "market 5"

    async def on_order_update(self, trader, update):
        self.calls.append(("update", self.label(update.client_order_id), update.filled_size, update.remain_size))

    async def on_trade(self, trader, trade):
        self.calls.append(("trade", str(trade.side), trade.quantity, round(trade.entry_price, 8)))

    async def on_active_order_interval(self, trader, orders):
        pass  # recorded by the tests about them

    async def on_datasource_interval(self, trader, topic, data):
        self.calls.append(("data", topic))

    async def on_backtest_complete(self, trader):
        self.calls.append(("complete",))


def candles(*times):
    return [("candle", t) for t in times]


BUY, SELL = str(OrderSide.Buy), str(OrderSide.Sell)
EXPECTED = [
    ("init",),
    ("candle", "00:00"),
    # the market order: created, its trade, its fill; then the two resting limits
    ("update", "market 10", 0.0, 10.0), ("trade", BUY, 10.0, 1.1647), ("update", "market 10", 10.0, 0.0),
    ("update", "limit 1.15", 0.0, 10.0),
    ("update", "limit 1.0", 0.0, 10.0),
    ("candle", "00:05"), ("cancelled", "limit 1.0"), ("update", "limit 1.0", 0.0, 10.0),
    # filled by the 00:10 candle: seen before that candle's own handler
    ("trade", BUY, 10.0, 1.15), ("update", "limit 1.15", 10.0, 0.0),
    *candles("00:10", "00:15", "00:20"),
    ("update", "close", 0.0, 20.0), ("trade", SELL, 20.0, 1.1519), ("update", "close", 20.0, 0.0),
    *candles("00:25", "00:30", "00:35", "00:40", "00:45", "00:50", "00:55"),
    ("update", "limit 1.14", 0.0, 5.0),
    # filled by the last candle
    ("trade", BUY, 5.0, 1.14), ("update", "limit 1.14", 5.0, 0.0),
    ("candle", "01:00"),
    ("update", "market 5", 0.0, 5.0), ("trade", BUY, 5.0, 1.1324), ("update", "market 5", 5.0, 0.0),
    ("complete",),
]


async def run(strategy, config=None):
    rt = Runtime()
    await rt.connect(config or backtest_config(), strategy)
    return await rt.start()


def test_orders_placed_filled_and_cancelled_give_the_same_calls_on_every_run(services):
    sequences = []
    for _ in range(5):
        strategy = PlacesFillsCancels()
        asyncio.run(run(strategy))
        sequences.append(strategy.calls)
    assert sequences[0] == EXPECTED
    assert all(s == sequences[0] for s in sequences)


def test_active_order_lists_come_at_points_of_market_time_the_same_way_on_every_run(services):
    """Every five minutes of candle time (the candles' own period here), after the candle's fills
    and before its on_candle_closed; none before the first point."""

    class Snapshots(PlacesFillsCancels):
        async def on_active_order_interval(self, trader, orders):
            self.calls.append(("orders", sorted(self.label(o.client_order_id) for o in orders)))

    sequences = []
    for _ in range(3):
        strategy = Snapshots()
        asyncio.run(run(strategy, backtest_config(active_order_interval=5)))
        sequences.append(strategy.calls)
    lists = {"00:05": ["limit 1.0", "limit 1.15"]}  # the one at 1.0 is cancelled by the 00:05 handler
    expected = []
    for call in EXPECTED:
        if call[0] == "candle" and call[1] != "00:00":
            expected.append(("orders", lists.get(call[1], [])))
        expected.append(call)
    # the fills of the 00:10 and 01:00 candles come before their lists
    assert expected[expected.index(("candle", "00:10")) - 2:][:2] == [
        ("update", "limit 1.15", 10.0, 0.0), ("orders", [])]
    assert sequences[0] == expected
    assert all(s == sequences[0] for s in sequences)


def test_a_fill_on_the_last_candle_reaches_on_trade_before_on_backtest_complete(services):
    class LastCandle(PlacesFillsCancels):
        async def act(self, trader, symbol, at):
            if at == "00:55":
                r = await trader.order(OrderParams(OrderSide.Buy, 5.0, symbol, BYBIT, 1.14))
                self.labels[r.client_order_id] = "limit 1.14"

    strategy = LastCandle()
    perf = asyncio.run(run(strategy))
    assert strategy.calls[-4:] == [
        ("trade", BUY, 5.0, 1.14), ("update", "limit 1.14", 5.0, 0.0), ("candle", "01:00"), ("complete",)]
    assert [(t.quantity, t.entry_price) for t in perf.trades["XRPUSDT"]] == [(5.0, 1.14)]


def test_events_caused_by_an_event_handler_are_delivered_before_the_next_candle(services):
    class Chains(PlacesFillsCancels):
        async def act(self, trader, symbol, at):
            if at == "00:00":
                r = await trader.open(BYBIT, symbol, OrderSide.Buy, 1.0)
                self.labels[r.client_order_id] = "first"

        async def on_trade(self, trader, trade):
            await super().on_trade(trader, trade)
            if trade.quantity == 1.0:  # the first trade: buy once more from inside the handler
                r = await trader.open(BYBIT, trade_symbol, OrderSide.Buy, 2.0)
                self.labels[r.client_order_id] = "second"

    from maranthex.models import Symbol
    trade_symbol = Symbol("XRP", "USDT")
    strategy = Chains()
    asyncio.run(run(strategy))
    assert strategy.calls[:10] == [
        ("init",), ("candle", "00:00"),
        ("update", "first", 0.0, 1.0), ("trade", BUY, 1.0, 1.1647),
        # published while on_trade ran: after what was published before it
        ("update", "first", 1.0, 0.0),
        ("update", "second", 0.0, 2.0), ("trade", BUY, 2.0, 1.1647), ("update", "second", 2.0, 0.0),
        ("candle", "00:05"), ("candle", "00:10"),
    ]


def test_the_first_candle_is_not_also_in_its_history(services):
    first = []

    class First(PlacesFillsCancels):
        async def on_candle_closed(self, trader, topic, symbol, data):
            if not first:
                first.extend(int(r["start"]) for r in data[topic])

    asyncio.run(run(First(), backtest_config(data_count=3)))
    t0 = ms(DAY)
    assert first == [t0 - 600_000, t0 - 300_000, t0]


def test_candle_and_data_rows_with_events_repeat_exactly(services):
    """Two topics of different intervals and a data topic, with an order on every candle of the
    five-minute topic: the whole call sequence repeats."""
    from rt_support import FUNDING_8H, utc

    class Busy(PlacesFillsCancels):
        async def on_candle_closed(self, trader, topic, symbol, data):
            self.calls.append(("candle", topic, data[topic][-1]["start"]))
            if topic.startswith(XRP_5M):
                side = OrderSide.Buy if len(self.calls) % 2 else OrderSide.Sell
                await trader.open(BYBIT, symbol, side, 1.0)

        async def on_order_update(self, trader, update):
            self.calls.append(("update", update.side, update.filled_size, update.remain_size))

    config = backtest_config(candle_topics=[XRP_5M, "candles-1h-XRP/USDT-bybit"], datasource_topics=[FUNDING_8H],
                             start=utc(2021, 11, 18, 7, 0), end=utc(2021, 11, 18, 9, 0))
    runs = []
    for _ in range(3):
        strategy = Busy()
        asyncio.run(run(strategy, config))
        runs.append(strategy.calls)
    assert len(runs[0]) > 100
    assert runs[1] == runs[0] and runs[2] == runs[0]
