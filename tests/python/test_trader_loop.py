"""`Trader.subscribe_order_update` and `subscribe_position_update` never block the caller's event
loop: a ticker on the loop measures its longest stall while a subscription is made, and while one
fails against a stream host that cannot be reached. A listen made while its subscription is under
way waits for it, and raises its failure."""
import asyncio
import json
import os
import time

import pytest

from maranthex import errors
from maranthex.models import Environment, Exchange
from maranthex.trader import Trader
from tools.fake_ws.bybit_private import order_record, position_row

# A stall of the loop this long would be the subscription's work done on it (the ticker's own
# period is 5 ms); a generous bound, not a speed goal.
STALL_BOUND = 0.5


async def with_ticker(awaitable):
    """(longest gap between the ticks of a 5 ms ticker while `awaitable` ran, its outcome)."""
    longest = 0.0
    done = asyncio.Event()

    async def tick():
        nonlocal longest
        last = time.monotonic()
        while not done.is_set():
            await asyncio.sleep(0.005)
            now = time.monotonic()
            longest = max(longest, now - last)
            last = now

    ticker = asyncio.create_task(tick())
    try:
        outcome = await asyncio.wait_for(awaitable, 60)
    except Exception as e:  # noqa: BLE001 - the outcome is the test's to judge
        outcome = e
    finally:
        done.set()
        await ticker
    return longest, outcome


def keys(live_venue):
    return live_venue.keys_file("testnet")


async def connect(live_venue):
    return await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                exchange_keys=keys(live_venue))


UPDATES = [("order", "order.linear"), ("position", "position")]


@pytest.mark.parametrize("what, topic", UPDATES)
def test_a_subscription_leaves_the_loop_running_and_a_listen_waits_for_it(live_venue, what, topic):
    async def main():
        trader = await connect(live_venue)
        subscribing = getattr(trader, f"subscribe_{what}_update")()
        listening = asyncio.ensure_future(getattr(trader, f"listen_{what}_update")())  # before it is made
        stall, outcome = await with_ticker(subscribing)
        assert outcome is None
        assert live_venue.private.wait_subscribed(topic)
        if what == "order":
            live_venue.push_orders([order_record(symbol="XRPUSDT", orderId="o-1", orderStatus="New")])
            assert (await asyncio.wait_for(listening, 20)).exchange_order_id == "o-1"
        else:
            assert live_venue.private.push(live_venue.stream, "position", [position_row("XRPUSDT", size="2")]) >= 1
            batch = await asyncio.wait_for(listening, 20)
            while [p.quantity for p in batch] != [2.0]:  # after what the stream read when it connected
                batch = await asyncio.wait_for(trader.listen_position_update(), 20)
        return stall

    assert asyncio.run(main()) < STALL_BOUND


@pytest.mark.parametrize("what, topic", UPDATES)
def test_a_stream_host_out_of_reach_fails_the_subscription_without_stalling_the_loop(live_venue, monkeypatch, what,
                                                                                      topic):
    endpoints = json.loads(os.environ["MARANTHEX_ENDPOINTS"])
    for host in ("stream.bybit.com", "stream-testnet.bybit.com"):
        endpoints[host] = "wss://127.0.0.1:1"  # nothing listens there
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", json.dumps(endpoints))

    async def main():
        trader = await connect(live_venue)
        subscribing = getattr(trader, f"subscribe_{what}_update")()
        listening = asyncio.ensure_future(getattr(trader, f"listen_{what}_update")())
        stall, failure = await with_ticker(subscribing)
        with pytest.raises(errors.StreamError) as again:
            await listening
        return stall, failure, again.value

    stall, failure, again = asyncio.run(main())
    assert stall < STALL_BOUND
    assert type(failure) is errors.StreamError, failure
    assert str(failure).startswith(f"Failed to subscribe to {what} update: ") and "127.0.0.1:1" in str(failure)
    assert (failure.kind, failure.code) == ("Stream", None)
    assert str(again) == str(failure)
