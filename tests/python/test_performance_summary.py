"""Performance.summary(): the fills of a run matched first in, first out, checked against a plain
Python reference over the example strategy's back-test on the bundled candles and over hand-made
hedge-mode fills; str() prints it, to_dataframe() hands the fills to pandas where installed."""
import asyncio
import datetime as dt
import importlib.util
import os
import sys
import types
import decimal
from decimal import Decimal

import pytest

from maranthex.models import OpenedTrade, OrderSide
from rt_support import ROOT

hooks = sys.modules["maranthex._models_testing"]
UTC = dt.timezone.utc


# A rest of a lot at or below this share of it is the float's own rounding (a few units of its last
# place): the lot is closed.
NOISE = Decimal(2) ** -50


def reference(performance) -> dict:
    """The summary, written out plainly: per symbol a queue of open lots per leg, in decimals (each
    float the decimal it prints as, summed exactly), so a round trip that breaks even made 0."""
    with decimal.localcontext(decimal.Context(prec=2000, Emax=10_000, Emin=-10_000)):
        return exact_reference(performance)


def exact_reference(performance) -> dict:
    fills = [(t.entry_time, key, t) for key, trades in performance.trades.items() for t in trades]
    fills.sort(key=lambda f: f[0])  # stable: ties keep symbol and list order
    books = {}
    realised, trades, wins = Decimal(0), 0, 0
    start = Decimal(repr(performance.initial_capital or 0.0))
    peak, drawdown = start, Decimal(0)
    for _, key, t in fills:
        book = books.setdefault(key, {OrderSide.Buy: [], OrderSide.Sell: []})
        other = OrderSide.Sell if t.side == OrderSide.Buy else OrderSide.Buy
        quantity, price = Decimal(repr(t.quantity)), Decimal(repr(t.entry_price))
        left = quantity
        if not performance.hedge_mode or t.is_close:
            closed = False
            while left > 0 and book[other]:
                lot = book[other][0]  # [quantity left, quantity opened, price, pnl]
                matched = min(lot[0], left)
                gain = matched * (price - lot[2]) * (1 if other == OrderSide.Buy else -1)
                lot[0] -= matched
                lot[3] += gain
                realised += gain
                left -= matched
                closed = True
                if lot[0] <= lot[1] * NOISE:
                    trades += 1
                    wins += lot[3] > 0
                    book[other].pop(0)
            if closed:
                peak = max(peak, start + realised)
                drawdown = max(drawdown, peak - (start + realised))
        if left > quantity * NOISE:
            book[t.side].append([left, left, price, Decimal(0)])
    open_position = {}
    for key, book in books.items():
        if book[OrderSide.Buy] or book[OrderSide.Sell]:
            open_position[key] = {"long": float(sum(l[0] for l in book[OrderSide.Buy])),
                                  "short": float(sum(l[0] for l in book[OrderSide.Sell]))}
    return {"realised_pnl": float(realised), "trades": trades, "win_rate": wins / trades if trades else None,
            "max_drawdown": float(drawdown),
            "final_equity": None if performance.initial_capital is None else float(start + realised),
            "fills": len(fills), "open_position": open_position}


def load_example():
    found = importlib.util.spec_from_file_location("ma_cross", os.path.join(ROOT, "examples", "ma_cross.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def example_run(services):
    example = load_example()
    symbols = {}

    class Counting(example.MovingAverageCross):
        async def on_candle_closed(self, trader, topic, symbol, data):
            symbols[symbol] = symbols.get(symbol, 0) + 1
            await super().on_candle_closed(trader, topic, symbol, data)

    example.MovingAverageCross = Counting
    start, end = dt.datetime(2022, 1, 3, tzinfo=UTC), dt.datetime(2022, 1, 5, tzinfo=UTC)
    strategy, performance = asyncio.run(example.backtest(start, end, 20, 60))
    return strategy, performance, symbols


def test_the_example_runs_summary_matches_the_reference(example_run):
    strategy, performance, _ = example_run
    summary = performance.summary()
    assert summary["fills"] == sum(len(t) for t in performance.trades.values()) > 4  # a run with round trips
    assert summary["trades"] >= 2
    assert (performance.hedge_mode, performance.initial_capital) == (False, 100_000.0)
    expected = reference(performance)
    assert summary == {k: pytest.approx(v) if isinstance(v, float) else v for k, v in expected.items()}
    # Every closed round trip was one of the strategy's entries (the first in, first out).
    assert summary["trades"] <= strategy.orders
    assert summary["final_equity"] == pytest.approx(100_000.0 + summary["realised_pnl"])
    lines = str(performance).splitlines()
    assert lines[0].startswith(f"Performance: {summary['fills']} fills, {summary['trades']} closed round trips (")
    assert lines[1] == f"  realised PnL   {summary['realised_pnl']:+.2f}"


def test_the_symbol_a_handler_gets_keys_a_dict_once(example_run):
    _, _, symbols = example_run
    assert len(symbols) == 1 and sum(symbols.values()) > 1000  # one key, however many candles


def fill(side, quantity, price, minute, closes=False):
    return OpenedTrade(quantity, side, price, dt.datetime(2024, 1, 1, 0, minute, tzinfo=UTC), closes)


# (hedge mode, fills per symbol)
HAND_MADE = [
    (True, {"BTCUSDT": [fill(OrderSide.Buy, 1, 100, 1), fill(OrderSide.Sell, 2, 102, 2),
                        fill(OrderSide.Sell, 0.5, 99, 3, True), fill(OrderSide.Buy, 2, 101, 4, True),
                        fill(OrderSide.Sell, 0.5, 103, 5, True)]}),
    (False, {"BTCUSDT": [fill(OrderSide.Buy, 1, 100, 1), fill(OrderSide.Sell, 3, 90, 3)],
             "ETHUSDT": [fill(OrderSide.Sell, 2, 10, 2), fill(OrderSide.Buy, 1, 12, 4), fill(OrderSide.Buy, 1, 8, 5)]}),
    (False, {}),
    # A round trip that breaks even (a sum of floats leaves +2.8e-16) is no win: 0 of 2 trips won.
    (False, {"BTCUSDT": [fill(OrderSide.Buy, 0.05, 104.1, 1), fill(OrderSide.Sell, 0.03, 104.0, 2),
                         fill(OrderSide.Sell, 0.02, 104.25, 3), fill(OrderSide.Buy, 1, 100, 4),
                         fill(OrderSide.Sell, 1, 99, 5)]}),
    # Break-even at prices of four places near 4240 (a float of 4239.529 reads back as 4239.529, not
    # 4239.529000000001): 0 of 2 trips won, the short and the long alike.
    (False, {"ETHUSDT": [fill(OrderSide.Sell, 2, 4239.529, 1), fill(OrderSide.Buy, 1, 4239.5289, 2),
                         fill(OrderSide.Buy, 1, 4239.5291, 3), fill(OrderSide.Buy, 2, 4239.528, 4),
                         fill(OrderSide.Sell, 1, 4239.5279, 5), fill(OrderSide.Sell, 1, 4239.5281, 6)]}),
    # A trip of 1e-30 still counts: no quantity is too small to make one.
    (False, {"BTCUSDT": [fill(OrderSide.Buy, 1e-30, 100, 1), fill(OrderSide.Sell, 1e-30, 110, 2)]}),
]


@pytest.mark.parametrize("hedge, trades", HAND_MADE)
def test_hand_made_fills_match_the_reference(hedge, trades):
    performance = hooks.blank("Performance")
    performance.trades, performance.hedge_mode, performance.initial_capital = trades, hedge, 1000.0
    expected = reference(performance)
    assert performance.summary() == {k: pytest.approx(v) if isinstance(v, float) else v for k, v in expected.items()}


# (fills, the open position left): a rest of a lot is open as long as the trader holds it, however
# small beside the lot, unless the float cannot tell it from the lot's own rounding.
RESTS = {
    "a millionth of a millionth closed after the rest": (
        [fill(OrderSide.Buy, 1_000_000, 100, 1), fill(OrderSide.Sell, 999_999.9999, 101, 2),
         fill(OrderSide.Sell, 0.0001, 101, 3)], {}),
    "a millionth of a millionth left": (
        [fill(OrderSide.Buy, 1_000_000, 100, 1), fill(OrderSide.Sell, 999_999.9999, 101, 2)],
        {"BTCUSDT": {"long": 0.0001, "short": 0.0}}),
    "a short of 1e9 closed but for 1e-6": (
        [fill(OrderSide.Sell, 1e9, 100, 1), fill(OrderSide.Buy, 999_999_999.999999, 99, 2)],
        {"BTCUSDT": {"long": 0.0, "short": pytest.approx(1e-6)}}),
    # 0.1 + 0.2 in floats closes a lot of 0.3: what the sum misses it by is no rest.
    "a lot closed by a float sum a unit of its last place off": (
        [fill(OrderSide.Buy, 0.30000000000000004, 100, 1), fill(OrderSide.Sell, 0.3, 101, 2)], {}),
}


@pytest.mark.parametrize("case", RESTS)
def test_a_rest_of_a_lot_stays_open_until_it_is_closed(case):
    fills, left = RESTS[case]
    performance = hooks.blank("Performance")
    performance.trades, performance.initial_capital = {"BTCUSDT": fills}, 1000.0
    summary = performance.summary()
    assert summary["open_position"] == left
    assert summary["trades"] == (1 if not left else 0)
    assert summary == {k: pytest.approx(v) if isinstance(v, float) else v
                       for k, v in reference(performance).items()}


# Values that call for each way of summing: 64-bit integers (places 3 and 1), 128-bit ones (a
# quantity of 1000 beside one of 21 places) and fifty-digit decimals (a fill of 5e-324, which no
# integer scales). Each summary is the reference's to the last digit.
EXACT = {
    "64-bit": {"BTCUSDT": [fill(OrderSide.Buy, 0.001, 40000.5, 1), fill(OrderSide.Buy, 0.05, 40010.1, 2),
                           fill(OrderSide.Sell, 0.03, 39990.7, 3), fill(OrderSide.Sell, 0.021, 40100.3, 4),
                           fill(OrderSide.Buy, 0.2, 40000.3, 5), fill(OrderSide.Sell, 0.1, 40000.2, 6)]},
    "128-bit": {"BTCUSDT": [fill(OrderSide.Buy, 1000, 104.1, 1), fill(OrderSide.Buy, 1.2345678901234567e-5, 104.25, 2),
                            fill(OrderSide.Sell, 1000.00001, 104.0, 3), fill(OrderSide.Sell, 3, 103.95, 4)]},
}
EXACT["decimal"] = dict(EXACT["64-bit"], XYZ=[fill(OrderSide.Buy, 5e-324, 1.0, 7)])
# A profit of 1.000000000000000111022302462516, just above the half-way point between 1 and the
# float after it, reads as that float (1.0000000000000002): the result is rounded once, from every
# digit, on either way of summing (a lot of 1e300 left open calls for the decimals).
ONCE = [fill(OrderSide.Buy, 1, 1, 1), fill(OrderSide.Buy, 1.11022302462516e-16, 1, 2),
        fill(OrderSide.Sell, 1, 2, 3), fill(OrderSide.Sell, 1.11022302462516e-16, 2, 4)]
EXACT["rounded once"] = {"BTCUSDT": ONCE}
EXACT["rounded once, decimal"] = {"BTCUSDT": ONCE, "XYZ": [fill(OrderSide.Buy, 1, 1e300, 5)]}


@pytest.mark.parametrize("name", list(EXACT))
def test_every_way_of_summing_gives_the_reference_to_the_last_digit(name):
    performance = hooks.blank("Performance")
    performance.trades, performance.initial_capital = EXACT[name], 1000.25
    summary = performance.summary()
    assert summary == reference(performance)
    assert summary["trades"] >= 2 and summary["realised_pnl"] != 0


def test_to_dataframe_hands_the_fills_to_pandas(monkeypatch):
    performance = hooks.blank("Performance")
    performance.trades = {"BTCUSDT": [fill(OrderSide.Buy, 1, 100, 1), fill(OrderSide.Sell, 1, 110, 2, True)]}
    frames = []
    fake = types.ModuleType("pandas")
    fake.DataFrame = lambda columns: frames.append(columns) or "frame"
    monkeypatch.setitem(sys.modules, "pandas", fake)
    assert performance.to_dataframe() == "frame"
    [columns] = frames
    # Plain values only: a frame compares and writes them as they are (df.side == "buy").
    assert {type(v) for column in columns.values() for v in column} == {str, dt.datetime, float, bool}
    assert columns == {
        "symbol": ["BTCUSDT", "BTCUSDT"],
        "time": [dt.datetime(2024, 1, 1, 0, 1, tzinfo=UTC), dt.datetime(2024, 1, 1, 0, 2, tzinfo=UTC)],
        "side": ["buy", "sell"], "quantity": [1.0, 1.0], "price": [100.0, 110.0],
        "is_close": [False, True]}
    # pandas stays optional: without it the call says what to install.
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match=r"^Performance.to_dataframe\(\) needs pandas: pip install pandas$"):
        performance.to_dataframe()
