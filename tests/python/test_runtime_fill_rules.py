"""What a back-test fills where candles' volumes are near the order sizes and pairs trade at
different intervals: an order trades only on prices from after it was placed, a close closes the
position, the open part of a bracket's position stays covered by its stop-loss, what a candle
fills at its open comes before its other fills, and each order's updates say what happened to it
(placed, partly filled, filled, triggered, cancelled), each carrying the moment it was placed.
Every expected fill and realised PnL below is worked out by hand from the hand-made candles."""
import asyncio
import datetime as dt

import pytest

from hand_candles import HOUR, MINUTE, aggregate, at
from maranthex import errors
from maranthex.models import Direction, Exchange, OrderParams, OrderSide, OrderStatus, StopParams, Symbol
from rt_support import backtest_config, utc
from test_runtime_backtest import run
from test_runtime_exits import Plays, opens
from test_runtime_truthful import Others

BYBIT = Exchange.BybitLinear
BUY, SELL = OrderSide.Buy, OrderSide.Sell


# ---- Updates that say what happened ---------------------------------------------------------------

def check_updates(updates):
    """Each order's updates, in order: placed (Created, nothing filled), then fills (Filled once
    nothing remains, else PartiallyFilled), a stop's trigger (Triggered, nothing filled by it)
    and at most one cancellation (Cancelled); nothing after Filled or Cancelled; every update
    carries the moment the order was placed, its Created update's time."""
    by_order = {}
    for u in updates:
        by_order.setdefault(u.client_order_id, []).append(u)
    for oid, seen in by_order.items():
        first = seen[0]
        assert (first.status, first.filled_size) == (OrderStatus.Created, 0.0), oid
        for before, u in zip(seen, seen[1:]):
            assert before.status not in (OrderStatus.Filled, OrderStatus.Cancelled), (oid, before.status, u.status)
            if u.status == OrderStatus.Cancelled:
                continue
            grew = u.filled_size > before.filled_size
            expected = (OrderStatus.Triggered if not grew else
                        OrderStatus.Filled if u.remain_size == 0 else OrderStatus.PartiallyFilled)
            assert u.status == expected, (oid, u.status, u.filled_size, u.remain_size)
        assert {u.order_time for u in seen} == {first.updated_time}, oid
    return by_order


def same_fills(got, expected):
    assert len(got) == len(expected), got
    for g, e in zip(got, expected):
        assert g[0] == e[0] and g[1:] == pytest.approx(e[1:], abs=1e-9), (got, expected)


# ---- Orders on a slower pair -----------------------------------------------------------------------
# One-minute candles of BTC/USDT from 2024-01-01 00:00 to 03:59, and the same coin as BTC/USD at
# one hour, five minutes or one minute (the control). Quiet minutes are (open, high, low, close)
# 100, 100.5, 99.5, 100; a few are not. The orders on BTC/USD are placed in the handler of
# BTC/USDT's 01:58 minute, at 01:59: BTC/USD's candle then in progress (01:00-02:00, 01:55-02:00)
# already traded 90..110 at 01:56, before them, so it neither fills nor triggers them; the first
# candle that began once they existed does. A market order waits for it too (at its open), unless
# its pair's last candle closed at the moment it was placed (the control: BTC/USD is listed first,
# so its 01:58 minute is in by then), which fills it at once at that candle's close.

QUIET = (100, 100.5, 99.5, 100)
MARKED = {(1, 56): (100, 110, 90, 100),  # before the orders
          (1, 58): (100, 100.5, 99.5, 100.2),  # the control's last close when they are placed
          (2, 0): (100.6, 101, 100.4, 100.8),  # the first open after them
          (2, 10): (100, 106, 94, 100)}  # after them: low 94, high 106
DAY = at(2024, 1, 1)
MINUTES = [{"start": str(DAY + (60 * h + m) * MINUTE), "open": str(o), "high": str(hi), "low": str(lo),
            "close": str(c), "volume": "100"}
           for h in range(4) for m in range(60) for o, hi, lo, c in [MARKED.get((h, m), QUIET)]]
CLOCK = "candles-1m-BTC/USDT-bybit"
SLOW = {"1h": "candles-1h-BTC/USD-bybit", "5m": "candles-5m-BTC/USD-bybit", "1m": "candles-1m-BTC/USD-bybit"}
SERIES = {CLOCK: MINUTES, SLOW["1h"]: aggregate(MINUTES, HOUR), SLOW["5m"]: aggregate(MINUTES, 5 * MINUTE),
          SLOW["1m"]: MINUTES}
TOPICS = {"1m+1h": [CLOCK, SLOW["1h"]], "1m+5m": [CLOCK, SLOW["5m"]], "1m+1m": [SLOW["1m"], CLOCK]}
USD = Symbol("BTC", "USD")
PLACED = DAY + (60 + 59) * MINUTE

ORDERS = {
    "limit": lambda trader: trader.open(BYBIT, USD, BUY, 1, limit=95),
    "stop": lambda trader: trader.order(OrderParams(BUY, 1, USD, BYBIT, stop=StopParams(105, Direction.Up))),
    "bracket": lambda trader: trader.open(BYBIT, USD, BUY, 1, take_profit=108, stop_loss=95),
    "market": lambda trader: trader.open(BYBIT, USD, BUY, 1),
}


def hm(h, m):
    return DAY + (60 * h + m) * MINUTE


# (pairs, order) -> fills (time, side, quantity, price) and realised PnL. Each fill is stamped
# with the close of the candle that made it: the hour 02:00 (03:00), the five minutes 02:00
# (02:05) and 02:10 (02:15), the minute 02:10 (02:11); a market order filled at once with 01:59.
SLOWER = {
    ("1m+1h", "limit"): ([(hm(3, 0), BUY, 1, 95)], 0.0),
    ("1m+1h", "stop"): ([(hm(3, 0), BUY, 1, 105)], 0.0),
    # the entry at the hour's open; its stop-loss tested on that hour after it: low 94
    ("1m+1h", "bracket"): ([(hm(3, 0), BUY, 1, 100.6), (hm(3, 0), SELL, 1, 95)], -5.6),
    ("1m+1h", "market"): ([(hm(3, 0), BUY, 1, 100.6)], 0.0),
    ("1m+5m", "limit"): ([(hm(2, 15), BUY, 1, 95)], 0.0),
    ("1m+5m", "stop"): ([(hm(2, 15), BUY, 1, 105)], 0.0),
    ("1m+5m", "bracket"): ([(hm(2, 5), BUY, 1, 100.6), (hm(2, 15), SELL, 1, 95)], -5.6),
    ("1m+5m", "market"): ([(hm(2, 5), BUY, 1, 100.6)], 0.0),
    ("1m+1m", "limit"): ([(hm(2, 11), BUY, 1, 95)], 0.0),
    ("1m+1m", "stop"): ([(hm(2, 11), BUY, 1, 105)], 0.0),
    ("1m+1m", "bracket"): ([(hm(1, 59), BUY, 1, 100.2), (hm(2, 11), SELL, 1, 95)], -5.2),
    ("1m+1m", "market"): ([(hm(1, 59), BUY, 1, 100.2)], 0.0),
}


@pytest.fixture
def slower_pairs(services, monkeypatch):
    from hand_candles import serve

    with serve("stand-in", SERIES) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        yield


class PlacesOnce(Others):
    """Places its order on BTC/USD in the handler of BTC/USDT's minute that closes at `PLACED`,
    and keeps the order updates."""

    def __init__(self, place):
        self.place, self.updates, self.refusals = place, [], []

    async def on_candle_closed(self, trader, topic, symbol, data):
        if topic.startswith(CLOCK) and int(data[topic][-1]["start"]) + MINUTE == PLACED:
            try:
                await self.place(trader)
            except Exception as e:  # noqa: BLE001 - the refusal is what is checked
                self.refusals.append(str(e))

    async def on_order_update(self, trader, update):
        self.updates.append(update)


@pytest.mark.parametrize("pairs, order", list(SLOWER), ids=[f"{p}-{o}" for p, o in SLOWER])
def test_an_order_trades_only_on_prices_from_after_it_was_placed(slower_pairs, pairs, order):
    strategy = PlacesOnce(ORDERS[order])
    config = backtest_config(TOPICS[pairs], start=utc(2024, 1, 1, 0, 30), end=utc(2024, 1, 1, 2, 59), data_count=1)
    perf = asyncio.run(run(strategy, config))
    assert strategy.refusals == []
    fills, pnl = SLOWER[(pairs, order)]
    same_fills([(t.entry_time, t.side, t.quantity, t.entry_price) for t in perf.trades["BTCUSD"]], fills)
    assert perf.summary()["realised_pnl"] == pytest.approx(pnl, abs=1e-9)
    placed = check_updates(strategy.updates)
    assert {u.order_time for seen in placed.values() for u in seen} == {
        dt.datetime.fromtimestamp(PLACED / 1000, dt.timezone.utc)}


# ---- Volumes near the order sizes ------------------------------------------------------------------
# ETH/USDT one-minute candles (open, high, low, close, volume), each case's after the one before;
# `calls` maps a candle's index to what its handler does, `fills` are (side, quantity, price) in
# the order they happen, `positions` the (long, short) position a candle's handler sees, and
# `updates` what the order updates of a candle's moment (its pass and its handler) say, in the
# order they come, as (order, status) with orders numbered as placed (Created updates left out).

ETH_TOPIC = "candles-1m-ETH/USDT-bybit"
T0 = utc(2024, 2, 1)


def closes(side, quantity):
    return ("call", lambda trader, symbol: trader.close(BYBIT, symbol, side, quantity))


def stops(side, quantity, trigger, direction, reduce=False):
    return ("call", lambda trader, symbol: trader.order(
        OrderParams(side, quantity, symbol, BYBIT, reduce=reduce, stop=StopParams(trigger, direction))))


FILLED, PART, TRIGGERED, CANCELLED = (OrderStatus.Filled, OrderStatus.PartiallyFilled, OrderStatus.Triggered,
                                      OrderStatus.Cancelled)


CASES = {
    # A full close that the candle's volume cuts: its rest sells at the next open, and the
    # stop-loss stays while the position is open; then the exits go with it.
    "full-close-keeps-its-rest-and-the-stop-loss": dict(
        candles=[(100, 100.5, 99.5, 100, 0.3), (100.2, 100.6, 99.8, 100.4, 0.3), (100.4, 100.8, 100, 100.6, 0.3),
                 (100.6, 101, 100.2, 100.8, 0.3), (100.8, 101.2, 100.4, 101, 0.3)],
        calls={0: [opens(BUY, 0.6, take_profit=103, stop_loss=99)], 2: [closes(BUY, 0.6)]},
        fills=[(BUY, 0.3, 100), (BUY, 0.3, 100.2), (SELL, 0.3, 100.6), (SELL, 0.3, 100.6)],
        pnl=0.3, positions={1: (0.6, 0), 2: (0.3, 0), 3: (0, 0), 4: (0, 0)}),
    # A market order filled over four candles, then closed whole: the close fills over four more.
    "full-close-fills-over-later-candles": dict(
        candles=[(100, 100.5, 99.5, 100, 0.3)] * 3 + [(100, 100.6, 99.5, 100.5, 0.3)]
        + [(101, 101.5, 100.5, 101, 0.3)] * 3,
        calls={0: [opens(BUY, 1)], 3: [closes(BUY, 1.0)]},
        fills=[(BUY, 0.3, 100), (BUY, 0.3, 100), (BUY, 0.3, 100), (BUY, 0.1, 100), (SELL, 0.2, 100.5),
               (SELL, 0.3, 101), (SELL, 0.3, 101), (SELL, 0.2, 101)],
        # 0.2 x 0.5 + 0.8 x 1
        pnl=0.9, positions={2: (0.9, 0), 3: (0.8, 0), 5: (0.2, 0), 6: (0, 0)}),
    # The take-profit closes the first unit while the entry is still filling; the stop-loss
    # stays and covers the two the entry buys later, selling them when the price falls through it.
    "bracket-covered-while-its-entry-fills": dict(
        candles=[(101, 101.5, 100.5, 101, 1), (101, 101.2, 99.8, 100.2, 1), (101.5, 102.5, 101, 102, 1),
                 (100.5, 100.8, 99.5, 100, 1), (100, 100.3, 99.6, 100, 1), (97, 97.5, 95, 95.5, 5)],
        calls={0: [opens(BUY, 3, limit=100, take_profit=102, stop_loss=98)]},
        fills=[(BUY, 1, 100), (SELL, 1, 102), (BUY, 1, 100), (BUY, 1, 100), (SELL, 2, 97)],
        # +2 on the first unit, 2 x (97 - 100) on the others (the stop gapped: at the open)
        pnl=-4.0, positions={1: (1, 0), 2: (0, 0), 4: (2, 0), 5: (0, 0)}),
    # The stop-loss fires at 98 in candle 2, after the entry's second unit filled at its open,
    # and the volume is gone; at candle 3's open it sells the two units, and the entry's rest
    # goes: nothing is bought after the stop, nor sold at an open before it was bought.
    "stop-loss-sells-only-what-was-bought-before": dict(
        candles=[(101, 101.5, 100.5, 101, 1), (100.5, 100.8, 99.8, 100, 1), (100, 100.2, 97.5, 98, 1),
                 (101, 101.5, 99.5, 101, 3)],
        calls={0: [opens(BUY, 3, limit=100, take_profit=103, stop_loss=98)]},
        fills=[(BUY, 1, 100), (BUY, 1, 100), (SELL, 2, 101)], pnl=2.0,
        positions={1: (1, 0), 2: (2, 0), 3: (0, 0)}),
    # The entry's last unit fills at candle 2's open, then its stop-loss fires and fills all of
    # it in the same candle: the stop-loss is told filled, never cancelled, and the updates come
    # in that order (orders: 0 the entry, 1 its take-profit, 2 its stop-loss).
    "stop-loss-filled-with-its-entry": dict(
        candles=[(101, 101.5, 100.5, 101, 1), (100.5, 100.8, 99.8, 100, 1), (100, 100.2, 97, 97.5, 3)],
        calls={0: [opens(BUY, 2, limit=100, take_profit=105, stop_loss=98)]},
        fills=[(BUY, 1, 100), (BUY, 1, 100), (SELL, 2, 98)], pnl=-4.0, positions={1: (1, 0), 2: (0, 0)},
        updates={2: [(0, FILLED), (2, TRIGGERED), (1, CANCELLED), (2, FILLED)]}),
    # A candle's open is its first price: candle 1 opens above the long's take-profit (103) and
    # then falls through its stop-loss (97), so the take-profit fills at the open and the
    # stop-loss goes untriggered; the short opened at candle 1's close (97) likewise takes
    # profit at candle 2's open (93), below its 94, though the candle then rises through its
    # stop-loss (100). Orders: 0-2 the long with its exits, 3-5 the short with its exits.
    "open-past-the-take-profit": dict(
        candles=[(100, 100.5, 99.5, 100, 10), (104, 104.5, 96, 97, 10), (93, 101, 92.5, 100.5, 10)],
        calls={0: [opens(BUY, 1, take_profit=103, stop_loss=97)], 1: [opens(SELL, 1, take_profit=94, stop_loss=100)]},
        fills=[(BUY, 1, 100), (SELL, 1, 104), (SELL, 1, 97), (BUY, 1, 93)],
        # (104 - 100) + (97 - 93)
        pnl=8.0, positions={0: (1, 0), 1: (0, 1), 2: (0, 0)},
        updates={1: [(1, FILLED), (2, CANCELLED), (3, FILLED)], 2: [(4, FILLED), (5, CANCELLED)]}),
    # Candle 2 falls through 100, where the entry buys its second unit, then through its
    # stop-loss (98): the volume is gone, so the stop-loss sells at the next opens, and the
    # entry's third unit is never bought, though candle 3 opens below its limit (orders: 0 the
    # entry, 1 its take-profit, 2 its stop-loss).
    "stop-loss-fired-ends-its-limit-entry": dict(
        candles=[(101, 101.5, 100.5, 101, 1), (100.5, 100.7, 99.9, 100.2, 1), (100.2, 100.3, 97.5, 97.8, 1),
                 (99, 99.2, 98.5, 99, 1), (96, 96.5, 95.5, 96, 5)],
        calls={0: [opens(BUY, 3, limit=100, take_profit=104, stop_loss=98)]},
        fills=[(BUY, 1, 100), (BUY, 1, 100), (SELL, 1, 99), (SELL, 1, 96)],
        # (99 - 100) + (96 - 100)
        pnl=-5.0, positions={1: (1, 0), 2: (2, 0), 3: (1, 0), 4: (0, 0)},
        updates={2: [(0, PART), (2, TRIGGERED), (1, CANCELLED), (0, CANCELLED)], 3: [(2, PART)]}),
    # A market entry whose rest fills at candle 1's open; its stop-loss fires later in that
    # candle with the volume gone: the entry's last 0.5 is not bought at candle 2's open, where
    # the stop-loss sells.
    "stop-loss-fired-ends-its-market-entry": dict(
        candles=[(100, 100.5, 99.5, 100, 0.5), (100.6, 101, 94, 95.5, 0.5), (96, 96.5, 95.5, 96, 0.5),
                 (94, 94.5, 93.5, 94, 5)],
        calls={0: [opens(BUY, 1.5, take_profit=103, stop_loss=97)]},
        fills=[(BUY, 0.5, 100), (BUY, 0.5, 100.6), (SELL, 0.5, 96), (SELL, 0.5, 94)],
        # 0.5 x (96 - 100) + 0.5 x (94 - 100.6)
        pnl=-5.3, positions={0: (0.5, 0), 1: (1, 0), 2: (0.5, 0), 3: (0, 0)}),
    # The close's rest sells the whole position at candle 3's open; the candle reaches the
    # stop-loss (98) only after that: the exits are withdrawn, the stop-loss never triggered
    # (orders: 0 the entry, 1 its take-profit, 2 its stop-loss, 3 the close).
    "full-close-at-the-open-before-the-stop-loss": dict(
        candles=[(100, 100.5, 99.5, 100, 0.3), (100.2, 100.6, 99.8, 100.4, 0.3), (100.4, 100.8, 100, 100.6, 0.3),
                 (100.8, 101.2, 97.5, 98, 0.3), (98, 98.5, 96, 97, 5)],
        calls={0: [opens(BUY, 0.6, take_profit=105, stop_loss=98)], 2: [closes(BUY, 0.6)]},
        fills=[(BUY, 0.3, 100), (BUY, 0.3, 100.2), (SELL, 0.3, 100.6), (SELL, 0.3, 100.8)],
        # 0.3 x (100.6 - 100) + 0.3 x (100.8 - 100.2)
        pnl=0.36, positions={2: (0.3, 0), 3: (0, 0)},
        updates={3: [(3, FILLED), (1, CANCELLED), (2, CANCELLED)], 4: []}),
}
TABLE = [(name, hedge, case) for name, case in CASES.items() for hedge in (False, True)] + [
    # A market sell's rest trades at candle 1's open, before the limit buy reached later in it.
    ("open-first", False, dict(
        candles=[(100, 100.5, 99.5, 100, 0.5), (100.4, 100.6, 98.5, 99.5, 10)],
        calls={0: [opens(BUY, 1, limit=99), opens(SELL, 1)]},
        fills=[(SELL, 0.5, 100), (SELL, 0.5, 100.4), (BUY, 1, 99)], pnl=1.2, positions={0: (0, 0.5), 1: (0, 0)})),
    # A stop's trigger is put on the price step (0.0001), as its price is: a buy stop asked at
    # 100.60009 fires at a high of 100.6, a reduce-only sell stop asked at 99.80009 sells at 99.8.
    ("stop-triggers-on-the-price-step", False, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100.2, 100.6, 99.8, 100.4, 10), (100.4, 100.5, 99.8, 100, 10)],
        calls={0: [stops(BUY, 1, 100.60009, Direction.Up)], 1: [stops(SELL, 1, 99.80009, Direction.Down, True)]},
        fills=[(BUY, 1, 100.6), (SELL, 1, 99.8)], pnl=-0.8, positions={1: (1, 0), 2: (0, 0)})),
    # A close of more than the position closes it whole: the limit entry's rest goes with it and
    # buys nothing at candle 2's 100 (the close's own rest is withdrawn once the position is closed).
    ("close-of-more-than-the-position", False, dict(
        candles=[(101, 101.5, 100.5, 101, 0.4), (100.5, 100.6, 99.8, 100, 0.4), (100.2, 100.4, 99.5, 99.8, 1),
                 (99.8, 100, 99, 99.5, 1)],
        calls={0: [opens(BUY, 1, limit=100)], 1: [closes(BUY, 1.0)]},
        fills=[(BUY, 0.4, 100), (SELL, 0.4, 100.2)], pnl=0.08, positions={1: (0.4, 0), 2: (0, 0)})),
    # Likewise with a market entry still filling (0.6 of 1): its rest goes, the close sells the 0.6.
    ("close-of-more-than-the-position-while-its-market-entry-fills", False, dict(
        candles=[(100, 100.5, 99.5, 100, 0.3), (100.2, 100.6, 99.8, 100.4, 0.3), (100.4, 100.8, 100, 100.6, 0.3),
                 (100.8, 101.2, 100.4, 101, 0.3), (101, 101.4, 100.6, 101.2, 0.3)],
        calls={0: [opens(BUY, 1)], 1: [closes(BUY, 1.0)]},
        fills=[(BUY, 0.3, 100), (BUY, 0.3, 100.2), (SELL, 0.3, 100.4), (SELL, 0.3, 100.8)],
        # 0.3 x (100.4 - 100) + 0.3 x (100.8 - 100.2)
        pnl=0.3, positions={1: (0.6, 0), 2: (0.3, 0), 3: (0, 0)})),
]


def layout():
    segments, series = {}, []
    for name, _, case in TABLE:
        if name not in segments:
            segments[name] = len(series)
            series.extend(case["candles"])
    return segments, series


SEGMENTS, ETH_SERIES = layout()


@pytest.fixture(scope="module")
def eth_candles(services):
    from hand_candles import served

    first = int(T0.timestamp() * 1000)
    rows = [{"start": str(first + i * MINUTE), "open": str(o), "high": str(h), "low": str(lo), "close": str(c),
             "volume": str(v)} for i, (o, h, lo, c, v) in enumerate(ETH_SERIES)]
    with served("stand-in", {ETH_TOPIC: rows}):
        yield


def eth_window(name, count, hedge):
    begin = T0 + dt.timedelta(minutes=SEGMENTS[name])
    return backtest_config([ETH_TOPIC], start=begin, end=begin + dt.timedelta(minutes=count - 1), data_count=1,
                           hedge_mode=hedge)


@pytest.mark.parametrize("name, hedge, case", TABLE, ids=[f"{n}-{'hedge' if h else 'one-way'}" for n, h, _ in TABLE])
def test_fills_under_volumes_near_the_order_sizes(eth_candles, name, hedge, case):
    strategy = Plays(case["calls"])
    perf = asyncio.run(run(strategy, eth_window(name, len(case["candles"]), hedge)))
    assert strategy.refusals == []
    same_fills([(t.side, t.quantity, t.entry_price) for t in perf.trades["ETHUSDT"]], case["fills"])
    summary = perf.summary()
    assert summary["realised_pnl"] == pytest.approx(case["pnl"], abs=1e-9)
    assert summary["open_position"] == {}
    for i, position in case["positions"].items():
        assert strategy.positions[i] == pytest.approx(position), i
    updates = [c[2] for c in strategy.named("on_order_update")]
    check_updates(updates)
    number = {}
    for u in updates:
        if u.status == OrderStatus.Created:
            number.setdefault(u.client_order_id, len(number))
    begin = T0 + dt.timedelta(minutes=SEGMENTS[name])
    for i, expected in case.get("updates", {}).items():
        moment = begin + dt.timedelta(minutes=i + 1)
        said = [(number[u.client_order_id], u.status) for u in updates
                if u.updated_time == moment and u.status != OrderStatus.Created]
        assert said == expected, i


def test_a_cancel_is_told_once_and_a_fill_as_filled(eth_candles):
    """A resting limit the strategy cancels gets one Cancelled update; a market order filled at
    once gets its Created update, then one Filled."""
    placed = {}

    async def place(trader, symbol):
        placed["limit"] = (await trader.open(BYBIT, symbol, BUY, 1, limit=50)).client_order_id
        placed["market"] = (await trader.open(BYBIT, symbol, BUY, 0.2)).client_order_id

    async def cancel(trader, symbol):
        await trader.cancel(BYBIT, symbol, placed["limit"])

    strategy = Plays({0: [("call", place)], 1: [("call", cancel)]})
    asyncio.run(run(strategy, eth_window("open-first", 2, False)))
    assert strategy.refusals == []
    seen = check_updates([c[2] for c in strategy.named("on_order_update")])
    assert [(u.status, u.filled_size) for u in seen[placed["limit"]]] == [
        (OrderStatus.Created, 0.0), (OrderStatus.Cancelled, 0.0)]
    assert [(u.status, u.filled_size) for u in seen[placed["market"]]] == [
        (OrderStatus.Created, 0.0), (OrderStatus.Filled, 0.2)]


def test_refused_orders_raise_invalid_order_error(slower_pairs):
    """A quantity at zero, below zero or below the quantity step (0.001), and an order of any
    kind on a symbol without a candle yet (BTC/USD's first hour closes at 02:00), are refused as
    invalid orders, as the venues' are."""
    usdt = Symbol("BTC", "USDT")
    calls = [lambda t: t.open(BYBIT, usdt, BUY, 0.0), lambda t: t.open(BYBIT, usdt, BUY, -1.0, limit=99),
             lambda t: t.open(BYBIT, usdt, SELL, 0.0004, take_profit=90, stop_loss=110),
             lambda t: t.order(OrderParams(BUY, 0.0, usdt, BYBIT, stop=StopParams(120, Direction.Up))),
             lambda t: t.open(BYBIT, USD, BUY, 1.0), lambda t: t.open(BYBIT, USD, BUY, 1.0, limit=99),
             lambda t: t.open(BYBIT, USD, BUY, 1.0, limit=99, take_profit=110),
             lambda t: t.order(OrderParams(BUY, 1.0, USD, BYBIT, stop=StopParams(120, Direction.Up)))]

    class Refused(Others):
        def __init__(self):
            self.raised = None

        async def on_candle_closed(self, trader, topic, symbol, data):
            if self.raised is None:
                self.raised = []
                for call in calls:
                    try:
                        await call(trader)
                        self.raised.append(None)
                    except Exception as e:  # noqa: BLE001 - the class is what is checked
                        self.raised.append(type(e))

    strategy = Refused()
    config = backtest_config(TOPICS["1m+1h"], start=utc(2024, 1, 1, 1), end=utc(2024, 1, 1, 1, 5), data_count=1)
    perf = asyncio.run(run(strategy, config))
    assert strategy.raised == [errors.InvalidOrderError] * len(calls)
    assert all(fills == [] for fills in perf.trades.values())
