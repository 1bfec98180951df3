"""Take-profits and stop-losses as a back-test runs them, on hand-made one-minute candles: each
exit belongs to the order `open` placed it with, becomes active when that order fills, and takes
only its own sibling with it; one candle's volume is shared by all its fills; prices with no
meaning are refused; a symbol has no price before its first candle. Every expected fill and
realised PnL below is worked out by hand from the candles."""
import asyncio
import datetime as dt
import os

import pytest

from maranthex.models import Direction, Exchange, OrderParams, OrderSide, OrderStatus, StopParams, Symbol
from rt_support import backtest_config, utc
from test_runtime_backtest import Recorder, run

BYBIT = Exchange.BybitLinear
BUY, SELL = OrderSide.Buy, OrderSide.Sell
BTC_TOPIC, ETH_TOPIC = "candles-1m-BTC/USDT-bybit", "candles-1m-ETH/USDT-bybit"
T0 = utc(2024, 1, 1)
MINUTE_MS = 60_000


# ---- The cases ---------------------------------------------------------------------------------
# Candles are (open, high, low, close, volume), one a minute; `calls` maps a candle's index to
# what its on_candle_closed does; `fills` are (side, quantity, price) in the order they happen;
# `positions` maps a candle's index to the (long, short) position its handler sees.

def opens(side, quantity, **kw):
    return ("open", side, quantity, kw)


def stop_entry(side, quantity, trigger):
    return ("stop", side, quantity, trigger)


CASES = {
    # A limit entry whose candle falls through its stop-loss: the long is closed in that candle.
    "naked-bracket-candle": dict(
        candles=[(100, 101, 99, 100, 10), (99, 100, 90, 92, 10), (92, 93, 89, 90, 10)],
        calls={0: [opens(BUY, 1, limit=98, take_profit=110, stop_loss=95)]},
        fills=[(BUY, 1, 98), (SELL, 1, 95)], pnl=-3.0, positions={1: (0, 0), 2: (0, 0)}),
    # The take-profit's fill withdraws its own stop-loss, not the unrelated stop entry placed before.
    "tp-withdraws-its-own-sl": dict(
        candles=[(100, 101, 99, 100, 10), (100, 106, 99, 104, 10), (104, 121, 103, 120, 10), (120, 121, 94, 95, 10)],
        calls={0: [stop_entry(BUY, 1, 120), opens(BUY, 1, take_profit=105, stop_loss=95)]},
        fills=[(BUY, 1, 100), (SELL, 1, 105), (BUY, 1, 120)], pnl=5.0, positions={1: (0, 0), 3: (1, 0)}),
    # One candle reaches both exits: the stop-loss fires first and the take-profit goes.
    "both-exits-in-one-candle": dict(
        candles=[(100, 101, 99, 100, 10), (100, 104, 97, 101, 10), (101, 104, 100, 103, 10)],
        calls={0: [opens(BUY, 1, take_profit=103, stop_loss=98)]},
        fills=[(BUY, 1, 100), (SELL, 1, 98)], pnl=-2.0, positions={1: (0, 0)}),
    # A take-profit waits for the candle after the one that filled its entry.
    "tp-after-the-entry-candle": dict(
        candles=[(100, 101, 99.5, 100, 10), (100, 102, 98.5, 101.5, 10), (101.5, 102, 101, 101.8, 10)],
        calls={0: [opens(BUY, 1, limit=99, take_profit=101, stop_loss=95)]},
        fills=[(BUY, 1, 99), (SELL, 1, 101.5)], pnl=2.5, positions={1: (1, 0), 2: (0, 0)}),
    # A market entry cut by the candle's volume gets its exits for what filled, and they follow
    # the rest; the take-profit fills in two parts under the volume.
    "exits-follow-partial-fills": dict(
        candles=[(100, 101, 99, 100, 0.4), (100.5, 101, 100, 100.5, 10), (101, 106, 100.8, 105.5, 0.5),
                 (105.2, 105.6, 104.9, 105.3, 10)],
        calls={0: [opens(BUY, 1, take_profit=105, stop_loss=95)]},
        fills=[(BUY, 0.4, 100), (BUY, 0.6, 100.5), (SELL, 0.5, 105), (SELL, 0.5, 105.2)],
        # 0.4 x (105 - 100) + 0.1 x (105 - 100.5) + 0.5 x (105.2 - 100.5)
        pnl=4.8, positions={0: (0.4, 0), 1: (1, 0), 2: (0.5, 0), 3: (0, 0)}),
}

# Long and short brackets side by side: in hedge mode the short's stop-loss takes only the
# short's take-profit, and the long's take-profit fills later; in one-way mode the short nets
# the long out, and every exit goes with the position.
TWO_SIDED = dict(
    candles=[(100, 100.5, 99.5, 100, 10), (100, 101.5, 99.8, 101.2, 10), (101.2, 102.5, 101, 102.2, 10),
             (102, 102, 96, 96.5, 10)],
    calls={0: [opens(BUY, 1, take_profit=102, stop_loss=97), opens(SELL, 1, take_profit=97.5, stop_loss=101)]})
TABLE = [(name, hedge, case) for name, case in CASES.items() for hedge in (False, True)] + [
    ("two-sided-brackets", True, dict(TWO_SIDED, fills=[(BUY, 1, 100), (SELL, 1, 100), (BUY, 1, 101), (SELL, 1, 102)],
                                      pnl=1.0, positions={0: (1, 1), 1: (1, 0), 2: (0, 0), 3: (0, 0)})),
    ("two-sided-brackets", False, dict(TWO_SIDED, fills=[(BUY, 1, 100), (SELL, 1, 100)], pnl=0.0,
                                       positions={0: (0, 0), 3: (0, 0)})),
]

# One candle's volume is shared by every fill in it: what it leaves fills at the next open.
VOLUME_CASES = [
    ("three-orders-in-one-handler", [0.3, 0.3, 0.3], [(BUY, 0.3, 100), (BUY, 0.3, 101), (BUY, 0.3, 101)]),
    # the second order waits behind the first, which takes every candle's volume
    ("an-order-beyond-every-candle", [1e12, 0.1], [(BUY, 0.3, 100), (BUY, 10, 101), (BUY, 10, 102)]),
]
VOLUME_CANDLES = [(100, 101, 99, 100, 0.3), (101, 102, 100.5, 101.5, 10), (102, 103, 101.5, 102.5, 10)]

# A close asks for at most what its leg holds: a long of 1 closed with 1.7 or 1e9.
CLOSE_CANDLES = [(100, 101, 99, 100, 10), (100, 102, 99.5, 101, 10), (101, 102, 100.5, 101.5, 10)]
# The second candle's volume (four places, as the bundled candles') fills a limit buy off the pair's
# step of 0.001: what closes the long is the whole 2.3456.
OFF_STEP_CANDLES = [(100, 101, 99.8, 100, 10), (100, 102, 99.5, 101, 2.3456), (101, 102, 100.5, 101.5, 10)]


# ---- Hand-made candles served on loopback -------------------------------------------------------

def layout():
    """Every case's candles one after another in one series, and each case's first minute."""
    segments, series = {}, []
    for name, candles in [(n, c["candles"]) for n, _, c in TABLE] + [("volume", VOLUME_CANDLES),
                                                                      ("close", CLOSE_CANDLES),
                                                                      ("off-step", OFF_STEP_CANDLES)]:
        if name not in segments:
            segments[name] = len(series)
            series.extend(candles)
    return segments, series


SEGMENTS, SERIES = layout()


@pytest.fixture(scope="module")
def candles(services):
    """The data service over the hand-made BTC/USDT candles (ETH/USDT at the same times, at
    twenty times the price); the fake Bybit of `services` lists both pairs."""
    from hand_candles import served

    def rows(scale):
        return [{"start": str(int(T0.timestamp() * 1000) + i * MINUTE_MS), "open": str(o * scale),
                 "high": str(h * scale), "low": str(l * scale), "close": str(c * scale), "volume": str(v)}
                for i, (o, h, l, c, v) in enumerate(SERIES)]

    with served("stand-in", {BTC_TOPIC: rows(1), ETH_TOPIC: rows(20)}):
        yield


def window(first, count, topics=(BTC_TOPIC,), hedge=False):
    """The configuration of a back-test over `count` candles from the series' minute `first`."""
    begin = T0 + dt.timedelta(minutes=first)
    return backtest_config(candle_topics=list(topics), start=begin, end=begin + dt.timedelta(minutes=count - 1),
                           data_count=1, hedge_mode=hedge)


class Plays(Recorder):
    """Makes the calls of its table at the candles named, and notes the position each candle's
    handler sees and every refusal."""

    def __init__(self, calls):
        super().__init__()
        self.table, self.seen, self.positions, self.refusals = calls, 0, {}, []

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        i, self.seen = self.seen, self.seen + 1
        for call in self.table.get(i, []):
            try:
                if call[0] == "open":
                    _, side, quantity, kw = call
                    await trader.open(BYBIT, symbol, side, quantity, **kw)
                elif call[0] == "stop":
                    _, side, quantity, trigger = call
                    await trader.order(OrderParams(side, quantity, symbol, BYBIT,
                                                   stop=StopParams(trigger, Direction.Up)))
                else:
                    await call[1](trader, symbol)
            except Exception as e:  # noqa: BLE001 - the refusal is what is checked
                self.refusals.append(str(e))
        p = await trader.position(BYBIT, symbol)
        self.positions[i] = (p.long.quantity, p.short.quantity)


def fills_of(perf, key="BTCUSDT"):
    return [(t.side, t.quantity, t.entry_price) for t in perf.trades[key]]


@pytest.mark.parametrize("name, hedge, case", TABLE, ids=[f"{n}-{'hedge' if h else 'one-way'}" for n, h, _ in TABLE])
def test_exits_belong_to_their_opening_order(candles, name, hedge, case):
    strategy = Plays(case["calls"])
    perf = asyncio.run(run(strategy, window(SEGMENTS[name], len(case["candles"]), hedge=hedge)))
    assert strategy.refusals == []
    assert fills_of(perf) == case["fills"]
    summary = perf.summary()
    assert summary["realised_pnl"] == pytest.approx(case["pnl"], abs=1e-9)
    for i, position in case["positions"].items():
        assert strategy.positions[i] == pytest.approx(position), i


@pytest.mark.parametrize("name, quantities, fills", VOLUME_CASES, ids=[c[0] for c in VOLUME_CASES])
def test_a_candles_volume_is_shared_by_all_its_fills(candles, name, quantities, fills):
    async def buy_each(trader, symbol):
        for q in quantities:
            await trader.open(BYBIT, symbol, BUY, q)

    strategy = Plays({0: [("call", buy_each)]})
    perf = asyncio.run(run(strategy, window(SEGMENTS["volume"], len(VOLUME_CANDLES))))
    assert fills_of(perf) == fills
    # Never more than a candle's volume at one candle's prices (100: the first candle's close).
    assert sum(q for _, q, p in fills_of(perf) if p == 100) == pytest.approx(0.3)


@pytest.mark.parametrize("quantity", [1.7, 1e9])
@pytest.mark.parametrize("hedge", [False, True], ids=["one-way", "hedge"])
def test_a_close_beyond_its_leg_closes_the_leg(candles, hedge, quantity):
    """close(Buy, q) with q above the long of 1 sells the 1 the long holds, in hedge mode as in
    one-way mode; a hedge's short leg beside it stays open."""
    async def close_long(trader, symbol):
        await trader.close(BYBIT, symbol, BUY, quantity)

    opening = [opens(BUY, 1)] + ([opens(SELL, 0.5)] if hedge else [])
    strategy = Plays({0: opening, 1: [("call", close_long)]})
    perf = asyncio.run(run(strategy, window(SEGMENTS["close"], len(CLOSE_CANDLES), hedge=hedge)))
    assert strategy.refusals == []
    short = [(SELL, 0.5, 100)] if hedge else []
    assert fills_of(perf) == [(BUY, 1, 100)] + short + [(SELL, 1, 101)]
    left = (0, 0.5 if hedge else 0)
    assert strategy.positions == {0: (1, left[1]), 1: left, 2: left}
    # The close order asked for the 1 the leg held.
    updates = [c[2] for c in strategy.named("on_order_update")]
    closing = {u.client_order_id for u in updates if u.is_reduce_only}
    assert len(closing) == 1
    assert {(u.size, u.status) for u in updates if u.client_order_id in closing} >= {(1.0, OrderStatus.Filled)}
    assert perf.summary()["open_position"] == ({"BTCUSDT": {"long": 0.0, "short": 0.5}} if hedge else {})


@pytest.mark.parametrize("quantity", [2.3456, 1e9])
@pytest.mark.parametrize("hedge", [False, True], ids=["one-way", "hedge"])
def test_a_close_of_a_leg_off_the_step_closes_it_whole(candles, hedge, quantity):
    placed = []

    async def buy(trader, symbol):
        placed.append(await trader.open(BYBIT, symbol, BUY, 3, limit=99.5))

    async def keep_what_filled_and_close(trader, symbol):
        await trader.cancel(BYBIT, symbol, placed[0].client_order_id)
        await trader.close(BYBIT, symbol, BUY, quantity)

    strategy = Plays({0: [("call", buy)], 1: [("call", keep_what_filled_and_close)]})
    perf = asyncio.run(run(strategy, window(SEGMENTS["off-step"], len(OFF_STEP_CANDLES), hedge=hedge)))
    assert strategy.refusals == []
    # The close waits for the next candle's open: the second candle's volume went to the buy.
    assert fills_of(perf) == [(BUY, 2.3456, 99.5), (SELL, 2.3456, 101)]
    assert strategy.positions[2] == (0, 0)
    assert perf.summary()["open_position"] == {}


def test_a_symbol_has_no_price_before_its_first_candle(services, monkeypatch):
    """ETH/USDT's candles begin a minute after BTC/USDT's: in BTC's first handler ETH has no price
    yet, and a market order on it says so; from ETH's first candle on it has one."""
    from hand_candles import serve
    text = "No candle of ETH/USDT has closed yet: the symbol has no price before its first candle"
    eth = Symbol("ETH", "USDT")

    class AsksForEth(Recorder):
        def __init__(self):
            super().__init__()
            self.answers = []

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.answers) >= 2:
                return
            for call in (lambda: trader.get_current_price(BYBIT, eth), lambda: trader.open(BYBIT, eth, BUY, 1)):
                try:
                    answer = await call()
                    self.answers.append(answer if isinstance(answer, float) else "placed")
                except Exception as e:  # noqa: BLE001
                    self.answers.append(str(e))

    begin = int(T0.timestamp() * 1000) + SEGMENTS["volume"] * MINUTE_MS
    rows = [{"start": str(begin + i * MINUTE_MS), "open": str(o), "high": str(h), "low": str(l), "close": str(c),
             "volume": str(v)} for i, (o, h, l, c, v) in enumerate(VOLUME_CANDLES)]
    eth_rows = [dict(r, **{k: str(20 * float(r[k])) for k in ("open", "high", "low", "close")}) for r in rows[1:]]
    with serve("stand-in", {BTC_TOPIC: rows, ETH_TOPIC: eth_rows}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = AsksForEth()
        asyncio.run(run(strategy, window(SEGMENTS["volume"], 2, topics=(BTC_TOPIC, ETH_TOPIC))))
        first, second = strategy.answers[:2]
        assert first.endswith(text) and second == "Failed strategy order: " + text
        strategy = AsksForEth()
        asyncio.run(run(strategy, window(SEGMENTS["volume"] + 1, 1, topics=(ETH_TOPIC,))))
    assert strategy.answers == [2030.0, "placed"]  # ETH's first candle closes at 20 x 101.5


# ---- The bundled candles against a plain-Python reference ---------------------------------------
# The reference follows the README's rules for exits: a market entry fills at the close of the
# candle just seen; a limit buy on a later candle that reaches it, at the open when the open is
# already at or below it; exits are tested from the candle after the entry's, but a stop-loss
# also on the candle that filled a limit entry (after the fill); a stop-loss fires when the
# candle reaches it, at the open when the open is past it (at the entry's fill price, on the
# entry's candle, when that is past it); a take-profit fills when the candle reaches it, at the
# open when the open is past it; in one candle the stop-loss goes first and takes the other exit.

def bundled_bars(start, end):
    import csv as csv_module

    from rt_support import ROOT

    out = []
    with open(os.path.join(ROOT, "examples", "data", "btcusd-perp-1m.csv"), encoding="utf-8") as f:
        for r in csv_module.DictReader(f):
            t = dt.datetime.fromisoformat(r["timestamp"]).replace(tzinfo=dt.timezone.utc)
            if start <= t <= end:
                out.append(tuple(float(r[k]) for k in ("open", "high", "low", "close", "volume")))
    return out


def reference_run(bars, decide):
    """The fills (side, quantity, price) and realised PnL of the brackets `decide(i, close, flat)`
    asks for: a list of (side, limit or None, take-profit, stop-loss), one unit each."""
    fills, live, pnl = [], [], 0.0

    def exit_at(b, price):
        nonlocal pnl
        long_ = b["side"] == BUY
        fills.append((SELL if long_ else BUY, 1, price))
        pnl += price - b["entry"] if long_ else b["entry"] - price
        live.remove(b)

    for i, (o, h, l, c, _) in enumerate(bars):
        inside = lambda p: min(max(p, l), h)  # noqa: E731
        for b in list(live):
            long_ = b["side"] == BUY
            if b["entry"] is None:
                if b["placed"] < i and (l <= b["limit"] if long_ else h >= b["limit"]):
                    b["entry"] = inside(min(o, b["limit"]) if long_ else max(o, b["limit"]))
                    fills.append((b["side"], 1, b["entry"]))
                    if l <= b["sl"] if long_ else h >= b["sl"]:  # on the entry's candle, after the fill
                        exit_at(b, inside(min(b["entry"], b["sl"]) if long_ else max(b["entry"], b["sl"])))
            elif b["placed"] < i:
                if l <= b["sl"] if long_ else h >= b["sl"]:
                    exit_at(b, inside(min(o, b["sl"]) if long_ else max(o, b["sl"])))
                elif h >= b["tp"] if long_ else l <= b["tp"]:
                    exit_at(b, inside(max(o, b["tp"]) if long_ else min(o, b["tp"])))
        for side, limit, tp, sl in decide(i, c, not live):
            live.append(dict(side=side, limit=limit, tp=tp, sl=sl, placed=i, entry=None if limit else c))
            if limit is None:
                fills.append((side, 1, c))
    return fills, pnl


def two_sided(i, close, flat):
    # every tenth candle while flat: a long and a short bracket, 0.2% away on both sides
    if not flat or i % 10:
        return []
    up, down = round(close * 1.002, 1), round(close * 0.998, 1)
    return [(BUY, None, up, down), (SELL, None, down, up)]


def limit_longs(i, close, flat):
    # while flat: a limit buy 0.05% under the close, take-profit 0.2% over it, stop-loss 0.15% under
    if not flat:
        return []
    return [(BUY, round(close * 0.9995, 1), round(close * 1.002, 1), round(close * 0.9985, 1))]


@pytest.mark.parametrize("hedge, decide", [(True, two_sided), (False, limit_longs)],
                         ids=["two-sided-hedge", "limit-longs-one-way"])
def test_exits_on_the_bundled_candles_match_a_plain_reference(services, monkeypatch, hedge, decide):
    monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", services.datasource_url)  # the bundled data's service
    start, end = utc(2022, 1, 3), utc(2022, 1, 3, 6)
    bars = bundled_bars(start, end)
    expected, pnl = reference_run(bars, decide)
    assert len(expected) > 20  # the window trades

    class Brackets(Recorder):
        def __init__(self):
            super().__init__()
            self.i, self.refusals, self.waiting = 0, [], set()

        async def on_order_update(self, trader, update):
            if update.remain_size == 0:
                self.waiting.discard(update.client_order_id)

        async def on_candle_closed(self, trader, topic, symbol, data):
            i, self.i = self.i, self.i + 1
            p = await trader.position(BYBIT, symbol)
            flat = p.long.quantity == 0 and p.short.quantity == 0 and not self.waiting
            for side, limit, tp, sl in decide(i, float(data[topic][-1]["close"]), flat):
                try:
                    placed = await trader.open(BYBIT, symbol, side, 1, limit=limit, take_profit=tp, stop_loss=sl)
                    if limit is not None:
                        self.waiting.add(placed.client_order_id)  # until the limit entry has filled
                except Exception as e:  # noqa: BLE001
                    self.refusals.append(str(e))

    strategy = Brackets()
    config = backtest_config(candle_topics=["candles-1m-BTC/USD-bybit"], start=start, end=end, data_count=1,
                             hedge_mode=hedge, initial_capital=1e6)
    perf = asyncio.run(run(strategy, config))
    assert strategy.refusals == []
    got = [(t.side, t.quantity, t.entry_price) for t in perf.trades["BTCUSD"]]
    assert sorted(got, key=repr) == sorted(expected, key=repr)
    assert perf.summary()["realised_pnl"] == pytest.approx(pnl, abs=1e-6)
