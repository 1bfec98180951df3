"""A parameter sweep as a quant writes one: a single Runtime connected again for each strategy and
window runs what it was last given (nothing after a connect that failed), and the records of each
run are in the caller's handlers as soon as `start` returns, also with several runs going on in
parallel processes."""
import asyncio
import logging
import multiprocessing
import threading
import time

import pytest

from maranthex.errors import ConfigError
from maranthex.models import Exchange, OrderSide, Performance
from maranthex.runtime import Runtime
from rt_support import FUNDING_8H, backtest_config, ms, utc, xrp_5m_closes
from test_runtime_backtest import Recorder

BYBIT = Exchange.BybitLinear
WARN, ERROR = 30, 40

# Two windows of the bundled XRP/USDT 5-minute candles: 13 and 7 candles, both ends included.
WINDOW_A = dict(start=utc(2021, 11, 16), end=utc(2021, 11, 16, 1), data_count=3, initial_capital=10000.0)
WINDOW_B = dict(start=utc(2021, 11, 17, 6), end=utc(2021, 11, 17, 6, 30), data_count=5, initial_capital=5000.0)


def starts(window) -> list[int]:
    return list(range(ms(window["start"]), ms(window["end"]) + 1, 300_000))


class Buys(Recorder):
    """Buys 10 XRP on its 3rd candle; keeps the start and the data map's length of each candle."""

    def __init__(self):
        super().__init__()
        self.candles = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.candles.append((int(data[topic][-1]["start"]), len(data[topic])))
        if len(self.candles) == 3:
            await trader.open(BYBIT, symbol, OrderSide.Buy, 10.0)


class Watches(Buys):
    """Trades nothing."""

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.candles.append((int(data[topic][-1]["start"]), len(data[topic])))


def test_a_sweep_on_one_runtime_runs_each_strategy_on_its_own_window(services):
    runs = [(Buys(), WINDOW_A), (Watches(), WINDOW_B), (Buys(), WINDOW_A)]

    async def sweep():
        rt = Runtime()
        results = []
        for strategy, window in runs:
            await rt.connect(backtest_config(**window), strategy)
            results.append(await rt.start())
        return results

    perfs = asyncio.run(sweep())
    for strategy, window in runs:
        assert strategy.candles == [(t, window["data_count"]) for t in starts(window)]
    bought_at = ms(utc(2021, 11, 16, 0, 10))
    assert [(t.side, t.entry_price) for t in perfs[0].trades["XRPUSDT"]] == [
        (OrderSide.Buy, xrp_5m_closes()[bought_at])]
    # The second configuration's capital, and the second strategy's (absent) trades.
    assert perfs[1].trades == {"XRPUSDT": []} and perfs[1].summary()["final_equity"] == 5000.0
    assert repr(perfs[2]) == repr(perfs[0])


def test_of_connects_made_together_the_last_one_called_is_run(services):
    first, last = Buys(), Watches()

    async def main():
        rt = Runtime()
        await asyncio.gather(rt.connect(backtest_config(**WINDOW_A), first),
                             rt.connect(backtest_config(**WINDOW_B), last))
        return await rt.start()

    perf = asyncio.run(main())
    assert first.calls == [] and [t for t, _ in last.candles] == starts(WINDOW_B)
    assert perf.summary()["final_equity"] == 5000.0


def test_a_connect_while_the_run_goes_on_is_refused_and_the_run_keeps_its_strategy(services):
    text = ("Failed to connect, a run is under way: Runtime.connect() replaces the strategy and the configuration "
            "only once the run has ended")

    class Reconnects(Buys):
        def __init__(self, rt):
            super().__init__()
            self.rt = rt
            self.refusals = []

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.candles) == 2:
                with pytest.raises(Exception) as refused:
                    self.rt.connect(backtest_config(**WINDOW_B), Watches())
                self.refusals.append((type(refused.value), str(refused.value)))

    async def main():
        rt = Runtime()
        strategy = Reconnects(rt)
        await rt.connect(backtest_config(**WINDOW_A), strategy)
        perf = await rt.start()
        # Once the run has ended, the same call is taken.
        after = Watches()
        await rt.connect(backtest_config(**WINDOW_B), after)
        return strategy, perf, after, await rt.start()

    strategy, perf, after, perf_after = asyncio.run(main())
    assert strategy.refusals == [(Exception, text)]
    assert [t for t, _ in strategy.candles] == starts(WINDOW_A) and len(perf.trades["XRPUSDT"]) == 1
    assert [t for t, _ in after.candles] == starts(WINDOW_B) and isinstance(perf_after, Performance)


# A connect that fails: at once (a refused configuration, a value that is no configuration or no
# strategy, arguments that do not bind) or from its awaitable (a candle topic whose pair the venue
# does not list, a ConfigError too). Each connects `strategy` on window B, but for its fault.
def connect_b(**config):
    return lambda rt, strategy: rt.connect(backtest_config(**config, **WINDOW_B), strategy)


def connect_config():
    return backtest_config(**WINDOW_B)


def with_candle_topics(config, topics):
    config.candle_topics = topics
    return config


FAILED_CONNECTS = {
    "data topic interval": (connect_b(datasource_topics=[FUNDING_8H.replace("h8", "1h")]),
                            ConfigError, "Failed to parse config: Data topic " + FUNDING_8H.replace("h8", "1h") +
                            ": its interval \"1h\" is none of the data service's codes m1, m3, m5, m15, m30, h1, h2, "
                            "h4, h6, h8, h12 (1h is h1)"),
    "unknown candle topic": (connect_b(candle_topics=["candles-5m-NOPE/USD-bybit"]),
                             ConfigError, "Failed to create a runtime: An error occurred while calling the exchange's "
                                          "rest API: Unable to find symbol info for NOPEUSD, the pair of candle topic "
                                          "candles-5m-NOPE/USD-bybit"),
    # A first word in capitals passes the configuration, which reads it in any case; the run
    # would replay its rows as no candles.
    **{f"candle topic's first word {word}": (
        connect_b(candle_topics=["candles-5m-XRP/USDT-bybit", f"{word}-5m-XRP/USDT-bybit"]), ConfigError,
        f"Failed to parse config: Invalid candle topic {word}-5m-XRP/USDT-bybit: its first word \"{word}\" is read "
        "only in lower case; a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> "
        "(candles-5m-XRP/USDT-bybit)") for word in ("Candles", "CANDLES")},
    "candle topic's pair in lower case": (
        connect_b(candle_topics=["candles-5m-xrp/usdt-bybit"]), ConfigError,
        "Failed to create a runtime: An error occurred while calling the exchange's rest API: Unable to find symbol "
        "info for xrpusdt, the pair of candle topic candles-5m-xrp/usdt-bybit (a pair is written in capitals: "
        "candles-5m-XRP/USDT-bybit)"),
    # A data topic of that first word would be replayed as candles.
    "data topic's first word candles": (
        connect_b(datasource_topics=["candles-5m-XRP/USDT-bybit|XRPUSDT|price_ohlc?symbol=XRPUSDT&interval=m5"]),
        ConfigError, "Failed to parse config: Invalid datasource topic candles-5m-XRP/USDT-bybit|XRPUSDT|price_ohlc?"
        "symbol=XRPUSDT&interval=m5: a topic whose first word is \"candles\" is read as a candle topic; give a "
        "candle topic among candle_topics (a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> "
        "(candles-5m-XRP/USDT-bybit)), and a data topic another first word"),
    # A topic set on the configuration after it was made is checked as the constructor checks it.
    "candle topic set later without a pair": (
        lambda rt, strategy: rt.connect(with_candle_topics(connect_config(), ["candles-5m-XRPUSDT-bybit"]), strategy),
        ConfigError, "Failed to parse config: Invalid topic passed in for candle topic: candles-5m-XRPUSDT-bybit. "
        "Perhaps the passed Symbol was not a pair? A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> "
        "(candles-5m-XRP/USDT-bybit)"),
    "no configuration": (lambda rt, strategy: rt.connect("candles-5m-XRP/USDT-bybit", strategy), TypeError,
                         "argument '_config': 'str' object cannot be converted to 'RuntimeConfig'"),
    "None for the configuration": (lambda rt, strategy: rt.connect(None, strategy), TypeError,
                                   "argument '_config': 'NoneType' object cannot be converted to 'RuntimeConfig'"),
    "None for the strategy": (lambda rt, strategy: rt.connect(backtest_config(**WINDOW_B), None), TypeError,
                              "argument 'py_strategy': None is no strategy: give an object with the async handler "
                              "methods"),
    "no strategy": (lambda rt, strategy: rt.connect(backtest_config(**WINDOW_B)), TypeError,
                    "Runtime.connect() missing 1 required positional argument: 'py_strategy'"),
    "a third argument": (lambda rt, strategy: rt.connect(backtest_config(**WINDOW_B), strategy, 1), TypeError,
                         "Runtime.connect() takes 2 positional arguments but 3 were given"),
    "keywords of other names": (lambda rt, strategy: rt.connect(config=backtest_config(**WINDOW_B), strategy=strategy),
                                TypeError, "Runtime.connect() got an unexpected keyword argument 'config'"),
    "an argument given twice": (lambda rt, strategy: rt.connect(backtest_config(**WINDOW_B), _config=strategy),
                                TypeError, "Runtime.connect() got multiple values for argument '_config'"),
}


@pytest.mark.parametrize("failure", FAILED_CONNECTS)
def test_a_failed_connect_between_two_good_ones_leaves_nothing_connected(services, failure):
    connect, error, text = FAILED_CONNECTS[failure]
    first, refused, last = Buys(), Watches(), Watches()

    async def sweep():
        rt = Runtime()
        await rt.connect(backtest_config(**WINDOW_A), first)
        results = [await rt.start()]
        with pytest.raises(Exception) as failed:
            await connect(rt, refused)
        results.append((type(failed.value), str(failed.value)))
        # What was connected before is gone: the sweep cannot report it under these parameters.
        for call in (rt.start, lambda: rt.set_param("a", "b")):
            with pytest.raises(Exception) as not_connected:
                await call()
            results.append(str(not_connected.value))
        await rt.connect(_config=backtest_config(**WINDOW_B), py_strategy=last)
        results.append(await rt.start())
        return results

    perf_a, refusal, *not_connected, perf_b = asyncio.run(sweep())
    assert refusal == (error, text)
    assert not_connected == ["Runtime is not connected: await Runtime.connect() before this call"] * 2
    assert [t for t, _ in first.candles] == starts(WINDOW_A) and len(perf_a.trades["XRPUSDT"]) == 1
    assert refused.calls == [] and refused.candles == []
    assert [t for t, _ in last.candles] == starts(WINDOW_B) and perf_b.summary()["final_equity"] == 5000.0


# ---- Records of a run -----------------------------------------------------------------------------


class SlowHandler(logging.Handler):
    """Keeps (level, message) of the records of `maranthex.runtime` that reach it; a record handed
    over from another thread than the caller's (the download's, say) takes a while, as on a busy
    machine, and the records queued behind it wait."""

    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        if threading.current_thread() is not threading.main_thread():
            time.sleep(0.05)
        if record.name == "maranthex.runtime":
            self.records.append((record.levelno, record.getMessage()))


class FailsOnce(Watches):
    def __init__(self, label):
        super().__init__()
        self.label = label

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        if len(self.candles) == 2:
            raise ValueError(f"bad candle in run {self.label}")


def records_when_start_returns(label: int) -> list[tuple[int, str]]:
    """Runs a back-test whose data topic has no row in the window (a WARN naming it) and whose
    candle handler raises once (an ERROR, and a WARN counting it at the end); gives the records of
    `maranthex.runtime` that its handler holds the moment `start` returns."""
    handler = SlowHandler()
    root = logging.getLogger()
    root.addHandler(handler)
    logging.getLogger("maranthex").setLevel(logging.INFO)

    async def main():
        rt = Runtime()
        await rt.connect(backtest_config(datasource_topics=[FUNDING_8H], **WINDOW_A), FailsOnce(label))
        handler.records.clear()
        await rt.start()
        return list(handler.records)

    try:
        return asyncio.run(main())
    finally:
        root.removeHandler(handler)
        logging.getLogger("maranthex").setLevel(logging.NOTSET)


def expected_records(label: int) -> list[tuple[int, str]]:
    return [(ERROR, f"on_candle_closed failed: ValueError: bad candle in run {label}"),
            (WARN, "on_candle_closed failed 1 time")]


def test_every_record_of_a_run_is_in_the_handler_when_start_returns(services):
    got = records_when_start_returns(0)
    (unseen,) = [m for lv, m in got if lv == WARN and m.startswith("No row of ")]
    assert FUNDING_8H in unseen
    assert [r for r in got if r[1].startswith("on_candle_closed failed")] == expected_records(0)


def test_the_records_of_eight_runs_in_parallel_processes_are_each_in_their_handler(services):
    with multiprocessing.get_context("spawn").Pool(8) as pool:
        results = pool.map_async(records_when_start_returns, range(8)).get(timeout=300)
    for label, got in enumerate(results):
        assert [m for lv, m in got if lv == WARN and m.startswith("No row of ") and FUNDING_8H in m] != [], label
        assert [r for r in got if r[1].startswith("on_candle_closed failed")] == expected_records(label)
