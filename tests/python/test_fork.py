"""The module in processes forked from one that has run back-tests (multiprocessing's default on
Linux) and in spawned ones: each child runs its own back-tests to the end; what the parent made
before the fork stays the parent's."""
import asyncio
import multiprocessing
import os
import signal
from datetime import datetime, timezone

import pytest

from maranthex.models import RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime
from test_runtime_truthful import Others

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")


class Counter(Others):
    def __init__(self):
        self.candles = 0

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.candles += 1


class SlowCounter(Counter):
    async def on_candle_closed(self, trader, topic, symbol, data):
        self.candles += 1
        await asyncio.sleep(0.001)


def backtest(day: int, topic: str = "candles-1h-BTC/USD-bybit", strategy=None,
             interrupt_after: float | None = None) -> tuple[int, int]:
    """One day of BTC/USD candles (25 hourly ones with both ends): (day, candles seen). With
    `interrupt_after`, a Ctrl-C is sent to this process that many seconds into the run."""
    config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=[topic],
                           hedge_mode=False, active_order_interval=60, initial_capital=1000.0,
                           start_time=datetime(2022, 1, day, tzinfo=timezone.utc),
                           end_time=datetime(2022, 1, day + 1, tzinfo=timezone.utc), data_count=2)
    strategy = strategy or Counter()

    async def main():
        runtime = Runtime()
        await runtime.connect(config, strategy)
        if interrupt_after is not None:
            asyncio.get_running_loop().call_later(interrupt_after, os.kill, os.getpid(), signal.SIGINT)
        await runtime.start()

    asyncio.run(main())
    return day, strategy.candles


@pytest.fixture
def parent_ran_a_backtest(services):
    """The parent's pool, log delivery and contexts are running when the children are made."""
    assert backtest(3) == (3, 25)


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_pool_of_four_runs_backtests_after_one_in_the_parent(parent_ran_a_backtest, method):
    context = multiprocessing.get_context(method)
    with context.Pool(4) as pool:
        results = pool.map_async(backtest, [4, 5, 6, 7, 8, 9, 10, 11])
        # A child that hangs makes this fail rather than wait for ever.
        assert results.get(timeout=120) == [(day, 25) for day in range(4, 12)]
    assert backtest(12) == (12, 25)  # and the parent goes on


class Child:
    """A forked child that runs `work` and reports its text (or its exception) through a pipe,
    never returning into pytest; `report()` waits for it and gives its exit code and text."""

    def __init__(self, work):
        read, write = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            status = 1
            try:
                os.write(write, work().encode())
                status = 0
            except BaseException as e:  # noqa: BLE001 - the child's report is the pipe
                os.write(write, f"{type(e).__name__}: {e}".encode())
            finally:
                os._exit(status)
        os.close(write)
        self.read = read

    def report(self) -> tuple[int, str]:
        with os.fdopen(self.read) as f:
            text = f.read()
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status), text


def test_a_forked_child_runs_a_backtest_and_refuses_the_parents_runtime(parent_ran_a_backtest):
    kept = Runtime()  # made before the fork: the parent's

    def work():
        result = repr(backtest(4))

        async def reuse():
            try:
                await kept.connect(RuntimeConfig(RuntimeMode.Live, [], [], False, 1, data_count=1), Counter())
            except RuntimeError as e:
                return str(e)
            return "no error"

        return f"{result}\n{asyncio.run(reuse())}"

    status, report = Child(work).report()
    assert status == 0, report
    result, refused = report.split("\n")
    assert result == "(4, 25)"
    assert refused == ("this object was made before the process forked and belongs to the parent process; make a "
                       "new one here")
    assert backtest(5) == (5, 25)



def test_a_ctrl_c_sent_to_the_parent_stops_the_parent_alone(parent_ran_a_backtest):
    """Parent and child each listen for Ctrl-C during their runs; one sent to the parent is
    never taken by the child."""
    child = Child(lambda: repr(backtest(4, "candles-1m-BTC/USD-bybit", SlowCounter())))
    with pytest.raises(KeyboardInterrupt):
        backtest(5, "candles-1m-BTC/USD-bybit", SlowCounter(), interrupt_after=0.5)
    status, report = child.report()
    assert status == 0, report
    assert report == "(4, 1441)"
