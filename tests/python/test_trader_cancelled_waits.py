"""Cancelling an awaitable of `Trader` at any moment around its result's arrival ends that await
with CancelledError or its result, never the process; a batch or update a cancelled listen had
taken is returned by the next listen. Each row runs `cancelled_waits.py` in a process of its own
pinned to one core (where the race between the result and the cancellation is closest), against
Bybit's REST and private-stream stand-ins on loopback: `listen_position_update`,
`listen_order_update`, `get_open_positions` and `place_order` × a cancellation just before, at and
just after the result comes, and of the task awaiting it as it comes (see that script for how each
moment is made). A placement whose caller left before its outcome came is told by one WARNING
naming the order's ids; a read is never told.

MARANTHEX_CANCEL_ITERATIONS sets the iterations of a row (default 100). MARANTHEX_CANCEL_STRESS,
"SECONDS[:PERIOD_MS]", adds a run of that length in which the venue pushes a position change and
an order every PERIOD_MS (default 5) while readers read with `asyncio.wait_for(listen, period)`
(off by default: it is a soak, minutes long)."""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "cancelled_waits.py")
ITERATIONS = int(os.environ.get("MARANTHEX_CANCEL_ITERATIONS", "100"))
STRESS = os.environ.get("MARANTHEX_CANCEL_STRESS", "")


def one_core() -> int:
    """The core the runs are pinned to: the last this process may use."""
    return max(os.sched_getaffinity(0))


def run_pinned(*args, timeout: float) -> dict:
    """Runs the script on one core; its JSON summary. A crash fails with the signal named."""
    core = one_core()
    done = subprocess.run([sys.executable, SCRIPT, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, cwd=os.path.dirname(os.path.dirname(HERE)),
                          env={**os.environ, "MARANTHEX_CANCEL_CORE": str(core)})
    tail = "\n".join(done.stderr.strip().splitlines()[-30:])
    assert done.returncode >= 0, f"the process died of signal {-done.returncode}:\n{tail}"
    assert done.returncode == 0, tail
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("moment", ["before", "at", "after", "resuming"])
@pytest.mark.parametrize("op", ["position", "order", "rest", "place"])
def test_a_cancelled_await_ends_with_its_result_or_cancelled_and_loses_nothing(op, moment):
    summary = run_pinned("table", op, moment, ITERATIONS, timeout=60 + ITERATIONS)
    assert summary["cancelled"] + summary["result"] == ITERATIONS
    if moment == "after":  # cancelling a done awaitable changes nothing
        assert summary["result"] == ITERATIONS
    elif (op, moment) == ("place", "at"):  # the loop ran while the placement went out: its reply may come first
        assert summary["cancelled"] > 0, summary
    else:
        assert summary["cancelled"] == ITERATIONS
    streamed = op in ("position", "order")
    if streamed:
        assert summary["last"] == ITERATIONS  # the last batch read is the venue's last state
    if moment == "at" and streamed:
        # The batch was taken by the cancelled listen (and handed to the next one) in some rows.
        assert summary["given_back"] > 0, summary
    if moment == "resuming" and op != "rest":
        assert summary["given_back"] == ITERATIONS, summary  # every result came, none reached the task
    # Every order placed reached its caller or a WARNING naming it; nothing else is told.
    assert summary["lost"] == {}, summary
    if op == "place":
        assert summary["warned"] == summary["placed"] - summary["result"], summary
        if moment in ("at", "resuming"):  # placed, and cancelled as (or after) the reply came
            assert summary["warned"] > 0, summary
    else:
        assert summary["warned"] == 0, summary


@pytest.mark.skipif(not STRESS, reason="a soak: MARANTHEX_CANCEL_STRESS=SECONDS[:PERIOD_MS] runs it")
def test_readers_timing_out_as_pushes_come_every_few_milliseconds():
    seconds, _, period = STRESS.partition(":")
    summary = run_pinned("stress", seconds, period or 5, timeout=float(seconds) + 120)
    print(json.dumps(summary))
    assert summary["last_position"] == summary["venue_position"] == summary["pushes"]
    assert summary["orders"] == summary["pushes"]
