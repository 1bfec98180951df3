"""End-to-end back-tests: a Python strategy run by Runtime against the local data service and the
fake Bybit instrument endpoint."""
import asyncio
import datetime as dt
import logging
import os
import threading

import pytest

import maranthex
from maranthex import errors
from maranthex.models import (Exchange, OrderSide, OrderUpdate, Performance, Position, RuntimeConfig, RuntimeMode,
                              Symbol)
from maranthex.runtime import DataSourceResult, Runtime, StrategyTrader
from rt_support import ROOT, FUNDING_8H, XRP_5M, backtest_config, handler_timeout, ms, utc, xrp_5m_closes

XRP = Symbol("XRP", "USDT")
BYBIT = Exchange.BybitLinear


async def run(strategy, config=None):
    rt = Runtime()
    await rt.connect(config or backtest_config(), strategy)
    return await rt.start()


class Recorder:
    """Records every handler call; subclasses add behaviour."""

    def __init__(self):
        self.calls = []

    async def on_init(self, trader):
        self.calls.append(("on_init", trader))

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.calls.append(("on_candle_closed", trader, topic, symbol, data))

    async def on_datasource_interval(self, trader, topic, data):
        self.calls.append(("on_datasource_interval", trader, topic, data))

    async def on_backtest_complete(self, trader):
        self.calls.append(("on_backtest_complete", trader))

    async def on_order_update(self, trader, update):
        self.calls.append(("on_order_update", trader, update))

    async def on_trade(self, trader, trade):
        self.calls.append(("on_trade", trader, trade))

    async def on_active_order_interval(self, trader, orders):
        self.calls.append(("on_active_order_interval", trader, orders))

    async def set_param(self, identifier, value):
        self.calls.append(("set_param", identifier, value))

    def named(self, name):
        return [c for c in self.calls if c[0] == name]


class OpenThenClose(Recorder):
    """Buys 10 XRP on the 3rd candle and closes the position on the 10th."""

    def __init__(self):
        super().__init__()
        self.n = 0

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        self.n += 1
        if self.n == 3:
            await trader.open(BYBIT, symbol, OrderSide.Buy, 10.0)
        elif self.n == 10:
            await trader.close(BYBIT, symbol, OrderSide.Buy, 10.0)


def test_backtest_end_to_end_trades_and_performance(services):
    strategy = OpenThenClose()
    perf = asyncio.run(run(strategy))

    closes = xrp_5m_closes()
    t3, t10 = ms(utc(2021, 11, 16, 0, 10)), ms(utc(2021, 11, 16, 0, 45))
    assert isinstance(perf, Performance)
    trades = perf.trades
    assert list(trades) == ["XRPUSDT"]
    # Market orders fill at the close of the candle just seen, stamped with that moment (its close).
    got = [(t.side, t.quantity, t.entry_price, t.entry_time) for t in trades["XRPUSDT"]]
    five = 300_000
    assert got == [(OrderSide.Buy, 10.0, closes[t3], t3 + five), (OrderSide.Sell, 10.0, closes[t10], t10 + five)]

    names = [c[0] for c in strategy.calls]
    assert names[0] == "on_init" and names[-1] == "on_backtest_complete"
    assert len(strategy.named("on_candle_closed")) == 13  # 00:00 to 01:00, both ends
    assert [(t.side, t.entry_price) for (_, _, t) in strategy.named("on_trade")] == [
        (OrderSide.Buy, closes[t3]), (OrderSide.Sell, closes[t10])]
    updates = [u for (_, _, u) in strategy.named("on_order_update")]
    assert updates and all(isinstance(u, OrderUpdate) for u in updates), "fills reach on_order_update"
    assert {(u.symbol.base, u.symbol.quote) for u in updates} == {("XRP", "USDT")}
    # Every call gets its own StrategyTrader with an equal copy of the configuration.
    traders = [c[1] for c in strategy.calls if c[0] != "set_param"]
    assert len({id(t) for t in traders}) == len(traders)
    assert all(isinstance(t, StrategyTrader) for t in traders)


def test_handlers_receive_the_parts_arguments_and_data_maps(services):
    strategy = Recorder()
    config = backtest_config(datasource_topics=[FUNDING_8H], start=utc(2021, 11, 18, 7, 0),
                             end=utc(2021, 11, 18, 9, 0), data_count=3)
    asyncio.run(run(strategy, config))

    candle_topic = XRP_5M + "|Normalized"
    candles = strategy.named("on_candle_closed")
    assert len(candles) == 25
    for _, trader, topic, symbol, data in candles:
        assert topic == candle_topic
        assert (symbol.base, symbol.quote) == ("XRP", "USDT")
        assert list(data) == [candle_topic]
        rows = data[candle_topic]
        assert len(rows) == 3
        assert all(isinstance(k, str) and isinstance(v, str) for r in rows for k, v in r.items())
        starts = [int(r["start"]) for r in rows]
        assert starts == sorted(starts), "oldest row first"
    # The newest row of each call is the candle being handed over, in time order.
    newest = [int(c[4][candle_topic][-1]["start"]) for c in candles]
    assert newest == [ms(utc(2021, 11, 18, 7, 0)) + i * 300_000 for i in range(25)]

    data_calls = strategy.named("on_datasource_interval")
    # The funding row of 00:00 (known at 08:00, within the window); that of 08:00, the last to
    # start within it, is known only at 16:00, after the window's last candle closed (09:05).
    assert len(data_calls) == 1
    _, _, topic, data = data_calls[-1]
    # The handler gets the topic without its last part; the rows are kept under the same key.
    assert "|Normalized" not in topic and topic.startswith(FUNDING_8H)
    assert list(data) == [topic]
    (row,) = data[topic]
    assert row["start"].startswith(str(ms(utc(2021, 11, 18, 0, 0)))[:-3])  # 00:00:00.0xx
    # Rows come when they became known: a funding row covers eight hours ("interval=h8"), so the
    # one of 00:00:00.0xx comes after the candle that closed at 08:00:00.
    kinds = [c[0] for c in strategy.calls if c[0] in ("on_candle_closed", "on_datasource_interval")]
    assert [i for i, k in enumerate(kinds) if k == "on_datasource_interval"] == [12]


class TraderCalls(Recorder):
    """Exercises every StrategyTrader method on the 4th candle."""

    def __init__(self):
        super().__init__()
        self.n = 0
        self.results = {}
        self.kept = None

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.n += 1
        if self.n != 4:
            return
        r = self.results
        r["price"] = await trader.get_current_price(BYBIT, symbol)
        r["balance"] = await trader.get_current_available_balance(BYBIT, symbol)
        r["open"] = await trader.open(BYBIT, symbol, OrderSide.Buy, 5.0, None, None, None)
        r["position"] = await trader.position(exchange=BYBIT, symbol=symbol)
        # The order's side given for the position's: the short leg is empty, nothing is sent.
        r["close_other_side"] = await trader.close(BYBIT, symbol, OrderSide.Sell, 5.0)
        r["close"] = await trader.close(BYBIT, symbol, OrderSide.Buy, 5.0)
        r["close_again"] = await trader.close(BYBIT, symbol, OrderSide.Buy, 5.0)
        try:
            await trader.cancel(BYBIT, symbol, "no-such-order")
        except Exception as e:  # noqa: BLE001
            r["cancel_error"] = str(e)
        try:
            await trader.get_current_price(BYBIT, Symbol("DOGE", "USDT"))
        except Exception as e:  # noqa: BLE001
            r["price_error"] = str(e)
        r["configs"] = (trader.config, trader.config)
        self.kept = trader


def test_strategy_trader_methods_and_error_prefixes(services, capture):
    strategy = TraderCalls()
    config = backtest_config()
    asyncio.run(run(strategy, config))
    r = strategy.results
    closes = xrp_5m_closes()
    assert r["price"] == closes[ms(utc(2021, 11, 16, 0, 15))]
    assert r["balance"] == 10000.0
    assert r["open"].exchange == BYBIT and r["open"].client_order_id
    assert isinstance(r["position"], Position)
    assert (r["position"].long.quantity, r["position"].short.quantity) == (5.0, 0.0)
    assert r["close"] is None and r["close_again"] is None  # no position left: logged, not raised
    assert r["close_other_side"] is None
    maranthex._flush_logs()
    assert [m for m in capture.messages("maranthex.strategy.common", 30)] == [
        "Attempted call to strategy.close(Sell) on the short leg of XRP/USDT, "
        "which holds nothing; its long leg holds 5: to close that, give side Buy (close takes the side of the "
        "position, not of the order); nothing is sent"]
    assert r["cancel_error"].startswith("Failed cancel order: ")
    assert r["price_error"].startswith("Failed getting current price: ")
    a, b = r["configs"]
    assert a is not b and isinstance(a, RuntimeConfig) and repr(a) == repr(b) == repr(config)

    # After the run the strategy task is gone: the request function itself fails, and each
    # method says so with its own prefix.
    from maranthex.models import OrderParams

    t = strategy.kept
    calls = [
        (lambda: t.open(BYBIT, XRP, OrderSide.Buy, 1.0), "Failed strategy order: "),
        (lambda: t.order(OrderParams(OrderSide.Buy, 1.0, XRP, BYBIT)), "Failed strategy order: "),
        (lambda: t.cancel(BYBIT, XRP, "x"), "Failed cancel order: "),
        (lambda: t.close(BYBIT, XRP, OrderSide.Buy, 1.0), "Failed close order: "),
        (lambda: t.get_current_available_balance(BYBIT, XRP), "Failed getting current available balance: "),
        (lambda: t.get_current_price(BYBIT, XRP), "Failed getting current price: "),
        (lambda: t.position(BYBIT, XRP), "Failed getting position: "),
    ]

    async def late():
        out = []
        for call, _ in calls:
            with pytest.raises(Exception) as e:
                await call()
            out.append(str(e.value))
        return out

    assert asyncio.run(late()) == [prefix + "channel closed" for _, prefix in calls]


def test_a_late_request_is_logged_only_when_nothing_can_take_it(services):
    """After a back-test its strategy task is gone, and a request through the trader the
    strategy kept fails with "channel closed". While the Runtime is there, the request had a
    place to go and nothing is logged; once the Runtime is gone too, one WARN says it had none."""
    import gc
    import logging

    from rt_support import Capture

    strategy = Recorder()

    async def finished():
        rt = Runtime()
        await rt.connect(backtest_config(), strategy)
        await rt.start()
        return rt

    async def late():
        with pytest.raises(Exception, match="channel closed"):
            await strategy.named("on_init")[0][1].get_current_price(BYBIT, XRP)

    capture = Capture()
    logger = logging.getLogger("maranthex.runtime")
    logger.addHandler(capture)
    try:
        rt = asyncio.run(finished())
        asyncio.run(late())
        maranthex._flush_logs()
        unsent = [m for m in capture.messages() if m.startswith("Unable to send strategy_req_tx")]
        assert unsent == []
        del rt
        gc.collect()
        asyncio.run(late())
        maranthex._flush_logs()
        unsent = [(lv, m) for (_, lv, m) in capture.records if m.startswith("Unable to send strategy_req_tx")]
        assert [lv for lv, _ in unsent] == [logging.WARNING]
        assert unsent[0][1].startswith("Unable to send strategy_req_tx SendError(GetCurrentPrice { id: ")
    finally:
        logger.removeHandler(capture)


def test_order_params_request_and_refusals(services):
    from maranthex.models import OrderParams

    class Orders(Recorder):
        def __init__(self):
            super().__init__()
            self.n = 0
            self.out = {}

        async def on_candle_closed(self, trader, topic, symbol, data):
            self.n += 1
            if self.n != 2:
                return
            ok = OrderParams(OrderSide.Buy, 2.0, symbol, BYBIT)
            self.out["ok"] = await trader.order(ok)
            bad = OrderParams(OrderSide.Buy, 2.0, Symbol("DOGE", "USDT"), BYBIT)  # not a symbol of the run
            try:
                await trader.order(bad)
            except Exception as e:  # noqa: BLE001
                self.out["bad"] = str(e)

    strategy = Orders()
    asyncio.run(run(strategy))
    assert strategy.out["ok"].client_order_id
    assert strategy.out.get("bad", "").startswith("Failed strategy order: ")


def test_a_raising_candle_handler_is_logged_and_the_run_goes_on(services, capture):
    class Raises(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.named("on_candle_closed")) == 2:
                raise ValueError("bad")

    strategy = Raises()
    perf = asyncio.run(run(strategy))
    assert len(strategy.named("on_candle_closed")) == 13
    assert perf.trades == {"XRPUSDT": []}
    maranthex._flush_logs()
    assert capture.messages("maranthex.runtime", 40) == ["on_candle_closed failed: ValueError: bad"]
    assert "on_candle_closed failed 1 time" in capture.messages("maranthex.runtime", 30)


def test_a_handler_that_is_not_a_coroutine_function_fails_with_the_prefix(services, capture):
    class Plain(Recorder):
        def on_candle_closed(self, trader, topic, symbol, data):
            self.calls.append(("on_candle_closed",))

    strategy = Plain()
    asyncio.run(run(strategy))
    assert len(strategy.named("on_candle_closed")) == 13
    maranthex._flush_logs()
    # One ERROR for the thirteen failures, and their count at the end of the run.
    assert capture.messages("maranthex.runtime", 40) == [
        "on_candle_closed failed: TypeError: object NoneType can't be used in 'await' expression"]
    assert "on_candle_closed failed 13 times" in capture.messages("maranthex.runtime", 30)


@pytest.mark.parametrize("handler, expected", [
    ("on_init", "An error occurred while executing the runtime: "
                "An error occurred while calling Python's `on_init` handler: ValueError: bad"),
    ("on_backtest_complete", "An error occurred while executing the runtime: "
                             "An error occurred while calling Python's `on_backtest_complete` handler: ValueError: bad"),
    ("on_trade", "An error occurred while executing the runtime: "
                 "An error occurred while calling Python's `on_trade` handler: ValueError: bad"),
    ("on_order_update", "An error occurred while executing the runtime: "
                        "An error occurred while calling Python's `on_order_update` handler: ValueError: bad"),
])
def test_failing_handlers_that_end_the_run(services, handler, expected):
    import traceback

    class Fails(OpenThenClose):
        pass

    async def bad(self, *args):
        raise ValueError("bad")

    setattr(Fails, handler, bad)
    with pytest.raises(Exception) as e:
        asyncio.run(run(Fails()))
    assert type(e.value) is Exception
    assert str(e.value) == expected
    # The handler's own exception, with its traceback, is the failure's cause.
    cause = e.value.__cause__
    assert type(cause) is ValueError and str(cause) == "bad"
    assert traceback.extract_tb(cause.__traceback__)[-1].name == "bad"


def test_a_missing_handler_fails_with_the_bare_python_error(services):
    class Bare:
        async def on_init(self, trader):
            pass

        async def on_candle_closed(self, trader, topic, symbol, data):
            pass

    # No active-order list falls within the hour, so the first handler missed is the last one.
    with pytest.raises(Exception) as e:
        asyncio.run(run(Bare(), backtest_config(active_order_interval=120)))
    assert str(e.value) == ("An error occurred while executing the runtime: "
                            "AttributeError: 'Bare' object has no attribute 'on_backtest_complete'")
    assert type(e.value.__cause__) is AttributeError


def test_a_slow_handler_is_cut_off_and_the_replay_goes_on(services, capture):
    class Slow(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.named("on_candle_closed")) == 1:
                await asyncio.sleep(1.0)

    with handler_timeout(0.2):
        strategy = Slow()
        perf = asyncio.run(run(strategy))
    assert len(strategy.named("on_candle_closed")) == 13
    assert isinstance(perf, Performance)
    maranthex._flush_logs()
    assert capture.messages("maranthex.runtime", 30).count("datasource interval callback timed out!") == 1


def test_ctrl_c_raises_keyboard_interrupt_once_the_run_has_stopped_and_restores_ctrl_c(services, capture):
    import os
    import signal

    class Interrupts(OpenThenClose):
        def __init__(self):
            super().__init__()
            self.start_returned = asyncio.Event()
            self.handler_finished = asyncio.Event()

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if self.n == 5:
                os.kill(os.getpid(), signal.SIGINT)
                # The run stops without waiting for this call, which goes on to its end.
                await self.start_returned.wait()
                self.handler_finished.set()

    async def main(strategy):
        rt = Runtime()
        await rt.connect(backtest_config(), strategy)
        with pytest.raises(KeyboardInterrupt):
            await rt.start()
        strategy.start_returned.set()
        await strategy.handler_finished.wait()

    previous = signal.getsignal(signal.SIGINT)
    strategy = Interrupts()
    asyncio.run(main(strategy))
    assert len(strategy.named("on_candle_closed")) == 5
    assert signal.getsignal(signal.SIGINT) is previous
    maranthex._flush_logs()
    assert capture.messages("maranthex.runtime", 30).count("Shutting down runtime...") == 1
    assert capture.messages("maranthex.utils", 40) == []  # the handler neither failed nor was cut off
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(100):
            import time
            time.sleep(0.01)


def test_overlapping_runs_leave_ctrl_c_to_the_one_still_running_then_to_python(services, capture):
    """Two back-tests in one loop, the first to start ending first: a SIGINT while only the second
    still runs stops that run, and once both have ended Ctrl-C is Python's again."""
    import os
    import signal

    first_done = asyncio.Event()

    class Waits(Recorder):
        """Waits, on its 2nd candle, for the other run to end, then interrupts itself and waits for
        its own run to return (which does not wait for this call)."""

        def __init__(self):
            super().__init__()
            self.returned = asyncio.Event()

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.named("on_candle_closed")) == 2:
                await first_done.wait()
                os.kill(os.getpid(), signal.SIGINT)
                await self.returned.wait()

    async def first():
        rt = Runtime()
        await rt.connect(backtest_config(), Recorder())
        await rt.start()
        first_done.set()

    async def second(strategy):
        rt = Runtime()
        await rt.connect(backtest_config(), strategy)
        try:
            await rt.start()
        except KeyboardInterrupt:
            return "interrupted"
        finally:
            strategy.returned.set()
        return "ended"

    async def main(strategy):
        _, how = await asyncio.gather(first(), second(strategy))
        return how

    previous = signal.getsignal(signal.SIGINT)
    waits = Waits()
    try:
        how = asyncio.run(main(waits))
    except KeyboardInterrupt:
        pytest.fail("the SIGINT reached Python while a run was still under way")
    assert how == "interrupted"  # stopped by the SIGINT, which its start then raised
    assert len(waits.named("on_candle_closed")) == 2
    maranthex._flush_logs()
    assert capture.messages("maranthex.runtime", 20).count("Received SIGINT, shutting down...") == 1
    assert signal.getsignal(signal.SIGINT) is previous
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(100):
            import time
            time.sleep(0.01)


def test_start_twice_and_set_param_during_start_are_refused(services):
    class Params(Recorder):
        def __init__(self, rt):
            super().__init__()
            self.rt = rt
            self.refusal = None

        async def on_candle_closed(self, trader, topic, symbol, data):
            if self.refusal is None:
                try:
                    await self.rt.set_param("a", "b")
                except Exception as e:  # noqa: BLE001
                    self.refusal = str(e)

    async def main():
        rt = Runtime()
        strategy = Params(rt)
        await rt.connect(backtest_config(), strategy)
        results = await asyncio.gather(rt.start(), rt.start(), return_exceptions=True)
        await rt.set_param("risk", "0.5")
        return strategy, results

    strategy, results = asyncio.run(main())
    errors = [r for r in results if isinstance(r, Exception) and not isinstance(r, Performance)]
    assert [str(e) for e in errors] == [
        "Failed to acquire mutex lock, Runtime.start() is called more than once: operation would block"]
    assert sum(isinstance(r, Performance) for r in results) == 1
    assert strategy.refusal == (
        "Failed to acquire mutex lock, Runtime.set_param() is called more than once: operation would block")
    assert strategy.named("set_param") == [("set_param", "risk", "0.5")]


def test_start_and_set_param_before_connect_raise():
    rt = Runtime()

    async def main():
        out = []
        for call in (lambda: rt.start(), lambda: rt.set_param("a", "b")):
            with pytest.raises(Exception) as e:
                await call()
            out.append(str(e.value))
        return out

    for text in asyncio.run(main()):
        assert text.startswith("Runtime is not connected")


BAD_INTERVAL = ("Failed to parse config: Invalid candle topic candles-1min-XRP/USDT-bybit: Invalid interval from "
                "topic.: Invalid interval: 1min; a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange>, "
                "its interval one of 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 6h, 12h, 1d, 3d, 1w, 1M")


@pytest.mark.parametrize("config, needle", [
    (lambda: backtest_config(start=utc(2021, 11, 16, 2), end=utc(2021, 11, 16, 1)), "end time lies before"),
    (lambda: backtest_config(candle_topics=["candles-7x-XRP/USDT-bybit"]), "Invalid candle topic"),
    # The interval read, the form and the intervals, in a back-test and a live run alike.
    (lambda: backtest_config(candle_topics=["candles-1min-XRP/USDT-bybit"]), BAD_INTERVAL),
    (lambda: RuntimeConfig(RuntimeMode.LiveTestnet, [], ["candles-1min-XRP/USDT-bybit"], False, 1, data_count=2),
     BAD_INTERVAL),
], ids=["backwards", "bad interval", "1min", "1min live"])
def test_connect_refuses_a_window_backwards_or_a_bad_interval(config, needle, capture):
    try:
        cfg = config()
    except Exception as e:  # noqa: BLE001 - refused already by the configuration itself
        assert "interval" in str(e).lower() or "time" in str(e).lower()
        return
    with pytest.raises(Exception) as e:
        Runtime().connect(cfg, object())
    assert str(e.value).startswith("Failed to parse config: ")
    assert needle in str(e.value)
    maranthex._flush_logs()
    assert capture.messages("maranthex.utils", 40) == ["Exception: " + str(e.value)]


FORM = "a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-5m-XRP/USDT-bybit)"


def live_testnet_config(topic):
    return RuntimeConfig(RuntimeMode.LiveTestnet, [], [topic], False, 1, data_count=2)


def set_later(make_config, topic):
    config = make_config(XRP_5M)
    config.candle_topics = [topic]
    return config


# A blank copied along with a candle topic: its rows would reach the handlers under a topic no
# strategy compares equal to its own. Refused at connect (a blank before the topic already by the
# configuration, as a first word other than "candles"), the blank named, in both kinds of run.
BLANK_TOPICS = {
    "trailing space": (XRP_5M + " ", f'Invalid candle topic "{XRP_5M} ": it ends with a space; {FORM}'),
    "trailing newline": (XRP_5M + "\n", f'Invalid candle topic "{XRP_5M}\\n": it ends with a newline ("\\n"); {FORM}'),
    "trailing tab": (XRP_5M + "\t", f'Invalid candle topic "{XRP_5M}\\t": it ends with a tab ("\\t"); {FORM}'),
    "trailing CRLF": (XRP_5M + "\r\n",
                      f'Invalid candle topic "{XRP_5M}\\r\\n": it ends with a newline ("\\n"); {FORM}'),
    "no-break space in the pair": ("candles-5m-XRP/USDT\u00a0-bybit",
                                   'Invalid candle topic "candles-5m-XRP/USDT\\u00a0-bybit": it holds a no-break space '
                                   f'(U+00A0) after "candles-5m-XRP/USDT"; {FORM}'),
    "leading space": (" " + XRP_5M, "Irrelevant topic passed in for candle topic:  candles (in \" "
                      f"{XRP_5M}\", which begins with a space); {FORM}"),
}
MAKERS = {"back-test": lambda topic: backtest_config(candle_topics=[topic]), "live": live_testnet_config}


@pytest.mark.parametrize("mode", MAKERS)
@pytest.mark.parametrize("case", BLANK_TOPICS)
def test_a_candle_topic_holding_a_blank_is_refused_naming_the_blank(case, mode):
    topic, text = BLANK_TOPICS[case]
    make = MAKERS[mode]
    if text.startswith("Irrelevant"):
        with pytest.raises(Exception) as made:
            make(topic)
        assert str(made.value) == text
    else:
        config = make(topic)
        assert config.candle_topics == [topic + "|Normalized"]
        with pytest.raises(errors.ConfigError) as refused:
            Runtime().connect(config, object())
        assert str(refused.value) == "Failed to parse config: " + text
    # Set on the configuration after it was made: the same words at connect.
    with pytest.raises(errors.ConfigError) as refused:
        Runtime().connect(set_later(make, topic), object())
    assert str(refused.value) == "Failed to parse config: " + text


# A data topic whose first part up to a "|" is "candles" is no candle topic to the replay or the
# live feed (they read the first word up to a "-"): its rows come as those of any data topic.
CANDLES_FIRST = FUNDING_8H.replace("XRP|", "candles|", 1)


def test_a_data_topic_whose_first_part_is_candles_runs_as_data(services):
    def calls(topic):
        strategy = Recorder()
        config = backtest_config(datasource_topics=[topic], start=utc(2021, 11, 18, 7, 0),
                                 end=utc(2021, 11, 19, 9, 0), data_count=3)
        asyncio.run(run(strategy, config))
        return [(c[0], c[2], c[-1]) for c in strategy.calls if c[0] in ("on_candle_closed", "on_datasource_interval")]

    plain, candles_first = calls(FUNDING_8H), calls(CANDLES_FIRST)
    data = [c for c in candles_first if c[0] == "on_datasource_interval"]
    assert len(data) == 4 and all(topic.startswith(CANDLES_FIRST + "&start_time=") for _, topic, _ in data)
    # The same calls in the same order, the topic aside.
    assert [(name, topic.replace("candles|", "XRP|", 1), {topic.replace("candles|", "XRP|", 1): rows
                                                          for topic, rows in data_map.items()})
            for name, topic, data_map in candles_first] == plain


def test_awaitables_need_a_running_loop():
    with pytest.raises(RuntimeError):
        Runtime().connect(backtest_config(), object())


def test_datasource_result_without_candles():
    r = DataSourceResult.new()
    with pytest.raises(Exception) as e:
        r.candles()
    assert str(e.value) == "No candles found"


# A back-test whose downloads the data service cannot serve: its history answered 503, 500, a
# proxy's 502 page or 429, the service unreachable, the credentials refused (401, 403), a candle
# topic or a data topic it does not know (404). Each raises the class a live start raises for the
# same failure, with the live start's text: the topic, the service's own words and the host.
def served_history(fault):
    from tools.datasource_service.data import Store
    from tools.datasource_service.server import Options, Service

    options = Options()
    service = Service(("127.0.0.1", 0), Store(os.path.join(ROOT, "examples", "data")), options)
    if fault in (True, "page") or isinstance(fault, int):
        service.history_down = fault
    elif fault == "key":
        options.api_key = "another key"
    return service


UNKNOWN_DATA = "XRP|XRPUSDT|indicator/nope?symbol=XRPUSDT"
HISTORY = "candles-5m-XRP/USDT-bybit|Normalized"
UNHAD = f"The history of {HISTORY} could not be had from the data service: "
REFUSED = f"The data service refused the history of {HISTORY}: "
HOST = " (host {host}, from DATASOURCE_RESTFUL_HOST)"


@pytest.mark.parametrize("fault, topics, raised, text, retry_after", [
    (True, {}, errors.ServiceUnavailableError, UNHAD + "history unavailable (HTTP 503 Service Unavailable)", None),
    (503, {}, errors.ServiceUnavailableError, UNHAD + "history unavailable (HTTP 503 Service Unavailable)", 30.0),
    (500, {}, errors.ServiceUnavailableError, UNHAD + "history unavailable (HTTP 500 Internal Server Error)", None),
    ("page", {}, errors.ServiceUnavailableError,
     UNHAD + "HTTP 502 Bad Gateway: <html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>", None),
    ("unreachable", {}, errors.ServiceUnavailableError,
     UNHAD + "request to the data service failed: could not connect: Connection refused", None),
    (429, {}, errors.RateLimitError, REFUSED + "too many requests (HTTP 429 Too Many Requests)", 30.0),
    ("key", {}, errors.AuthenticationError, REFUSED + "Invalid api key or secret (HTTP 401 Unauthorized)", None),
    (403, {}, errors.AuthenticationError, REFUSED + "history unavailable (HTTP 403 Forbidden)", None),
    (None, {"candle_topics": ["candles-3m-XRP/USDT-bybit"]}, errors.ConfigError,
     "The data service refused the history of candles-3m-XRP/USDT-bybit|Normalized: No candles for XRP/USDT at "
     "interval 3m (HTTP 404 Not Found)", None),
    (None, {"datasource_topics": [UNKNOWN_DATA]}, errors.ConfigError,
     f"The data service refused the history of {UNKNOWN_DATA}|Normalized: Unknown data topic: "
     f"{UNKNOWN_DATA}|Normalized (HTTP 404 Not Found)", None),
], ids=["history 503", "history 503 with Retry-After", "history 500", "history 502 page", "unreachable",
        "history 429", "history 401", "history 403", "candle topic 404", "data topic 404"])
def test_a_backtest_the_data_service_cannot_serve_raises_by_class(services, monkeypatch, fault, topics, raised,
                                                                   text, retry_after):
    service = served_history(fault)
    threading.Thread(target=service.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    host = "127.0.0.1:1" if fault == "unreachable" else f"127.0.0.1:{service.server_address[1]}"
    monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", f"http://{host}")
    try:
        with pytest.raises(raised) as failed:
            asyncio.run(run(Recorder(), backtest_config(**topics)))
    finally:
        service.shutdown()
        service.server_close()
    assert type(failed.value) is raised
    assert str(failed.value) == ("An error occurred while executing the runtime: " + text +
                                 HOST.format(host=host)), str(failed.value)
    assert getattr(failed.value, "retry_after", None) == retry_after


def test_watchers_end_when_start_fails_and_ctrl_c_is_python_s_again(services, capture):
    import signal

    class FailsAtInit(Recorder):
        async def on_init(self, trader):
            raise ValueError("bad")

    previous = signal.getsignal(signal.SIGINT)
    with pytest.raises(Exception):
        asyncio.run(run(FailsAtInit()))
    maranthex._flush_logs()
    assert capture.messages("maranthex.runtime", 20).count("Shutting down heartbeat task...") == 1
    assert signal.getsignal(signal.SIGINT) is previous


@pytest.mark.parametrize("moment", ["at once", "in on_init", "at the third candle", "by on_init",
                                    "by the third candle's handler"])
def test_cancelling_start_stops_the_run_and_frees_the_lock(services, capture, moment):
    """`start` cancelled before it ran, while `on_init` is awaited, or while a candle's handler is,
    or by the run's own handler (`on_init`, a candle's, cancelling the task awaiting the start as a
    supervisor giving up would, in the middle of the run's step): the run has stopped, its lock
    free, when the cancellation reaches the caller, so a connect made at once is no "a run is under
    way"; the handler in flight finishes, no later one follows, and nothing is logged as failed."""
    class Slow(Recorder):
        def __init__(self):
            super().__init__()
            self.reached = asyncio.Event()
            self.release = asyncio.Event()
            self.ended = []
            self.waiting = None  # the task awaiting the start, for the moments a handler cancels it

        async def on_init(self, trader):
            await super().on_init(trader)
            if moment == "in on_init":
                await self.hold()
            elif moment == "by on_init" and self.waiting is not None:
                self.waiting.cancel()

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.named("on_candle_closed")) != 3:
                return
            if moment == "at the third candle":
                await self.hold()
            elif moment == "by the third candle's handler" and self.waiting is not None:
                self.waiting.cancel()

        async def hold(self):
            if self.release.is_set():
                return
            self.reached.set()
            await self.release.wait()
            self.ended.append(len(self.named("on_candle_closed")))

    held = moment in ("in on_init", "at the third candle")

    async def main():
        rt = Runtime()
        strategy = Slow()
        await rt.connect(backtest_config(), strategy)
        task = asyncio.ensure_future(rt.start())
        if held:
            await strategy.reached.wait()
        if moment.startswith("by "):
            strategy.waiting = task
        else:
            task.cancel()
        done, _ = await asyncio.wait({task}, timeout=30)
        assert done, "the cancelled start never ended"
        with pytest.raises(asyncio.CancelledError):
            await task
        strategy.waiting = None
        await rt.connect(backtest_config(), strategy)  # at once: the cancelled run has stopped
        seen = len(strategy.named("on_candle_closed"))
        inits = len(strategy.named("on_init"))
        strategy.release.set()  # the call in flight finishes; no later candle follows
        while held and not strategy.ended:
            await asyncio.sleep(0)
        for _ in range(20):
            await asyncio.sleep(0)
        after = len(strategy.named("on_candle_closed"))
        # The lock is free again: a second start runs (the strategy task has not been shut down).
        second = await rt.start()
        return inits, seen, after, second

    inits, seen, after, second = asyncio.run(main())
    assert inits == (0 if moment == "at once" else 1)  # cancelled before it ran: it never ran
    assert seen == (3 if "third" in moment else 0)
    assert after <= seen + 1  # the cancellation reaches the run while the replay may take one more row
    assert isinstance(second, Performance)
    maranthex._flush_logs()
    assert [m for _, level, m in capture.records if level >= logging.ERROR] == []


def test_interpreter_exit_during_a_run_is_clean(services):
    import subprocess
    import sys

    from rt_support import ROOT

    script = f"""
import asyncio, logging, sys
sys.path.insert(0, {ROOT!r} + "/tests/python")
logging.basicConfig(level=logging.DEBUG)
from maranthex.runtime import Runtime
from rt_support import backtest_config

class Forever:
    async def on_init(self, trader): pass
    async def on_candle_closed(self, trader, topic, symbol, data):
        await asyncio.sleep(10)
    async def on_backtest_complete(self, trader): pass

async def main():
    rt = Runtime()
    await rt.connect(backtest_config(), Forever())
    asyncio.ensure_future(rt.start())
    await asyncio.sleep(0.3)
    print("leaving", flush=True)

loop = asyncio.new_event_loop()
loop.run_until_complete(main())
# The loop is left with a run in progress; the interpreter exits from here.
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    assert "leaving" in out.stdout
    assert "Fatal Python error" not in out.stderr


def test_methods_show_their_keyword_signatures():
    import inspect

    expected = {
        (Runtime, "connect"): ["self", "_config", "py_strategy"],
        (Runtime, "start"): ["self"],
        (Runtime, "set_param"): ["self", "identifier", "value"],
        (DataSourceResult, "new"): [],
        (DataSourceResult, "candles"): ["self"],
        (StrategyTrader, "open"): ["self", "exchange", "symbol", "side", "quantity", "limit", "take_profit", "stop_loss"],
        (StrategyTrader, "order"): ["self", "params"],
        (StrategyTrader, "cancel"): ["self", "exchange", "symbol", "id"],
        (StrategyTrader, "close"): ["self", "exchange", "symbol", "side", "quantity"],
        (StrategyTrader, "get_current_available_balance"): ["self", "exchange", "symbol"],
        (StrategyTrader, "get_current_price"): ["self", "exchange", "symbol"],
        (StrategyTrader, "position"): ["self", "exchange", "symbol"],
    }
    for (cls, name), params in expected.items():
        assert list(inspect.signature(getattr(cls, name)).parameters) == params, name
    assert [p.default for p in inspect.signature(StrategyTrader.open).parameters.values()][-3:] == [None] * 3
    for cls in (Runtime, DataSourceResult, StrategyTrader):
        assert cls.__module__ == "maranthex.runtime"


def test_start_again_runs_the_whole_backtest_again_with_the_same_calls(services):
    """A back-test's trader is spent once it has run: a later start runs the whole back-test
    again, and gives the same handler calls, fills and summary every time."""

    class Calls(OpenThenClose):
        def __init__(self):
            super().__init__()
            self.runs = []

        async def on_init(self, trader):
            self.n = 0
            self.runs.append([])

        def note(self, *what):
            self.runs[-1].append(what)

        async def on_candle_closed(self, trader, topic, symbol, data):
            self.note("candle", data[topic][-1]["start"], await trader.get_current_price(BYBIT, symbol))
            await super().on_candle_closed(trader, topic, symbol, data)

        async def on_order_update(self, trader, update):
            self.note("update", str(update.status), update.filled_size, update.updated_time)

        async def on_trade(self, trader, trade):
            self.note("trade", trade.entry_time, trade.entry_price)

        async def on_active_order_interval(self, trader, orders):
            self.note("active", len(orders))

    async def main():
        rt = Runtime()
        strategy = Calls()
        await rt.connect(backtest_config(), strategy)
        perfs = [await rt.start() for _ in range(3)]
        return perfs, strategy.runs

    perfs, runs = asyncio.run(main())
    assert len(runs) == 3 and runs[0] == runs[1] == runs[2]
    assert sum(1 for c in runs[0] if c[0] == "candle") == 13 and sum(1 for c in runs[0] if c[0] == "trade") == 2
    assert repr(perfs[0]) == repr(perfs[1]) == repr(perfs[2]) and len(perfs[0].trades["XRPUSDT"]) == 2
    assert perfs[0].summary() == perfs[2].summary()


def test_a_configuration_switched_to_paper_fails_to_build(capture):
    from maranthex.models import RuntimeMode

    config = backtest_config()
    config.mode = RuntimeMode.Paper

    async def main():
        with pytest.raises(Exception) as e:
            await Runtime().connect(config, object())
        return str(e.value)

    assert asyncio.run(main()) == "Failed to create a runtime: Backtest must have start_date"
    maranthex._flush_logs()
    assert capture.messages("maranthex.utils", 40) == [
        "Exception: Failed to create a runtime: Backtest must have start_date"]


def test_runtime_objects_do_not_leak_descriptors():
    import gc
    import os

    def fds():
        return len(os.listdir("/proc/self/fd"))

    for _ in range(10):
        Runtime()
    gc.collect()
    before = fds()
    for _ in range(2000):
        Runtime()
    gc.collect()
    assert fds() - before < 5
