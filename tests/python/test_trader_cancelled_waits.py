"""Cancelling an awaitable of `Trader` at any moment around its result's arrival ends that await
with CancelledError or its result, never the process; a batch or update a cancelled listen had
taken is returned by the next listen. Each row runs `cancelled_waits.py` in a process of its own
pinned to one core (where the race between the result and the cancellation is closest), against
Bybit's REST and private-stream stand-ins on loopback: `listen_position_update`,
`listen_order_update`, `get_open_positions` and `place_order` × a cancellation just before, at and
just after the result comes, and of the task awaiting it as it comes (see that script for how each
moment is made). A call cancelled before it ran sends nothing; a cancelled awaitable's
`cancelled()`, `exception()` and `result()` agree. A placement whose caller left before its outcome
came is told by one WARNING naming the order's ids (a failed one, what it asked for); a read is
never told. A subscription cancelled at any moment, with a reader started before, during or after
it and the caller subscribing again or not, leaves no reader waiting in silence; subscribed again
(also after a frame the venue never answered), the call succeeds and each update reaches the reader
once; a Trader dropped while subscribing ends its subscription work. Listens left by an
`asyncio.run` that ended keep nothing from the next one's.

MARANTHEX_CANCEL_ITERATIONS sets the iterations of a row (default 100). MARANTHEX_CANCEL_STRESS,
"SECONDS[:PERIOD_MS]", adds a run of that length in which the venue pushes a position change and
an order every PERIOD_MS (default 5) while readers read with `asyncio.wait_for(listen, period)`
(off by default: it is a soak, minutes long)."""
import json
import logging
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
    assert summary["inconsistent"] == 0, summary  # cancelled(), exception() and result() agree
    if moment == "before":  # cancelled before it ran: nothing went to the venue
        assert summary["requests"] == 0 and summary["placed"] == 0, summary
    if moment == "after":  # cancelling a done awaitable changes nothing
        assert summary["result"] == ITERATIONS
    elif moment == "at" and op in ("place", "rest"):
        # The loop ran while the request went out (a placement, a read): its reply may come first.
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


@pytest.mark.parametrize("what", ["position", "order"])
def test_a_subscription_cancelled_at_any_moment_leaves_no_reader_waiting(what):
    """The reader before, during or after the call x the call cancelled before it ran, while the
    venue holds its frame, once the venue answered, or once the venue left its frame unanswered for
    good x subscribed again or not (see the script). Subscribed again, the call succeeds (also where
    the venue never answered the cancelled call's frame: that opening was given up, not joined), and
    a reader waiting on the replaced subscription reads the new one: each order once, positions
    never older after newer."""
    summary = run_pinned("subscribe", what, timeout=300)
    assert len(summary["cases"]) == 24
    for case in summary["cases"]:
        # Never silence: the venue's later changes, or at once the error a listen raises unsubscribed.
        assert case["changes"] == 2 or case["error"], case
        if case["error"]:
            assert case["error"].startswith(f"Exception('Have not subscribed to {what} update yet"), case
        if case["reader"] == "before" or case["again"]:  # a subscription stands: the reader reads it
            assert case["changes"] == 2 and not case["error"], case
        if case["moment"] == "before":  # cancelled before it ran: it sent nothing
            made = (case["reader"] == "before") + case["again"]
            assert case["frames"] == (made if what == "position" else min(made, 1)), case
        assert case["backwards"] == 0, case
        assert case["open"] <= 1, case  # the streams of cancelled or replaced subscriptions are closed
        if what == "order":
            assert case["repeated"] == 0, case
            # One stream per account, however its subscriptions overlap; the opening of a call
            # cancelled under way is given up, and a call made again opens the stream anew.
            assert case["frames"] <= 1 + (case["again"] and case["moment"] != "before"), case


def test_a_cancelled_call_tells_what_it_asked_for_and_a_closed_loop_keeps_nothing():
    summary = run_pinned("others", timeout=120)
    head = "{} on BybitLinear was cancelled by its caller before its outcome came; it failed: "
    refused, unknown, cancel = summary["told"]
    assert refused.startswith(head.format("place_order")) and "InsufficientFunds" in refused, refused
    assert refused.endswith('(the order: symbol XRP/USDT, side Sell, quantity 10.5, client order id "refused-1")')
    assert unknown.startswith(head.format("place_order")) and "UnknownOutcome" in unknown, unknown
    assert unknown.endswith('(the order: symbol XRP/USDT, side Sell, quantity 10.5, client order id "unknown-1")')
    assert cancel.startswith(head.format("cancel_order")) and "OrderNotFound" in cancel, cancel
    assert cancel.endswith('(the cancellation: symbol XRP/USDT, exchange order id "e-7")'), cancel
    # Listens of an `asyncio.run` that ended took nothing from the next one's, and printed nothing.
    assert summary["orders"] == [1, 2] and summary["positions"] == [1, 2], summary
    assert summary["unraisable"] == [], summary
    # Forwarding stopped by a replaced feed or a dropped Trader is told at DEBUG, nothing louder.
    assert summary["forwarding_levels"] == [logging.DEBUG] and summary["loud"] == [], summary
    # A Trader dropped while subscribing: its calls are cancelled, its streams' openings given up.
    assert summary["dropped_calls"] == ["cancelled", "cancelled"] and summary["dropped_open"] == 0, summary


@pytest.mark.skipif(not STRESS, reason="a soak: MARANTHEX_CANCEL_STRESS=SECONDS[:PERIOD_MS] runs it")
def test_readers_timing_out_as_pushes_come_every_few_milliseconds():
    seconds, _, period = STRESS.partition(":")
    summary = run_pinned("stress", seconds, period or 5, timeout=float(seconds) + 120)
    print(json.dumps(summary))
    assert summary["last_position"] == summary["venue_position"] == summary["pushes"]
    assert summary["orders"] == summary["pushes"]
