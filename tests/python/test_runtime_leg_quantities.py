"""A leg opened and closed with the same quantities is flat: the back-test trader takes a quantity
as the decimal written (the shortest one that reads back as the same float), so what
`position()` reports, what a full close withdraws and what `summary()` nets agree, at every
magnitude quantities take. Candles are flat at 100 (one dips to 89) with room for any order in
their volume, on the project's stand-in and on the independent second service."""
import asyncio
import datetime as dt
import random
from decimal import Decimal

import pytest

from hand_candles import SERVICES, served
from maranthex.models import Exchange, OrderSide, OrderStatus
from rt_support import backtest_config, utc
from test_runtime_backtest import run
from test_runtime_exits import Plays, fills_of, opens

BYBIT = Exchange.BybitLinear
BUY, SELL = OrderSide.Buy, OrderSide.Sell
TOPIC = "candles-1m-BTC/USDT-bybit"
T0 = utc(2024, 3, 1)
MINUTE_MS = 60_000
FLAT = (100, 100, 100, 100)
DIP = (100, 100, 89, 100)

# Quantities (BTC/USDT trades in steps of 0.001) that a digit-by-digit rounding of the float's
# binary value turned into another decimal one unit of the 16th digit above (4174.154 into
# 4174.154000000001), from the two ranges where it did: 3 places in [4096, 4503.6), 2 and 3 places
# in [4194304, 4503599.6). Each is bought as a whole part and the rest.
MISREAD = ["4174.154", "4376.279", "4160.404", "4180.654", "4450.404", "4165.779", "4458.904",
           "4291899.23", "4350218.98", "4357425.73", "4326535.48", "4333951.23", "4327937.73",
           "4417033.838", "4378806.588", "4243005.98", "4288092.713", "4487973.588", "4417312.088"]


def sampled(seed=118, each=4):
    rng = random.Random(seed)
    out = []
    for low, high, places in [(4096, 4503.6, 3), (4194304, 4503599.6, 2), (4194304, 4503599.6, 3)]:
        unit = 10 ** places
        out += [str(Decimal(rng.randrange(int(low * unit), int(high * unit))) / unit) for _ in range(each)]
    return out


QUANTITIES = MISREAD + sampled()


def split(quantity):
    """(whole part, rest) of a quantity: 4000 and 174.154 of 4174.154, 4194304 and the rest of
    one of millions."""
    q = Decimal(quantity)
    whole = Decimal(4000) if q < 10_000 else Decimal(4194304)
    return float(whole), float(q - whole)


SEGMENTS = {"legs": [FLAT] * 3, "dip": [FLAT, FLAT, FLAT, DIP, FLAT], "readme": [FLAT] * 3,
            "scale-out": [FLAT] * (3 * len(QUANTITIES) + 1)}
FIRST = {}
SERIES = []
for _name, _candles in SEGMENTS.items():
    FIRST[_name] = len(SERIES)
    SERIES.extend(_candles)


@pytest.fixture(scope="module", params=SERVICES)
def candles(request, services):
    rows = [{"start": str(int(T0.timestamp() * 1000) + i * MINUTE_MS), "open": str(o), "high": str(h),
             "low": str(l), "close": str(c), "volume": "1000000000"} for i, (o, h, l, c) in enumerate(SERIES)]
    with served(request.param, {TOPIC: rows}):
        yield request.param


def window(segment, hedge=False):
    begin = T0 + dt.timedelta(minutes=FIRST[segment])
    return backtest_config(candle_topics=[TOPIC], start=begin,
                           end=begin + dt.timedelta(minutes=len(SEGMENTS[segment]) - 1), data_count=1,
                           hedge_mode=hedge, initial_capital=1e12)


def closes(quantity):
    async def close(trader, symbol):
        await trader.close(BYBIT, symbol, BUY, quantity)
    return ("call", close)


def updates_of(strategy):
    return [c[2] for c in strategy.named("on_order_update")]


# (rest, hedge, dip): bought as 4000 and the rest beside a short of 1 (hedge mode) or a resting buy
# at 90 (the dip), closed as 4000 and the rest. 174.155 was always read as written: the control.
LEGS = [(rest, hedge, dip) for rest in (174.154, 174.155) for hedge, dip in ((False, False), (True, False),
                                                                             (False, True))]


@pytest.mark.parametrize("rest, hedge, dip", LEGS,
                         ids=[f"{r}-{'hedge' if h else 'one-way'}{'-dip' if d else ''}" for r, h, d in LEGS])
def test_a_leg_closed_with_the_quantities_that_opened_it_is_flat(candles, rest, hedge, dip):
    opening = [opens(BUY, 4000), opens(BUY, rest)] + ([opens(SELL, 1)] if hedge else []) + (
        [opens(BUY, 1, limit=90)] if dip else [])
    strategy = Plays({0: opening, 1: [closes(4000), closes(rest)]})
    segment = "dip" if dip else "legs"
    perf = asyncio.run(run(strategy, window(segment, hedge)))
    assert strategy.refusals == []
    short = [(SELL, 1, 100)] if hedge else []
    # The full close withdrew the resting buy: the dip to 89 fills nothing.
    assert fills_of(perf) == [(BUY, 4000, 100), (BUY, rest, 100)] + short + [(SELL, 4000, 100), (SELL, rest, 100)]
    left = (0, 1 if hedge else 0)
    assert all(strategy.positions[i] == left for i in range(1, len(SEGMENTS[segment])))
    summary = perf.summary()
    assert summary["open_position"] == ({"BTCUSDT": {"long": 0.0, "short": 1.0}} if hedge else {})
    assert summary["trades"] == 2
    if dip:
        resting = [u for u in updates_of(strategy) if u.price == 90]
        assert [u.status for u in resting] == [OrderStatus.Created, OrderStatus.Cancelled]


class ScalesOut(Plays):
    """Round after round: buys a quantity as a whole part and the rest, sells the whole part, then
    sells what `position()` says is left of the long."""

    def __init__(self, quantities, hedge):
        calls = {}
        for r, q in enumerate(quantities):
            whole, rest = split(q)
            calls[3 * r] = [opens(BUY, whole), opens(BUY, rest)] + ([opens(SELL, 1)] if hedge and r == 0 else [])
            calls[3 * r + 1] = [closes(whole)]
            calls[3 * r + 2] = [("call", self.close_what_is_left)]
        super().__init__(calls)
        self.left = []

    async def close_what_is_left(self, trader, symbol):
        held = (await trader.position(BYBIT, symbol)).long.quantity
        self.left.append(held)
        await trader.close(BYBIT, symbol, BUY, held)


@pytest.mark.parametrize("hedge", [False, True], ids=["one-way", "hedge"])
def test_a_scale_out_strategy_counts_its_trades(candles, hedge):
    strategy = ScalesOut(QUANTITIES, hedge)
    perf = asyncio.run(run(strategy, window("scale-out", hedge)))
    assert strategy.refusals == []
    # What the long holds after selling the whole part is the rest bought, as written.
    assert strategy.left == [split(q)[1] for q in QUANTITIES]
    expected = []
    for r, q in enumerate(QUANTITIES):
        whole, rest = split(q)
        expected += [(BUY, whole, 100), (BUY, rest, 100)] + ([(SELL, 1, 100)] if hedge and r == 0 else [])
        expected += [(SELL, whole, 100), (SELL, rest, 100)]
    # No closing fill beyond its leg, no dust closed after the fact.
    assert fills_of(perf) == expected
    short = 1 if hedge else 0
    assert all(strategy.positions[3 * r + 2] == (0, short) for r in range(len(QUANTITIES)))
    summary = perf.summary()
    assert summary["trades"] == 2 * len(QUANTITIES)
    assert summary["realised_pnl"] == 0
    assert summary["open_position"] == ({"BTCUSDT": {"long": 0.0, "short": 1.0}} if hedge else {})


def test_a_back_test_run_twice_calls_the_same_handlers_with_the_same_fills(candles):
    def seen(strategy):
        out = []
        for call in strategy.calls:
            name = call[0]
            if name == "on_candle_closed":
                out.append((name, call[2], call[4][call[2]][-1]["start"]))
            elif name == "on_order_update":
                u = call[2]
                out.append((name, u.side, u.size, u.filled_size, u.remain_size, u.price, u.status, u.is_reduce_only))
            elif name == "on_trade":
                t = call[2]
                out.append((name, t.side, t.quantity, t.entry_price))
            elif name != "on_active_order_interval":  # a wall-clock timer's, not the replay's
                out.append((name,))
        return out

    runs = []
    for _ in range(2):
        strategy = ScalesOut(QUANTITIES[:6], False)
        perf = asyncio.run(run(strategy, window("scale-out")))
        runs.append((seen(strategy), fills_of(perf), strategy.positions))
    assert runs[0] == runs[1]
    assert len(runs[0][1]) == 4 * 6


@pytest.mark.parametrize("hedge", [False, True], ids=["one-way", "hedge"])
def test_the_readme_close_that_only_nears_the_leg(candles, hedge):
    """The README's example: on a step of 0.001, a leg of 0.8 (fills of 0.7 and 0.1) closed with
    0.7995 is cut to 0.799, so 0.001 stays open; closed with what is left it is flat."""
    strategy = Plays({0: [opens(BUY, 0.7), opens(BUY, 0.1)], 1: [closes(0.7995)], 2: [closes(0.001)]})
    perf = asyncio.run(run(strategy, window("readme", hedge)))
    assert strategy.refusals == []
    assert fills_of(perf) == [(BUY, 0.7, 100), (BUY, 0.1, 100), (SELL, 0.799, 100), (SELL, 0.001, 100)]
    assert strategy.positions == {0: (0.8, 0), 1: (0.001, 0), 2: (0, 0)}
    assert perf.summary()["open_position"] == {}


# A one-way close a hair under the long (float noise of the quantity meant), beside a resting buy at
# 90 that the dip to 89 would fill: where the trader takes the close as one that leaves the long flat
# (cut to the step: 9,999.999999999998 is 10,000), the close is a full one and withdraws the buy, as
# a close of the long's own quantity does; where the cut leaves a step of it open (0.299 of 0.3), the
# long stays open and the buy rests. position(), the orders withdrawn and summary() tell the same.
UNDER = [([10000], 9999.999999999998, True), ([0.7, 0.1], 0.7999999999999999, True),
         ([0.1, 0.2], 0.30000000000000004, True), ([0.1, 0.2], 0.29999999999999993, False),
         ([4000, 174.154], 4174.153999999999, False)]


@pytest.mark.parametrize("lots, close, flat", UNDER, ids=[f"{'+'.join(map(str, l))}-closed-by-{c}" for l, c, _ in UNDER])
def test_a_close_that_leaves_the_leg_flat_withdraws_as_a_full_close(candles, lots, close, flat):
    strategy = Plays({0: [opens(BUY, q) for q in lots] + [opens(BUY, 1, limit=90)], 1: [closes(close)]})
    perf = asyncio.run(run(strategy, window("dip")))
    assert strategy.refusals == []
    resting = [u.status for u in updates_of(strategy) if u.price == 90]
    left = strategy.positions[1][0]
    assert (left == 0) == flat
    assert resting == [OrderStatus.Created, OrderStatus.Cancelled if flat else OrderStatus.Filled]
    final = strategy.positions[len(SEGMENTS["dip"]) - 1][0]
    assert final == (0 if flat else decimal_sum(left, 1))
    assert perf.summary()["open_position"] == ({} if flat else {"BTCUSDT": {"long": final, "short": 0.0}})


def decimal_sum(*qs):
    return float(sum(Decimal(repr(q)) for q in qs))
