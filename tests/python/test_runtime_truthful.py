"""What a back-test reports is what happened: the window it replays, the failures of the
strategy's handlers, fills the candles allowed, orders refused for values that are no numbers,
and a Ctrl-C that ends the run whatever it waits for."""
import asyncio

import pytest

import maranthex
from maranthex.models import Exchange, OrderSide
from rt_support import FUNDING_8H, XRP_5M, backtest_config, handler_timeout, ms, utc
from test_runtime_backtest import Recorder, run
from test_trader import management  # noqa: F401 - the fixture of the Trader tests

BYBIT = Exchange.BybitLinear
WARN, ERROR = 30, 40


def flushed(capture, name="maranthex.runtime", level=WARN):
    maranthex._flush_logs()
    return capture.messages(name, level)


# ---- The window ----------------------------------------------------------------------------------
# The bundled XRP/USDT 5-minute candles run from 2021-11-15 00:00 to 2021-11-21 22:30, the funding
# rows from 2021-11-18 00:00 on.

@pytest.mark.parametrize("start, end, candles", [
    (utc(2021, 11, 14, 10), utc(2021, 11, 14, 11), 0),  # before the data
    (utc(2021, 11, 14, 23, 30), utc(2021, 11, 15, 0, 30), 7),  # over its first candle
    (utc(2021, 11, 16), utc(2021, 11, 16, 1), 13),  # inside
    (utc(2021, 11, 21, 22), utc(2021, 11, 21, 23), 7),  # over its last candle
    (utc(2023, 1, 1), utc(2023, 1, 1, 1), 0),  # a year after it
], ids=["before", "over-the-start", "inside", "over-the-end", "after"])
def test_only_rows_inside_the_window_are_replayed(services, capture, start, end, candles):
    strategy = Recorder()
    asyncio.run(run(strategy, backtest_config(start=start, end=end)))
    starts = [int(c[4][c[2]][-1]["start"]) for c in strategy.named("on_candle_closed")]
    assert len(starts) == candles
    assert all(ms(start) <= t <= ms(end) for t in starts)
    warned = [m for m in flushed(capture) if m.startswith("No row of ")]
    if candles:
        assert warned == []
    else:
        (line,) = warned
        assert XRP_5M in line and start.strftime("%Y-%m-%dT%H:%M:%S") in line
        assert end.strftime("%Y-%m-%dT%H:%M:%S") in line
    assert strategy.named("on_backtest_complete")


def test_a_data_topic_without_rows_in_the_window_is_named(services, capture):
    strategy = Recorder()
    config = backtest_config(datasource_topics=[FUNDING_8H], start=utc(2021, 11, 16), end=utc(2021, 11, 16, 1))
    asyncio.run(run(strategy, config))
    assert len(strategy.named("on_candle_closed")) == 13
    assert strategy.named("on_datasource_interval") == []
    warned = [m for m in flushed(capture) if m.startswith("No row of ")]
    assert len(warned) == 1 and FUNDING_8H in warned[0]


# ---- Handler failures ----------------------------------------------------------------------------

class Others:
    """Every handler but on_candle_closed."""

    async def on_init(self, trader):
        pass

    async def on_datasource_interval(self, trader, topic, data):
        pass

    async def on_order_update(self, trader, update):
        pass

    async def on_trade(self, trader, trade):
        pass

    async def on_active_order_interval(self, trader, orders):
        pass

    async def on_backtest_complete(self, trader):
        pass


class Shapes:
    """The ways a candle handler goes wrong."""

    class Missing(Others):
        pass

    class Misspelt(Others):
        async def on_candle_close(self, trader, topic, symbol, data):
            pass

    class WrongParameters(Recorder):
        async def on_candle_closed(self, trader, topic, data):
            pass

    class PlainDef(Recorder):
        def on_candle_closed(self, trader, topic, symbol, data):
            self.calls.append(("on_candle_closed",))

    class RaisesBeforeReturning(Recorder):
        def on_candle_closed(self, trader, topic, symbol, data):
            raise KeyError("close")

    class CoroutineRaises(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, data):
            await asyncio.sleep(0)
            raise ValueError("bad row")


@pytest.mark.parametrize("shape, error, warned_at_connect", [
    (Shapes.Missing, "AttributeError: 'Missing' object has no attribute 'on_candle_closed'", "has no on_candle_closed"),
    (Shapes.Misspelt, "AttributeError: 'Misspelt' object has no attribute 'on_candle_closed'",
     "has no on_candle_closed"),
    (Shapes.WrongParameters, "TypeError: ", None),
    (Shapes.PlainDef, "TypeError: object NoneType can't be used in 'await' expression", "is not a coroutine"),
    (Shapes.RaisesBeforeReturning, "KeyError: 'close'", "is not a coroutine"),
    (Shapes.CoroutineRaises, "ValueError: bad row", None),
], ids=lambda x: x.__name__ if isinstance(x, type) else None)
def test_a_failing_candle_handler_is_reported_once_and_counted(services, capture, shape, error, warned_at_connect):
    perf = asyncio.run(run(shape()))
    assert perf.trades == {"XRPUSDT": []}  # the run completes as before
    errors = flushed(capture, level=ERROR)
    assert len(errors) == 1 and errors[0].startswith("on_candle_closed failed: " + error), errors
    warnings = flushed(capture)
    assert warnings.count("on_candle_closed failed 13 times") == 1
    at_connect = [w for w in warnings if w.startswith("The strategy") and "on_candle_closed" in w]
    if warned_at_connect:
        assert len(at_connect) == 1 and warned_at_connect in at_connect[0], warnings
    else:
        assert at_connect == []
    assert flushed(capture, "maranthex.utils", ERROR) == []


def test_each_kind_of_failure_is_logged_once(services, capture):
    class Alternates(Others):
        n = 0

        async def on_candle_closed(self, trader, topic, symbol, data):
            n, self.n = self.n, self.n + 1
            raise (ValueError if n % 2 else KeyError)(f"row {n}")

    asyncio.run(run(Alternates()))
    errors = flushed(capture, level=ERROR)
    assert errors == ["on_candle_closed failed: KeyError: 'row 0'", "on_candle_closed failed: ValueError: row 1"]
    assert "on_candle_closed failed 13 times" in flushed(capture)


def test_a_failure_s_traceback_is_logged_at_debug(services, capture):
    import logging

    class Deep(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, data):
            self.helper_that_fails()

        def helper_that_fails(self):
            raise ValueError("deep")

    logger = logging.getLogger("maranthex.runtime")
    logger.setLevel(logging.DEBUG)
    try:
        asyncio.run(run(Deep()))
        # Read before the level goes back: a record still queued meets the logger's level when delivered.
        traces = [m for m in flushed(capture, level=10) if m.startswith("on_candle_closed failed: Traceback")]
    finally:
        logger.setLevel(logging.INFO)
    assert len(traces) == 1
    assert "helper_that_fails" in traces[0] and "ValueError: deep" in traces[0]


def test_connect_names_the_handlers_a_run_will_call_and_the_strategy_lacks(services, capture):
    class OnlyCandles:
        async def on_init(self, trader):
            pass

        async def on_candle_closed(self, trader, topic, symbol, data):
            pass

    async def connect():
        await maranthex.runtime.Runtime().connect(backtest_config(datasource_topics=[FUNDING_8H]), OnlyCandles())

    asyncio.run(connect())
    named = sorted(w.split()[4] for w in flushed(capture) if w.startswith("The strategy has no "))
    assert named == ["on_active_order_interval", "on_backtest_complete", "on_datasource_interval",
                     "on_order_update", "on_trade"]


def test_an_event_handler_failure_ends_the_run_and_is_logged(services, capture):
    from test_runtime_backtest import OpenThenClose

    class FailsOnTrade(OpenThenClose):
        async def on_trade(self, trader, trade):
            raise RuntimeError("no")

    with pytest.raises(Exception) as e:
        asyncio.run(run(FailsOnTrade()))
    assert str(e.value).endswith("An error occurred while calling Python's `on_trade` handler: RuntimeError: no")
    assert flushed(capture, level=ERROR) == ["on_trade failed: RuntimeError: no"]
    assert "on_trade failed 1 time" in flushed(capture)


# ---- Fills ------------------------------------------------------------------------------------------
# The bundled 5-minute candles of 2021-11-16 (open, high, low, close): 00:10 1.1588 1.1603 1.125
# 1.1505; 00:15 1.1506 1.1562 1.1447 1.1485; ... 01:00 1.1432 1.1472 1.13 1.1324. A fill is
# stamped with the moment it was made: the close of the candle that filled it (a market order
# placed in the handler of candle 00:10 fills at its close, 00:15).

def xrp_5m_bars() -> dict:
    import json
    import os

    from rt_support import ROOT

    with open(os.path.join(ROOT, "examples", "data", "xrpusdt-perp-5m.json"), encoding="utf-8") as f:
        return {int(r[0]): (float(r[1]), float(r[2]), float(r[3]), float(r[4])) for r in json.load(f)}


FIVE = 300_000
T10, T15, T60 = (ms(t) + FIVE for t in (utc(2021, 11, 16, 0, 10), utc(2021, 11, 16, 0, 15), utc(2021, 11, 16, 1)))
BUY, SELL = OrderSide.Buy, OrderSide.Sell


@pytest.mark.parametrize("hedge, action, fills", [
    # a market order fills at once at the close
    (False, dict(side=BUY), [(T10, BUY, 1.1505)]),
    # a limit buy above the market fills at the next candle's open, not at its own price
    (False, dict(side=BUY, limit=1.2), [(T15, BUY, 1.1506)]),
    # a take-profit below a long fills at the next open
    (False, dict(side=BUY, take_profit=1.1), [(T10, BUY, 1.1505), (T15, SELL, 1.1506)]),
    # a stop-loss above a long fires at the next open
    (False, dict(side=BUY, stop_loss=1.17), [(T10, BUY, 1.1505), (T15, SELL, 1.1506)]),
    # a take-profit above a short fills at the next open
    (False, dict(side=SELL, take_profit=1.2), [(T10, SELL, 1.1505), (T15, BUY, 1.1506)]),
    # take-profit and stop-loss on their own sides: the stop-loss is reached at 01:00, at its price
    (False, dict(side=BUY, take_profit=1.16, stop_loss=1.14), [(T10, BUY, 1.1505), (T60, SELL, 1.14)]),
    # hedge mode: a stop-loss below a short fires at the next open
    (True, dict(side=SELL, stop_loss=1.1), [(T10, SELL, 1.1505), (T15, BUY, 1.1506)]),
], ids=["market", "limit-above", "tp-below-long", "sl-above-long", "tp-above-short", "tp-and-sl",
        "hedge-sl-below-short"])
def test_every_fill_lies_inside_the_candle_that_made_it(services, hedge, action, fills):
    class Opens(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.named("on_candle_closed")) == 3:
                kw = dict(action)
                await trader.open(BYBIT, symbol, kw.pop("side"), 10.0, **kw)

    perf = asyncio.run(run(Opens(), backtest_config(hedge_mode=hedge)))
    trades = perf.trades["XRPUSDT"]
    assert [(t.entry_time, t.side, t.entry_price) for t in trades] == fills
    bars = xrp_5m_bars()
    for t in trades:
        _, high, low, _ = bars[t.entry_time - FIVE]  # the candle that closed at the fill's time
        assert low <= t.entry_price <= high

# ---- Values that are no numbers ------------------------------------------------------------------

INF, NAN = float("inf"), float("nan")


def test_strategy_orders_with_values_that_are_no_numbers_are_refused(services):
    from maranthex.models import Direction, OrderParams, StopParams

    class Orders(Recorder):
        def __init__(self):
            super().__init__()
            self.refusals = []

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.named("on_candle_closed")) != 2:
                return
            calls = [
                lambda: trader.open(BYBIT, symbol, OrderSide.Buy, INF),
                lambda: trader.open(BYBIT, symbol, OrderSide.Buy, 1.0, limit=NAN),
                lambda: trader.open(BYBIT, symbol, OrderSide.Buy, 1.0, take_profit=INF, stop_loss=0.5),
                lambda: trader.open(BYBIT, symbol, OrderSide.Sell, 1.0, take_profit=0.5, stop_loss=-INF),
                lambda: trader.order(OrderParams(OrderSide.Buy, 1.0, symbol, BYBIT,
                                                 stop=StopParams(NAN, Direction.Up))),
                lambda: trader.open(BYBIT, symbol, OrderSide.Buy, 1.0),
                lambda: trader.close(BYBIT, symbol, OrderSide.Buy, INF),
            ]
            for call in calls:
                try:
                    await call()
                    self.refusals.append(None)
                except Exception as e:  # noqa: BLE001
                    self.refusals.append(str(e))

    strategy = Orders()
    perf = asyncio.run(run(strategy))
    assert strategy.refusals == [
        "Failed strategy order: The quantity is invalid: inf",
        "Failed strategy order: The price is invalid: NaN",
        "Failed strategy order: The tp price is invalid: inf",
        "Failed strategy order: The sl price is invalid: -inf",
        "Failed strategy order: The stop price is invalid: NaN",
        None,
        "Failed close order: The quantity is invalid: inf",
    ]
    # Only the one valid order traded.
    assert [(t.side, t.quantity) for t in perf.trades["XRPUSDT"]] == [(OrderSide.Buy, 1.0)]


def test_trader_orders_with_values_that_are_no_numbers_are_never_sent(live_venue, management):
    from test_trader import connect, place

    bybit = live_venue.bybit

    async def main():
        trader = await connect()
        before = len(bybit.orders)
        out = []
        for kw in (dict(quantity=INF), dict(price=NAN), dict(extra_params={"takeProfit": "inf"})):
            with pytest.raises(Exception) as e:
                await place(trader, **kw)
            out.append(str(e.value))
        assert len(bybit.orders) == before
        return out

    prefix = "An error occurred while calling the exchange's rest API: "
    assert asyncio.run(main()) == [prefix + "The quantity is invalid: inf", prefix + "The price is invalid: NaN",
                                   prefix + "The tp price is invalid: inf"]


# ---- Ctrl-C and handlers that never return --------------------------------------------------------

@pytest.fixture
def hanging_service(monkeypatch):
    """A data service that accepts connections and never answers."""
    import socket
    import threading

    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    held, stop = [], threading.Event()

    def accept():
        server.settimeout(0.1)
        while not stop.is_set():
            try:
                held.append(server.accept()[0])
            except OSError:
                continue

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()

    def use():
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", "http://127.0.0.1:%d" % server.getsockname()[1])

    use.held = held  # the connections taken so far
    yield use
    stop.set()
    thread.join()
    for s in held:
        s.close()
    server.close()


class HangsInInit(Recorder):
    async def on_init(self, trader):
        await asyncio.sleep(3600)


@pytest.mark.parametrize("waits_on", ["history download", "on_init"])
def test_ctrl_c_stops_the_run_whatever_it_waits_on(services, hanging_service, capture, waits_on):
    import os
    import signal
    import time

    strategy = HangsInInit() if waits_on == "on_init" else Recorder()

    async def main():
        rt = maranthex.runtime.Runtime()
        await rt.connect(backtest_config(), strategy)
        if waits_on == "history download":
            hanging_service()  # from here on, the downloads hang
        asyncio.get_running_loop().call_later(0.5, os.kill, os.getpid(), signal.SIGINT)
        began = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            await rt.start()
        return time.monotonic() - began

    took = asyncio.run(main())
    assert took < 5, took
    assert "Shutting down runtime..." in flushed(capture)
    assert strategy.named("on_candle_closed") == []


@pytest.mark.parametrize("how", ["Ctrl-C", "cancelling start"])
def test_a_download_left_when_the_run_stops_ends_and_closes_its_connection(services, hanging_service, capture, how):
    """The run stops waiting for its history download, and the download ends with it: the
    service sees the request's connection closed, not held until the request's deadline."""
    import os
    import signal
    import time

    async def main():
        rt = maranthex.runtime.Runtime()
        await rt.connect(backtest_config(), Recorder())
        hanging_service()
        if how == "Ctrl-C":
            asyncio.get_running_loop().call_later(0.5, os.kill, os.getpid(), signal.SIGINT)
            with pytest.raises(KeyboardInterrupt):
                await rt.start()
            return {}
        task = asyncio.ensure_future(rt.start())
        asyncio.get_running_loop().call_later(0.5, task.cancel)
        with pytest.raises(asyncio.CancelledError):
            await task
        return {}

    assert asyncio.run(main()) == {}
    assert hanging_service.held, "the download never reached the service"
    deadline = time.monotonic() + 10
    for conn in list(hanging_service.held):
        while True:  # the request's bytes, then the end the client closed
            conn.settimeout(max(0.01, deadline - time.monotonic()))
            if conn.recv(65536) == b"":
                break


def test_ctrl_c_ends_a_script_and_its_sweep_as_python_does(services):
    """A script whose back-test gets a Ctrl-C: start raises KeyboardInterrupt once the run has
    stopped, so a loop of back-tests goes no further and the script ends as an interrupted Python
    program does (killed by SIGINT: status 130 in a shell)."""
    import os
    import signal
    import subprocess
    import sys

    from rt_support import ROOT

    script = f"""
import asyncio, os, signal, sys
sys.path.insert(0, {ROOT!r} + "/tests/python")
from maranthex.runtime import Runtime
from rt_support import backtest_config

class Interrupted:
    n = 0
    async def on_init(self, trader): pass
    async def on_candle_closed(self, trader, topic, symbol, data):
        self.n += 1
        if self.n == 3:
            os.kill(os.getpid(), signal.SIGINT)
            await asyncio.sleep(5)  # as a long run goes on: the run stops without waiting for this
    async def on_order_update(self, trader, update): pass
    async def on_trade(self, trader, trade): pass
    async def on_active_order_interval(self, trader, orders): pass
    async def on_backtest_complete(self, trader): pass

async def sweep():
    for run in range(3):
        print("run", run, flush=True)
        rt = Runtime()
        await rt.connect(backtest_config(), Interrupted())
        await rt.start()

asyncio.run(sweep())
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    assert out.returncode in (-signal.SIGINT, 130), (out.returncode, out.stderr[-2000:])
    assert out.stdout.splitlines() == ["run 0"], out.stderr[-3000:]
    assert "KeyboardInterrupt" in out.stderr


def test_an_event_handler_still_running_after_the_cut_off_is_named_once(services, capture):
    from test_runtime_backtest import OpenThenClose

    class SlowTrade(OpenThenClose):
        async def on_trade(self, trader, trade):
            await super().on_trade(trader, trade)
            if len(self.named("on_trade")) == 1:
                await asyncio.sleep(1.0)

    with handler_timeout(0.2):
        strategy = SlowTrade()
        perf = asyncio.run(run(strategy))
    # No cut-off: the run waited for it and goes on as before.
    assert len(perf.trades["XRPUSDT"]) == 2 and len(strategy.named("on_trade")) == 2
    assert flushed(capture).count("on_trade is still running 200ms after it started") == 1


def test_the_readme_strategy_snippet_runs_as_written(services):
    """The code of README's "Writing a strategy" against the bundled candles: it completes and no
    handler fails or is missing."""
    import os
    import re
    import subprocess
    import sys

    from rt_support import ROOT

    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## Writing a strategy"):]
    snippet = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    out = subprocess.run([sys.executable, "-c", snippet], capture_output=True, text=True, timeout=300,
                         env=dict(os.environ))
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.startswith("Performance: "), out.stdout  # the printed summary of the run
    assert "failed" not in out.stderr and "The strategy" not in out.stderr, out.stderr[-3000:]
