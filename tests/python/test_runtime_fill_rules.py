"""What a back-test fills where candles' volumes are near the order sizes and pairs trade at
different intervals: an order trades only on prices from after it was placed, a cancel withdraws
an order only from the candles that begin from its moment on, a close closes the position, the
open part of a bracket's position stays covered by its stop-loss, what a candle fills at its open
comes before its other fills, the orders a candle reaches fill in the order of its one price
path whatever their placement order, the available balance adds up, and each order's updates say
what happened to it (placed, partly filled, filled, triggered, cancelled), each carrying the
moment it was placed. Every expected fill and realised PnL below is worked out by hand from the
hand-made candles."""
import asyncio
import datetime as dt

import pytest

import maranthex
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
# one hour, five minutes or one minute (the control, listed before or after BTC/USDT). Quiet
# minutes are (open, high, low, close) 100, 100.5, 99.5, 100; a few are not. The orders on BTC/USD
# are placed in the handler of BTC/USDT's 01:58 minute, at 01:59: BTC/USD's candle then in
# progress (01:00-02:00, 01:55-02:00) already traded 90..110 at 01:56, before them, so it neither
# fills nor triggers them; the first candle that began once they existed does. A market order
# waits for it too (at its open), unless its pair's last candle closed at the moment it was placed
# (the control: its 01:58 minute has reached the trader by then, whichever pair is listed first),
# which fills it at once at that candle's close. Where the price was when a stop was placed
# decides nothing: a sell stop falling to 100.4 fires where a later price falls to it, though
# BTC/USD's last close before it (100, or 100.2) lies below it.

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
TOPICS = {"1m+1h": [CLOCK, SLOW["1h"]], "1m+5m": [CLOCK, SLOW["5m"]], "1m+1m": [SLOW["1m"], CLOCK],
          "1m+1m-clock-first": [CLOCK, SLOW["1m"]]}
USD = Symbol("BTC", "USD")
PLACED = DAY + (60 + 59) * MINUTE

ORDERS = {
    "limit": lambda trader: trader.open(BYBIT, USD, BUY, 1, limit=95),
    "stop": lambda trader: trader.order(OrderParams(BUY, 1, USD, BYBIT, stop=StopParams(105, Direction.Up))),
    "bracket": lambda trader: trader.open(BYBIT, USD, BUY, 1, take_profit=108, stop_loss=95),
    "market": lambda trader: trader.open(BYBIT, USD, BUY, 1),
    "stop-down": lambda trader: trader.order(OrderParams(SELL, 1, USD, BYBIT, stop=StopParams(100.4, Direction.Down))),
}


def hm(h, m):
    return DAY + (60 * h + m) * MINUTE


# (pairs, order) -> fills (time, side, quantity, price) and realised PnL. Each fill is stamped
# with the close of the candle that made it: the hour 02:00 (03:00), the five minutes 02:00
# (02:05) and 02:10 (02:15), the minute 01:59 (02:00) and 02:10 (02:11); a market order filled at
# once with 01:59.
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
    # the hour opens at 100.6, rises first (its high is nearer), then falls through 100.4
    ("1m+1h", "stop-down"): ([(hm(3, 0), SELL, 1, 100.4)], 0.0),
    # the five minutes open at 100.6, rise to 101, then fall to 99.5
    ("1m+5m", "stop-down"): ([(hm(2, 5), SELL, 1, 100.4)], 0.0),
    # the minute of 01:59 opens at 100, at or below the trigger already
    ("1m+1m", "stop-down"): ([(hm(2, 0), SELL, 1, 100)], 0.0),
}
SLOWER.update({("1m+1m-clock-first", order): SLOWER[("1m+1m", order)] for order in ORDERS})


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


# ---- A cancel and the candle in progress ------------------------------------------------------------
# The orders above, placed at 01:59 as there (the bracket here is a limit buy at 95 with its
# take-profit at 108 and its stop-loss at 94.5), cancelled in BTC/USDT's handler at the start of
# the candle of BTC/USD that fills them, at a moment inside it (a longer interval only) or at its
# close. A cancel at moment t withdraws an order from the candles that begin at or after t: the
# candle in progress at t began before it and still fills the order (the cancel then ends in the
# fill, with no Cancelled); at its close the candle has reached the trader before any handler of
# that moment, whichever pair is listed first, so the order is filled and gone. A market order is
# not withdrawn by a cancel: the cancel is refused and the order fills.

CANCELLABLE = dict(ORDERS, bracket=lambda trader: trader.open(BYBIT, USD, BUY, 1, limit=95, take_profit=108,
                                                            stop_loss=94.5))
# (pairs, order) -> the fills without a cancel, and when its cancel comes: "before" (the start of
# the candle that fills it), "during" (inside it), "after" (its close).
FILLS = {
    ("1m+1h", "limit"): ([(hm(3, 0), BUY, 1, 95)], 0.0),
    ("1m+1h", "stop"): ([(hm(3, 0), BUY, 1, 105)], 0.0),
    # the hour rises first from 100.6 (its high is nearer), then falls: the entry at 95, then its
    # stop-loss at 94.5 (the low is 94)
    ("1m+1h", "bracket"): ([(hm(3, 0), BUY, 1, 95), (hm(3, 0), SELL, 1, 94.5)], -0.5),
    ("1m+1h", "market"): ([(hm(3, 0), BUY, 1, 100.6)], 0.0),
    ("1m+5m", "limit"): ([(hm(2, 15), BUY, 1, 95)], 0.0),
    ("1m+5m", "stop"): ([(hm(2, 15), BUY, 1, 105)], 0.0),
    # the five minutes of 02:10 open at 100 between 94 and 106: the low first
    ("1m+5m", "bracket"): ([(hm(2, 15), BUY, 1, 95), (hm(2, 15), SELL, 1, 94.5)], -0.5),
    ("1m+5m", "market"): ([(hm(2, 5), BUY, 1, 100.6)], 0.0),
    ("1m+1m", "limit"): ([(hm(2, 11), BUY, 1, 95)], 0.0),
    ("1m+1m", "stop"): ([(hm(2, 11), BUY, 1, 105)], 0.0),
    ("1m+1m", "bracket"): ([(hm(2, 11), BUY, 1, 95), (hm(2, 11), SELL, 1, 94.5)], -0.5),
    ("1m+1m", "market"): ([(hm(1, 59), BUY, 1, 100.2)], 0.0),
}
FILLS.update({("1m+1m-clock-first", order): FILLS[("1m+1m", order)] for order in ("limit", "stop", "bracket", "market")})
CANCELS = {
    "1m+1h": {"before": hm(2, 0), "during": hm(2, 30), "after": hm(3, 0)},
    "1m+5m": {"before": hm(2, 10), "during": hm(2, 12), "after": hm(2, 15)},
    "1m+1m": {"before": hm(2, 10), "after": hm(2, 11)},
}
CANCELS["1m+1m-clock-first"] = CANCELS["1m+1m"]
# The market order's candle: the first that began after it, or (one minute) the one just seen.
MARKET_CANCELS = {"1m+1h": CANCELS["1m+1h"], "1m+5m": {"before": hm(2, 0), "during": hm(2, 2), "after": hm(2, 5)},
                  "1m+1m": {"after": hm(2, 0)}, "1m+1m-clock-first": {"after": hm(2, 0)}}
CANCEL_CASES = [(pairs, order, when) for (pairs, order) in FILLS
                for when in (MARKET_CANCELS if order == "market" else CANCELS)[pairs]]


class CancelsOnce(PlacesOnce):
    """Places its order as `PlacesOnce` does, and cancels it in the handler of BTC/USDT's minute
    that closes at `at`, noting the class of the cancel's refusal (None: it went through)."""

    def __init__(self, place, at):
        super().__init__(place)
        self.at, self.placed, self.refused = at, None, "not cancelled"

    async def on_candle_closed(self, trader, topic, symbol, data):
        if not topic.startswith(CLOCK):
            return
        moment = int(data[topic][-1]["start"]) + MINUTE
        if moment == PLACED:
            self.placed = (await self.place(trader)).client_order_id
        if moment == self.at:
            try:
                await trader.cancel(BYBIT, USD, self.placed)
                self.refused = None
            except Exception as e:  # noqa: BLE001 - the class is what is checked
                self.refused = type(e)


@pytest.mark.parametrize("pairs, order, when", CANCEL_CASES, ids=["-".join(c) for c in CANCEL_CASES])
def test_a_cancel_withdraws_an_order_only_from_candles_that_begin_after_it(slower_pairs, pairs, order, when):
    at = (MARKET_CANCELS if order == "market" else CANCELS)[pairs][when]
    strategy = CancelsOnce(CANCELLABLE[order], at)
    config = backtest_config(TOPICS[pairs], start=utc(2024, 1, 1, 0, 30), end=utc(2024, 1, 1, 2, 59), data_count=1)
    perf = asyncio.run(run(strategy, config))
    fills, pnl = FILLS[(pairs, order)]
    withdrawn = when == "before" and order != "market"
    if withdrawn:
        fills, pnl = [], 0.0
    same_fills([(t.entry_time, t.side, t.quantity, t.entry_price) for t in perf.trades["BTCUSD"]], fills)
    assert perf.summary()["realised_pnl"] == pytest.approx(pnl, abs=1e-9)
    # The cancel goes through unless the order is a market one or has filled and left the book.
    expected = (None if order != "market" and when != "after" else
                errors.OrderNotFoundError if when == "after" else errors.OrderCompletedError)
    assert strategy.refused == expected
    placed = check_updates(strategy.updates)
    said = [u.status for u in placed[strategy.placed]]
    assert (OrderStatus.Cancelled in said) == withdrawn, said
    if withdrawn:  # at the cancel's moment
        (cancelled,) = [u for u in placed[strategy.placed] if u.status == OrderStatus.Cancelled]
        assert cancelled.updated_time == dt.datetime.fromtimestamp(at / 1000, dt.timezone.utc)


# ---- A cancel no candle can fill ----------------------------------------------------------------------
# An order placed while its pair's candle is in progress waits for the next candle (it trades only
# on prices from after it exists): a cancel made before that one begins leaves nothing to fill it,
# and withdraws it at once, its Cancelled update at the cancel's moment and its reservation
# released then. XRP/USDT has the same hours as BTC/USD but not that of 02:00: a cancel made
# inside that hour, of an order placed before it began, waits for its close (03:00), which never
# comes; the order goes at the first moment past it, the clock's next minute, 03:01 (there is no
# next hour of XRP/USDT in the window). A limit buy of 1 at 95, placed and cancelled in the
# handler of BTC/USDT's minute closing at the moments given.

GAPPY = "candles-1h-XRP/USDT-bybit"
SERIES[GAPPY] = [c for c in aggregate(MINUTES, HOUR) if int(c["start"]) != hm(2, 0)]
XRP = Symbol("XRP", "USDT")
# (pair, placed, cancelled, the moment of its Cancelled update)
NO_CANDLE_LEFT = [
    (USD, SLOW["1h"], hm(2, 10), hm(2, 30), hm(2, 30)),  # inside the hour of 02:00
    (USD, SLOW["5m"], hm(2, 11), hm(2, 13), hm(2, 13)),  # inside the five minutes of 02:10
    (XRP, GAPPY, hm(2, 10), hm(2, 15), hm(2, 15)),  # inside the missing hour
    (XRP, GAPPY, hm(1, 30), hm(2, 30), hm(3, 1)),  # before it, cancelled inside it
]


class PlacesAndCancels(Others):
    """Places a limit buy on `pair` and cancels it in the handlers of BTC/USDT's minutes closing
    at `placed` and `cancelled`, noting the available balance each of those handlers sees last
    and the order's updates."""

    def __init__(self, pair, placed, cancelled):
        self.pair, self.placed, self.cancelled = pair, placed, cancelled
        self.id, self.updates, self.balances = None, [], {}

    async def on_candle_closed(self, trader, topic, symbol, data):
        if not topic.startswith(CLOCK):
            return
        moment = int(data[topic][-1]["start"]) + MINUTE
        if moment == self.placed:
            self.id = (await trader.open(BYBIT, self.pair, BUY, 1, limit=95)).client_order_id
        if moment == self.cancelled:
            await trader.cancel(BYBIT, self.pair, self.id)
        self.balances[moment] = await trader.get_current_available_balance(BYBIT, self.pair)

    async def on_order_update(self, trader, update):
        self.updates.append(update)


@pytest.mark.parametrize("pair, topic, placed, cancelled, told", NO_CANDLE_LEFT,
                         ids=["hour", "five-minutes", "missing-hour", "before-a-missing-hour"])
def test_a_cancel_no_candle_can_fill_is_told_at_once(slower_pairs, pair, topic, placed, cancelled, told):
    strategy = PlacesAndCancels(pair, placed, cancelled)
    config = backtest_config([CLOCK, topic], start=utc(2024, 1, 1, 0, 30), end=utc(2024, 1, 1, 3, 30), data_count=1)
    perf = asyncio.run(run(strategy, config))
    assert all(fills == [] for fills in perf.trades.values())
    seen = check_updates(strategy.updates)[strategy.id]
    assert [u.status for u in seen] == [OrderStatus.Created, OrderStatus.Cancelled]
    assert seen[1].updated_time == dt.datetime.fromtimestamp(told / 1000, dt.timezone.utc)
    # The reservation (95) is held until then, and released then.
    assert strategy.balances[cancelled] == (10_000.0 if told == cancelled else 9_905.0)
    assert strategy.balances[told] == 10_000.0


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


def limits(side, quantity, price, reduce=False):
    return ("call", lambda trader, symbol: trader.order(OrderParams(side, quantity, symbol, BYBIT, limit=price,
                                                                    reduce=reduce)))


def reduces(side, quantity):
    """A reduce-only market order (in either mode it closes, where `close` in one-way mode also
    withdraws the symbol's other orders)."""
    return ("call", lambda trader, symbol: trader.order(OrderParams(side, quantity, symbol, BYBIT, reduce=True)))


class Entry:
    """An order `open` places in one call and a later call cancels."""

    def __init__(self, side, quantity, **kw):
        self.side, self.quantity, self.kw, self.id = side, quantity, kw, None

    async def _open(self, trader, symbol):
        self.id = (await trader.open(BYBIT, symbol, self.side, self.quantity, **self.kw)).client_order_id

    def opens(self):
        return ("call", self._open)

    def cancels(self):
        return ("call", lambda trader, symbol: trader.cancel(BYBIT, symbol, self.id))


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
    # One path through a candle whatever the placement order. A long of 1 at 100 (a market buy
    # with its exits at 110 and 98) and a plain limit sell at 104 placed before it or after it:
    # candle 1 (100, 105, 97) falls first against the long, through its stop-loss (98), then
    # rises to the limit, which opens a short at 104 (orders: 0 the limit, 1-3 the long with its
    # take-profit and stop-loss).
    "a-limit-placed-before-a-bracket": dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 105, 97, 100, 10), (100, 100.5, 99.5, 100, 10)],
        calls={0: [limits(SELL, 1, 104), opens(BUY, 1, take_profit=110, stop_loss=98)]},
        fills=[(BUY, 1, 100), (SELL, 1, 98), (SELL, 1, 104)], pnl=-2.0,
        positions={0: (1, 0), 1: (0, 1)}, open={"ETHUSDT": {"long": 0.0, "short": 1.0}},
        updates={1: [(3, TRIGGERED), (2, CANCELLED), (3, FILLED), (0, FILLED)]}),
    "a-limit-placed-after-a-bracket": dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 105, 97, 100, 10), (100, 100.5, 99.5, 100, 10)],
        calls={0: [opens(BUY, 1, take_profit=110, stop_loss=98), limits(SELL, 1, 104)]},
        fills=[(BUY, 1, 100), (SELL, 1, 98), (SELL, 1, 104)], pnl=-2.0,
        positions={0: (1, 0), 1: (0, 1)}, open={"ETHUSDT": {"long": 0.0, "short": 1.0}}),
    # The strategy's own reduce-only take-profit (104) and stop (98, falling) on a long of 1 at
    # 100, placed in either order: the stop first, and the take-profit goes with the position.
    "own-take-profit-placed-before-its-stop": dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 105, 97, 100, 10)],
        calls={0: [opens(BUY, 1), limits(SELL, 1, 104, reduce=True), stops(SELL, 1, 98, Direction.Down, True)]},
        fills=[(BUY, 1, 100), (SELL, 1, 98)], pnl=-2.0, positions={0: (1, 0), 1: (0, 0)}),
    "own-stop-placed-before-its-take-profit": dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 105, 97, 100, 10)],
        calls={0: [opens(BUY, 1), stops(SELL, 1, 98, Direction.Down, True), limits(SELL, 1, 104, reduce=True)]},
        fills=[(BUY, 1, 100), (SELL, 1, 98)], pnl=-2.0, positions={0: (1, 0), 1: (0, 0)}),
    # A stop-loss made live by its entry's fill at a candle's open past it fires there at once,
    # before the orders placed after it take the open's volume. A limit buy of 1 at 100 with its
    # stop-loss at 99.9, then a plain limit buy of 1 at 100: candle 1 opens at 99.8 with a volume
    # of 2; the entry buys 1 there and its stop-loss sells it at once, and the plain limit, left
    # without volume, buys at candle 2's open (orders: 0 the entry, 1 its stop-loss, 2 the limit).
    "stop-loss-live-at-the-open-fires-there-at-once": dict(
        candles=[(100, 100.5, 99.5, 100, 10), (99.8, 100.2, 99.5, 100, 2), (99.7, 100, 99.6, 99.9, 10)],
        calls={0: [opens(BUY, 1, limit=100, stop_loss=99.9), limits(BUY, 1, 100)]},
        fills=[(BUY, 1, 99.8), (SELL, 1, 99.8), (BUY, 1, 99.7)], pnl=0.0, positions={1: (0, 0), 2: (1, 0)},
        open={"ETHUSDT": {"long": 1.0, "short": 0.0}},
        updates={1: [(0, FILLED), (1, TRIGGERED), (1, FILLED)], 2: [(2, FILLED)]}),
}
# The calls of the hedge cases where a leg is closed after a bracket's entry filled.
LEG_CLOSED = [opens(BUY, 3), stops(SELL, 3, 99, Direction.Down, True), closes(BUY, 1),
              opens(BUY, 1, limit=99.5, take_profit=110, stop_loss=96.5), limits(BUY, 1, 98)]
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
    # The available balance is the capital plus the realised profit less what the position
    # holds, whatever its sign: 60 - 100 while the long of 1 at 100 is open, back to 60 once a
    # close cut by the volume has sold it all at 100 (0.2 at candle 3's close, the rest at the
    # opens after it).
    ("balance-below-zero-adds-up", False, dict(
        candles=[(100, 100.5, 99.5, 100, 0.3)] * 7,
        calls={0: [opens(BUY, 1)], 3: [closes(BUY, 1.0)]}, capital=60.0,
        fills=[(BUY, 0.3, 100), (BUY, 0.3, 100), (BUY, 0.3, 100), (BUY, 0.1, 100), (SELL, 0.2, 100),
               (SELL, 0.3, 100), (SELL, 0.3, 100), (SELL, 0.2, 100)],
        pnl=0.0, positions={2: (0.9, 0), 3: (0.8, 0), 6: (0, 0)},
        balances={0: -40.0, 3: -20.0, 4: 10.0, 5: 40.0, 6: 60.0})),
    # Exits cover what their entry opened. A short of 0.5 at 100; a limit buy of 0.4 at 99.5 with
    # exits (it only reduces the short) and a plain limit buy of 0.3 at 99.5 fill on candle 1
    # (0.1 closes the short, 0.2 opens a long): the exits go with their entry, and nothing sells
    # the long when candle 2 falls through 98 (orders: 0 the short, 1-3 the entry with its exits,
    # 4 the plain limit).
    ("exits-of-an-entry-that-only-reduced", False, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 100.2, 99.4, 99.8, 10), (99.8, 100, 97.5, 98, 10)],
        calls={0: [opens(SELL, 0.5), opens(BUY, 0.4, limit=99.5, take_profit=110, stop_loss=98),
                   limits(BUY, 0.3, 99.5)]},
        fills=[(SELL, 0.5, 100), (BUY, 0.4, 99.5), (BUY, 0.3, 99.5)],
        # 0.5 x (100 - 99.5)
        pnl=0.25, positions={0: (0, 0.5), 1: (0.2, 0), 2: (0.2, 0)}, open={"ETHUSDT": {"long": 0.2, "short": 0.0}},
        updates={1: [(1, FILLED), (4, FILLED), (2, CANCELLED), (3, CANCELLED)]})),
    # A one-way flip: on a short of 1, a market buy of 2 with a stop-loss at 99 closes the short
    # and opens a long of 1; its stop-loss covers that 1, not the 0.5 a plain limit buys later.
    ("exits-after-a-one-way-flip", False, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 100.5, 99.5, 100, 10), (100, 100.2, 99.4, 99.8, 10),
                 (99.8, 100, 98.5, 98.8, 10)],
        calls={0: [opens(SELL, 1)], 1: [opens(BUY, 2, stop_loss=99), limits(BUY, 0.5, 99.5)]},
        fills=[(SELL, 1, 100), (BUY, 2, 100), (BUY, 0.5, 99.5), (SELL, 1, 99)],
        # the stop-loss closes the unit bought at 100 first in, first out
        pnl=-1.0, positions={1: (1, 0), 2: (1.5, 0), 3: (0.5, 0)}, open={"ETHUSDT": {"long": 0.5, "short": 0.0}})),
    # A bracket's exits go with the position its entry opened, also when that position is closed
    # and another opened in the entry's own candle. A limit buy of 1 at 99.5 with its take-profit
    # at 110 and stop-loss at 96.5, a plain sell stop falling to 99 and a plain limit buy of 1 at
    # 98: candle 1 (open 100, nearer its high) falls through all three, the stop closing the
    # entry's long before the limit opens a new one; candle 2 falls through 96.5, and no stop-loss
    # sells the new long (orders: 0 the entry, 1 its take-profit, 2 its stop-loss, 3 the stop, 4
    # the limit).
    ("exits-go-with-a-position-closed-in-its-entrys-candle", False, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 100.2, 97.5, 97.8, 10), (97.8, 98, 96, 96.2, 10)],
        calls={0: [opens(BUY, 1, limit=99.5, take_profit=110, stop_loss=96.5), stops(SELL, 1, 99, Direction.Down),
                   limits(BUY, 1, 98)]},
        fills=[(BUY, 1, 99.5), (SELL, 1, 99), (BUY, 1, 98)], pnl=-0.5, positions={1: (1, 0), 2: (1, 0)},
        open={"ETHUSDT": {"long": 1.0, "short": 0.0}},
        updates={1: [(0, FILLED), (3, TRIGGERED), (3, FILLED), (1, CANCELLED), (2, CANCELLED), (4, FILLED)],
                 2: []})),
    # The same a candle later: the entry fills in candle 1, the stop and the limit in candle 2.
    ("exits-go-with-a-position-closed-a-candle-after-its-entry", False, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 100.2, 99.2, 99.4, 10), (99.4, 99.5, 97.5, 97.8, 10),
                 (97.8, 98, 96, 96.2, 10)],
        calls={0: [opens(BUY, 1, limit=99.5, take_profit=110, stop_loss=96.5), stops(SELL, 1, 99, Direction.Down),
                   limits(BUY, 1, 98)]},
        fills=[(BUY, 1, 99.5), (SELL, 1, 99), (BUY, 1, 98)], pnl=-0.5, positions={1: (1, 0), 2: (1, 0), 3: (1, 0)},
        open={"ETHUSDT": {"long": 1.0, "short": 0.0}},
        updates={1: [(0, FILLED)], 2: [(3, TRIGGERED), (3, FILLED), (1, CANCELLED), (2, CANCELLED), (4, FILLED)],
                 3: []})),
    # The same in hedge mode, where only a reduce-only sell closes the long leg: a long of 3 bought
    # at once, a reduce-only sell stop of 3 falling to 99, a close of 1 (a long of 2 left), a limit
    # buy of 1 at 99.5 with its take-profit at 110 and stop-loss at 96.5, and a plain limit buy of 1
    # at 98. Candle 1 falls through all three: the entry buys (a long of 3), the stop sells the 3,
    # the limit buys a new long; candle 2 falls through 96.5, and no stop-loss sells the new long
    # (orders: 0 the long, 1 the stop, 2 the close, 3 the entry, 4 its take-profit, 5 its stop-loss,
    # 6 the limit).
    ("exits-go-with-a-leg-closed-in-its-entrys-candle", True, dict(
        candles=[(100, 100.5, 99.5, 100, 100), (100, 100.2, 97.5, 97.8, 10), (97.8, 98, 96, 96.2, 10)],
        calls={0: LEG_CLOSED},
        # the 3 sold at 99 were bought at 100 (2) and 99.5 (1)
        fills=[(BUY, 3, 100), (SELL, 1, 100), (BUY, 1, 99.5), (SELL, 3, 99), (BUY, 1, 98)], pnl=-2.5,
        positions={0: (2, 0), 1: (1, 0), 2: (1, 0)}, open={"ETHUSDT": {"long": 1.0, "short": 0.0}},
        updates={1: [(3, FILLED), (1, TRIGGERED), (1, FILLED), (4, CANCELLED), (5, CANCELLED), (6, FILLED)],
                 2: []})),
    # The same a candle later: the entry fills in candle 1, the stop and the limit in candle 2.
    ("exits-go-with-a-leg-closed-a-candle-after-its-entry", True, dict(
        candles=[(100, 100.5, 99.5, 100, 100), (100, 100.2, 99.4, 99.6, 10), (100, 100.2, 97.5, 97.8, 10),
                 (97.8, 98, 96, 96.2, 10)],
        calls={0: LEG_CLOSED},
        fills=[(BUY, 3, 100), (SELL, 1, 100), (BUY, 1, 99.5), (SELL, 3, 99), (BUY, 1, 98)], pnl=-2.5,
        positions={0: (2, 0), 1: (3, 0), 2: (1, 0), 3: (1, 0)}, open={"ETHUSDT": {"long": 1.0, "short": 0.0}},
        updates={1: [(3, FILLED)], 2: [(1, TRIGGERED), (1, FILLED), (4, CANCELLED), (5, CANCELLED), (6, FILLED)],
                 3: []})),
    # A reduce-only order that would fill with nothing to reduce is withdrawn. Flat, a reduce-only
    # sell stop falling to 98 and a reduce-only limit sell at 100.4: candle 1 (open 100, nearer its
    # high) reaches the limit, then fires the stop; both go, and neither sells the long of 1 bought
    # at candle 2's close (100), though candle 3 opens at 100.3 and rises through 100.4 (orders: 0
    # the stop, 1 the limit, 2 the long).
    ("reduce-only-orders-with-nothing-to-reduce-are-withdrawn", False, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 100.5, 97, 99, 10), (99, 100, 98.8, 100, 10),
                 (100.3, 100.6, 100.2, 100.5, 10)],
        calls={0: [stops(SELL, 1, 98, Direction.Down, True), limits(SELL, 1, 100.4, reduce=True)],
               2: [opens(BUY, 1)]},
        fills=[(BUY, 1, 100)], pnl=0.0, positions={1: (0, 0), 2: (1, 0), 3: (1, 0)},
        open={"ETHUSDT": {"long": 1.0, "short": 0.0}},
        updates={1: [(1, CANCELLED), (0, TRIGGERED), (0, CANCELLED)], 2: [(2, FILLED)], 3: []})),
]
# An entry's exits cover what it opened and still holds, whatever mix of partial fills, closes by
# other orders and cancels came first: what another order closed of it is gone from them, and they
# never go on to a position opened later. A limit buy of 1 at 99.5 with its take-profit at 110
# and stop-loss at 98 fills 0.5 on candle 1's thin volume; each case ends on a candle falling
# through 98, which sells only what the entry still holds, beside a control where the new long
# comes a candle later.
PARTLY = dict(side=BUY, quantity=1, limit=99.5, take_profit=110, stop_loss=98)
THIN = [(100, 100.5, 99.5, 100, 10), (100, 100.2, 99.4, 99.8, 0.5)]
TABLE += [
    # One-way: a market sell of 1 placed at candle 1's close sells at candle 2's open (100): the
    # 0.5 long closes, a short of 0.5 opens; candle 2 (nearer its high) then falls through the
    # entry's 99.5, whose rest closes the short, and through 99, where a plain limit buy opens a
    # long of 0.3. The entry holds nothing any more: its exits go, and candle 3 sells nothing
    # (orders: 0 the entry, 1 its take-profit, 2 its stop-loss, 3 the market sell, 4 the limit).
    ("exits-of-a-partly-filled-entry-after-a-flip", False, dict(
        candles=THIN + [(100, 100.2, 98.9, 99.2, 10), (99.2, 99.4, 97.5, 97.8, 10)],
        calls={0: [opens(**PARTLY)], 1: [opens(SELL, 1), limits(BUY, 0.3, 99)]},
        # 0.5 x (100 - 99.5) twice
        fills=[(BUY, 0.5, 99.5), (SELL, 1, 100), (BUY, 0.5, 99.5), (BUY, 0.3, 99)], pnl=0.5,
        positions={1: (0.5, 0), 2: (0.3, 0), 3: (0.3, 0)}, open={"ETHUSDT": {"long": 0.3, "short": 0.0}},
        updates={2: [(3, FILLED), (0, FILLED), (4, FILLED), (1, CANCELLED), (2, CANCELLED)], 3: []})),
    # The control: the limit buy placed a candle later opens the long on candle 3, after the exits
    # went with the flat position at candle 2's end.
    ("exits-of-a-partly-filled-entry-after-a-flip-control", False, dict(
        candles=THIN + [(100, 100.2, 98.9, 99.2, 10), (99.2, 99.4, 97.5, 97.8, 10)],
        calls={0: [opens(**PARTLY)], 1: [opens(SELL, 1)], 2: [limits(BUY, 0.3, 99)]},
        fills=[(BUY, 0.5, 99.5), (SELL, 1, 100), (BUY, 0.5, 99.5), (BUY, 0.3, 99)], pnl=0.5,
        positions={1: (0.5, 0), 2: (0, 0), 3: (0.3, 0)}, open={"ETHUSDT": {"long": 0.3, "short": 0.0}})),
]
for hedge in (False, True):
    cancelled, control = Entry(**PARTLY), Entry(**PARTLY)
    TABLE += [
        # A reduce-only sell of 0.5 closes the entry's 0.5 at candle 2's open (100), a market buy
        # opens a new long of 0.5 at its close, then the entry is cancelled: its exits go, and
        # candle 3 sells nothing (orders: 0 the entry, 1-2 its exits, 3 the sell, 4 the buy).
        ("exits-of-a-cancelled-entry-whose-part-was-closed", hedge, dict(
            candles=THIN + [(100, 100.2, 99.6, 100, 10), (100, 100.2, 97.5, 97.8, 10)],
            calls={0: [cancelled.opens()], 1: [reduces(SELL, 0.5)], 2: [opens(BUY, 0.5), cancelled.cancels()]},
            fills=[(BUY, 0.5, 99.5), (SELL, 0.5, 100), (BUY, 0.5, 100)], pnl=0.25,
            positions={1: (0.5, 0), 2: (0.5, 0), 3: (0.5, 0)}, open={"ETHUSDT": {"long": 0.5, "short": 0.0}},
            updates={2: [(3, FILLED), (4, FILLED), (0, CANCELLED), (1, CANCELLED), (2, CANCELLED)], 3: []})),
        # The control: the entry cancelled while flat, the new long bought a candle later.
        ("exits-of-a-cancelled-entry-whose-part-was-closed-control", hedge, dict(
            candles=THIN + [(100, 100.2, 99.6, 100, 10), (100, 100.2, 99.6, 100, 10), (100, 100.2, 97.5, 97.8, 10)],
            calls={0: [control.opens()], 1: [reduces(SELL, 0.5)], 2: [control.cancels()], 3: [opens(BUY, 0.5)]},
            fills=[(BUY, 0.5, 99.5), (SELL, 0.5, 100), (BUY, 0.5, 100)], pnl=0.25,
            positions={1: (0.5, 0), 2: (0, 0), 3: (0.5, 0), 4: (0.5, 0)},
            open={"ETHUSDT": {"long": 0.5, "short": 0.0}})),
        # The entry's 0.5 closed and a new long of 0.5 bought as above, then the entry's rest buys
        # 0.5 on candle 3: the stop-loss sells those 0.5 on candle 4, not the new long's.
        ("exits-of-an-entry-filling-after-its-part-was-closed", hedge, dict(
            candles=THIN + [(100, 100.2, 99.6, 100, 10), (100, 100.2, 99.4, 99.8, 10), (99.8, 100, 97.5, 97.8, 10)],
            calls={0: [opens(**PARTLY)], 1: [reduces(SELL, 0.5)], 2: [opens(BUY, 0.5)]},
            # first in, first out: the stop-loss's 0.5 at 98 close the new long's 0.5 at 100
            fills=[(BUY, 0.5, 99.5), (SELL, 0.5, 100), (BUY, 0.5, 100), (BUY, 0.5, 99.5), (SELL, 0.5, 98)],
            pnl=-0.75, positions={2: (0.5, 0), 3: (1, 0), 4: (0.5, 0)},
            open={"ETHUSDT": {"long": 0.5, "short": 0.0}})),
        # What another order closed of a filled entry is gone from its exits too: a market buy of 1
        # with its stop-loss at 98, a reduce-only sell of 0.5, then a market buy of 0.5: the
        # stop-loss sells the 0.5 the entry still holds (orders: 0 the entry, 1 its stop-loss).
        ("exits-of-an-entry-whose-position-was-cut", hedge, dict(
            candles=[(100, 100.5, 99.5, 100, 10)] * 3 + [(100, 100.2, 97.5, 97.8, 10)],
            calls={0: [opens(BUY, 1, stop_loss=98)], 1: [reduces(SELL, 0.5)], 2: [opens(BUY, 0.5)]},
            fills=[(BUY, 1, 100), (SELL, 0.5, 100), (BUY, 0.5, 100), (SELL, 0.5, 98)], pnl=-1.0,
            positions={1: (0.5, 0), 2: (1, 0), 3: (0.5, 0)}, open={"ETHUSDT": {"long": 0.5, "short": 0.0}},
            updates={3: [(1, TRIGGERED), (1, FILLED)]})),
        # Two entries of 1 hold a long of 2; a reduce-only sell of 1 takes the older one's, whose
        # stop-loss goes, and after a new long of 1 only the younger one's stop-loss sells
        # (orders: 0 the first entry, 1 its stop-loss, 2 the second, 3 its stop-loss, 4 the sell).
        ("exits-of-two-entries-whose-position-was-cut", hedge, dict(
            candles=[(100, 100.5, 99.5, 100, 10)] * 4 + [(100, 100.2, 97.5, 97.8, 10)],
            calls={0: [opens(BUY, 1, stop_loss=98)], 1: [opens(BUY, 1, stop_loss=98)], 2: [reduces(SELL, 1)],
                   3: [opens(BUY, 1)]},
            fills=[(BUY, 1, 100), (BUY, 1, 100), (SELL, 1, 100), (BUY, 1, 100), (SELL, 1, 98)], pnl=-2.0,
            positions={1: (2, 0), 2: (1, 0), 3: (2, 0), 4: (1, 0)}, open={"ETHUSDT": {"long": 1.0, "short": 0.0}},
            updates={2: [(4, FILLED), (1, CANCELLED)], 4: [(3, TRIGGERED), (3, FILLED)]})),
        # An entry that came to hold nothing and buys again holds from then: younger than one that
        # held meanwhile. A limit buy of 1 at 99.5 with its stop-loss at 98 buys 0.5 on candle 1's
        # thin volume; a market buy of 0.5 with its stop-loss at 97 buys at candle 2's open; a
        # reduce-only sell of 0.5 takes the first entry's 0.5; candle 3 fills its rest, then a
        # reduce-only sell of 0.5 at candle 4's open takes the second entry's 0.5 (bought before
        # that rest, as first in, first out has it): the first entry's stop-loss sells its rest on
        # candle 5, the second's goes (orders: 0 the first entry, 1 its stop-loss, 2 the second,
        # 3 its stop-loss, 4 and 5 the sells).
        ("exits-of-an-entry-holding-again-after-its-part-was-closed", hedge, dict(
            candles=[(100, 100.5, 99.6, 100, 10), (100, 100.2, 99.4, 99.8, 0.5), (100, 100.5, 99.6, 100, 10),
                     (100, 100.2, 99.4, 99.8, 0.5), (100, 100.5, 99.6, 100, 10), (99, 99.2, 97.5, 97.8, 10)],
            calls={0: [opens(BUY, 1, limit=99.5, stop_loss=98)], 1: [opens(BUY, 0.5, stop_loss=97)],
                   2: [reduces(SELL, 0.5)], 3: [reduces(SELL, 0.5)]},
            # first in, first out: +0.25, 0, then -0.75
            fills=[(BUY, 0.5, 99.5), (BUY, 0.5, 100), (SELL, 0.5, 100), (BUY, 0.5, 99.5), (SELL, 0.5, 100),
                   (SELL, 0.5, 98)], pnl=-0.5,
            positions={1: (0.5, 0), 2: (0.5, 0), 3: (1, 0), 4: (0.5, 0), 5: (0, 0)},
            updates={4: [(5, FILLED), (3, CANCELLED)], 5: [(1, TRIGGERED), (1, FILLED)]})),
        # An entry that comes to hold nothing and buys again in the same candle: its stop-loss
        # covers what it buys, on the rest of that candle's path. A limit buy of 1 at 99.5 with its
        # stop-loss at 99 buys 0.5 on candle 1's thin volume; a reduce-only sell of 0.5 sells it at
        # candle 2's open (99.8), which then rises to 100 and falls to 98.8: the entry buys its rest
        # at 99.5, and its stop-loss sells that at 99 (orders: 0 the entry, 1 its stop-loss, 2 the
        # sell).
        ("exits-of-an-entry-buying-again-in-the-candle-that-closed-its-part", hedge, dict(
            candles=[(100, 100.5, 99.6, 100, 10), (100, 100.2, 99.4, 99.8, 0.5), (99.8, 100, 98.8, 99.2, 10)],
            calls={0: [opens(BUY, 1, limit=99.5, stop_loss=99)], 1: [reduces(SELL, 0.5)]},
            # 0.5 x 0.3, then 0.5 x -0.5
            fills=[(BUY, 0.5, 99.5), (SELL, 0.5, 99.8), (BUY, 0.5, 99.5), (SELL, 0.5, 99)], pnl=-0.1,
            positions={1: (0.5, 0), 2: (0, 0)},
            updates={2: [(2, FILLED), (0, FILLED), (1, TRIGGERED), (1, PART), (1, CANCELLED)]})),
    ]
# In hedge mode each leg is a position of its own, judged on the path cautious for it whatever
# the other leg holds: the long leg's orders on the path to the low first, the short leg's on the
# one to the high first.
TABLE += [
    # A short of 2 beside a long of 1 with its exits at 103 and 98 (all at 100): candle 1 (100,
    # 104, 97) reaches the long's stop-loss before its take-profit, as it would without the short
    # (orders: 0 the short, 1-3 the long with its exits).
    ("hedge-a-short-leg-beside-a-long-bracket", True, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 104, 97, 100, 10), (100, 100.5, 99.5, 100, 10)],
        calls={0: [opens(SELL, 2), opens(BUY, 1, take_profit=103, stop_loss=98)]},
        fills=[(SELL, 2, 100), (BUY, 1, 100), (SELL, 1, 98)], pnl=-2.0,
        positions={0: (1, 2), 1: (0, 2)}, open={"ETHUSDT": {"long": 0.0, "short": 2.0}},
        updates={1: [(3, TRIGGERED), (2, CANCELLED), (3, FILLED)]})),
    # The mirror: a long of 2 beside a short of 1 with its exits at 97 and 102; candle 1 (100,
    # 103, 96) reaches the short's stop-loss first.
    ("hedge-a-long-leg-beside-a-short-bracket", True, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 103, 96, 100, 10), (100, 100.5, 99.5, 100, 10)],
        calls={0: [opens(BUY, 2), opens(SELL, 1, take_profit=97, stop_loss=102)]},
        fills=[(BUY, 2, 100), (SELL, 1, 100), (BUY, 1, 102)], pnl=-2.0,
        positions={0: (2, 1), 1: (2, 0)}, open={"ETHUSDT": {"long": 2.0, "short": 0.0}})),
] + [
    # The legs' fills share the candle's volume in the order of the distance their paths have
    # travelled from the open, whatever the order the orders were placed in: candle 1 (open 100,
    # high 101, low 97, volume 1) takes the long leg's buy at 99.5 (0.5 from the open) before the
    # short leg's sell at 101 (1 from it), which finds no volume left and stays.
    (f"hedge-legs-share-the-volume-{name}", True, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 101, 97, 100, 1), (100, 100.5, 99.5, 100, 10)],
        calls={0: calls}, fills=[(BUY, 1, 99.5)], pnl=0.0, positions={1: (1, 0), 2: (1, 0)},
        open={"ETHUSDT": {"long": 1.0, "short": 0.0}}))
    for name, calls in (("buy-placed-first", [limits(BUY, 1, 99.5), limits(SELL, 1, 101)]),
                        ("sell-placed-first", [limits(SELL, 1, 101), limits(BUY, 1, 99.5)]))
] + [
    # One price that both legs' paths reach at one distance from the open goes to the order placed
    # first: candle 1 opens at its low (100), so both paths rise to 100.6 first, and its volume of
    # 1 goes to the long's take-profit or to a plain limit sell opening a short, whichever was
    # placed first; the other fills on candle 2.
    (f"hedge-one-price-at-one-distance-{name}", True, dict(
        candles=[(100, 100.5, 99.5, 100, 10), (100, 101, 100, 100.5, 1), (100.5, 100.8, 100.4, 100.6, 10)],
        calls={0: calls}, fills=[(BUY, 1, 100), (SELL, 1, 100.6), (SELL, 1, 100.6)], pnl=0.6,
        positions={0: (1, 0), 1: first, 2: (0, 1)}, open={"ETHUSDT": {"long": 0.0, "short": 1.0}}))
    for name, calls, first in (
        ("take-profit-placed-first", [opens(BUY, 1, take_profit=100.6), limits(SELL, 1, 100.6)], (0, 0)),
        ("sell-placed-first", [limits(SELL, 1, 100.6), opens(BUY, 1, take_profit=100.6)], (1, 1)))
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


class PlaysAndCounts(Plays):
    """`Plays`, noting the available balance each candle's handler sees last."""

    def __init__(self, calls):
        super().__init__(calls)
        self.balances = {}

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        self.balances[self.seen - 1] = await trader.get_current_available_balance(BYBIT, symbol)


@pytest.mark.parametrize("name, hedge, case", TABLE, ids=[f"{n}-{'hedge' if h else 'one-way'}" for n, h, _ in TABLE])
def test_fills_under_volumes_near_the_order_sizes(eth_candles, name, hedge, case):
    strategy = PlaysAndCounts(case["calls"])
    config = eth_window(name, len(case["candles"]), hedge)
    if "capital" in case:
        config.initial_capital = case["capital"]
    perf = asyncio.run(run(strategy, config))
    assert strategy.refusals == []
    same_fills([(t.side, t.quantity, t.entry_price) for t in perf.trades["ETHUSDT"]], case["fills"])
    summary = perf.summary()
    assert summary["realised_pnl"] == pytest.approx(case["pnl"], abs=1e-9)
    assert {k: pytest.approx(v) for k, v in summary["open_position"].items()} == case.get("open", {})
    for i, position in case["positions"].items():
        assert strategy.positions[i] == pytest.approx(position), i
    for i, balance in case.get("balances", {}).items():
        assert strategy.balances[i] == pytest.approx(balance), i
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
    kind (a close too) on a symbol without a candle yet (BTC/USD's first hour closes at 02:00) or
    without a candle topic in the back-test (ETH/USDT), are refused as invalid orders, as the
    venues' are; so are a cancel, the price and the position on a symbol without a candle topic,
    and the price before the symbol's first candle, with the system's own texts."""
    usdt, eth = Symbol("BTC", "USDT"), Symbol("ETH", "USDT")
    calls = [lambda t: t.open(BYBIT, USD, BUY, 1.0), lambda t: t.open(BYBIT, USD, BUY, 1.0, limit=99),
             lambda t: t.open(BYBIT, USD, BUY, 1.0, limit=99, take_profit=110),
             lambda t: t.order(OrderParams(BUY, 1.0, USD, BYBIT, stop=StopParams(120, Direction.Up))),
             lambda t: t.open(BYBIT, eth, BUY, 1.0), lambda t: t.open(BYBIT, eth, BUY, 1.0, limit=99),
             lambda t: t.open(BYBIT, eth, BUY, 1.0, limit=99, take_profit=110),
             lambda t: t.order(OrderParams(BUY, 1.0, eth, BYBIT, stop=StopParams(120, Direction.Up))),
             lambda t: t.close(BYBIT, eth, BUY, 1.0)]
    # A quantity refused names the quantity given, the step and what the step made of it.
    step = "is not positive at the symbol's quantity precision: BTC/USDT trades in steps of 0.001"
    least = "; give a quantity of at least 0.001"
    unlisted = {
        lambda t: t.open(BYBIT, usdt, BUY, 0.0): f"Failed strategy order: Order quantity 0 {step}{least}",
        lambda t: t.open(BYBIT, usdt, BUY, -1.0, limit=99): f"Failed strategy order: Order quantity -1 {step}{least}",
        lambda t: t.open(BYBIT, usdt, SELL, 0.0004, take_profit=90, stop_loss=110):
            f"Failed strategy order: Order quantity 0.0004 {step}, which cut it to 0{least}",
        lambda t: t.order(OrderParams(BUY, 0.0, usdt, BYBIT, stop=StopParams(120, Direction.Up))):
            f"Failed strategy order: Order quantity 0 {step}{least}",
        lambda t: t.cancel(BYBIT, eth, "no-such-order"):
            "Failed cancel order: [Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol",
        lambda t: t.get_current_price(BYBIT, eth):
            "Failed getting current price: No candle topic of ETH/USDT is configured: the symbol has no price in this "
            "run",
        lambda t: t.get_current_price(BYBIT, USD):
            "Failed getting current price: No candle of BTC/USD has closed yet: the symbol has no price before its "
            "first candle",
        lambda t: t.position(BYBIT, eth):
            "Failed getting position: [Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol.",
    }
    calls += list(unlisted)

    class Refused(Others):
        def __init__(self):
            self.raised, self.texts = None, {}

        async def on_candle_closed(self, trader, topic, symbol, data):
            if self.raised is None:
                self.raised = []
                for call in calls:
                    try:
                        await call(trader)
                        self.raised.append(None)
                    except Exception as e:  # noqa: BLE001 - the class is what is checked
                        self.raised.append(type(e))
                        self.texts[call] = str(e)

    strategy = Refused()
    config = backtest_config(TOPICS["1m+1h"], start=utc(2024, 1, 1, 1), end=utc(2024, 1, 1, 1, 5), data_count=1)
    perf = asyncio.run(run(strategy, config))
    assert strategy.raised == [errors.InvalidOrderError] * len(calls)
    assert [strategy.texts[call] for call in unlisted] == list(unlisted.values())
    assert all(fills == [] for fills in perf.trades.values())


def test_the_orders_still_open_at_the_end_are_named_in_one_line(slower_pairs, capture):
    """A limit and a stop that nothing reaches by the end of the back-test are named, with their
    pair, kind, side, quantity left and price, in one INFO line on maranthex.runtime."""
    placed = []

    async def place(trader):
        placed.append((await trader.open(BYBIT, USD, BUY, 1, limit=90)).client_order_id)
        stop = OrderParams(SELL, 0.5, USD, BYBIT, stop=StopParams(80, Direction.Down))
        placed.append((await trader.order(stop)).client_order_id)

    config = backtest_config(TOPICS["1m+1m"], start=utc(2024, 1, 1, 0, 30), end=utc(2024, 1, 1, 2, 59), data_count=1)
    asyncio.run(run(PlacesOnce(place), config))
    maranthex._flush_logs()
    (line,) = [m for m in capture.messages("maranthex.runtime", 20) if "still open at the end" in m]
    assert line == (f"2 orders are still open at the end of the back-test: {placed[0]} (BTC/USD Limit Buy 1 at 90), "
                    f"{placed[1]} (BTC/USD StopMarket Sell 0.5 at 80)")
