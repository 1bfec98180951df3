"""Awaitables of `Trader` cancelled around the moment their result arrives, in a process of their
own (run by test_trader_cancelled_waits, pinned to the core MARANTHEX_CANCEL_CORE names, when set;
a crash is that process's exit status, not the test run's end).

    python tests/python/cancelled_waits.py table OP MOMENT ITERATIONS
    python tests/python/cancelled_waits.py stress SECONDS PERIOD_MS

OP is "position" (`listen_position_update`), "order" (`listen_order_update`), "rest"
(`get_open_positions`) or "place" (`place_order`, each under a client order id of its own); MOMENT
is where the cancellation falls:

- "before": the awaitable is cancelled, then the venue pushes (the REST reply is still on its way);
- "at": the venue pushes (the request is made; a placement's has reached the venue) and the loop's
  thread is held until the stream's batch (the reply) has reached the trader, then the awaitable
  is cancelled: the batch is taken and the cancellation is seen by the same turn of the loop (how
  long the thread is held sweeps from 0 to a few tens of milliseconds, so some cancellations come
  just before the batch);
- "after": the venue pushes, the awaitable completes, then it is cancelled (which does nothing);
- "resuming": a task awaits the awaitable and is cancelled once the result has come but before
  the task resumed with it (as `asyncio.timeout()` does when its deadline falls in the same turn
  of the loop, and `wait_for` on Python 3.12): asyncio throws CancelledError into the await
  in place of the result, which the next listen then returns.

Every push carries a new value (a position's quantity, an order's id); the values the listens
return must be every value pushed, once each and in order: a cancelled listen that had taken its
batch leaves it to the next listen. The stress run reads with `asyncio.wait_for(listen, period)`
while the venue pushes a position change and an order every PERIOD_MS, as an ordinary reader that
does other work does; it ends with the last batch equal to the venue's last state and nothing
delivered out of order. Every order the venue placed is either returned by its call or named,
with both its ids, by the one WARNING of "maranthex.trader" on a placement whose caller left.

The last line printed is a JSON summary; the exit status is 0 when every check held."""
import asyncio
import json
import logging
import os
import sys
import tempfile
import threading
import time

if os.environ.get("MARANTHEX_CANCEL_CORE"):  # before any thread starts: they all inherit it
    os.sched_setaffinity(0, {int(os.environ["MARANTHEX_CANCEL_CORE"])})

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [ROOT, HERE]

import maranthex  # noqa: E402
from maranthex.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce  # noqa: E402
from maranthex.trader import Trader  # noqa: E402
from tools.fake_bybit.server import FakeBybit  # noqa: E402
from tools.fake_ws.bybit_private import BybitPrivate, order_record, position_row  # noqa: E402
from tools.fake_ws.server import FakeWsServer  # noqa: E402

KEY, SECRET = "cancel-key", "cancel-secret"
SYMBOL = "XRPUSDT"
WAIT = 20.0  # a listen that should return at once never takes this long
PAUSES = (0.0, 0.0005, 0.001, 0.002, 0.005, 0.01, 0.05, 0.05)  # the "at" holds of the loop's thread


class Venue:
    """Bybit's REST interface and private stream on loopback; the account holds one one-way
    position whose size each position push changes."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="maranthex-cancel-")
        self.rest = FakeBybit(os.path.join(self.folder, "tls"), [SYMBOL], api_key=KEY,
                              api_secret=SECRET).serve_in_thread()
        self.private = BybitPrivate(api_key=KEY, api_secret=SECRET, expiry="either")
        self.stream = FakeWsServer(tls_dir=self.folder, script=self.private).start()
        self.rest.set_positions([])  # nothing open when the stream starts: no batch of its own
        bundle = os.path.join(self.folder, "ca-bundle.pem")
        with open(bundle, "w") as out:
            for ca in (self.rest.ca, self.stream.ca):
                with open(ca) as f:
                    out.write(f.read())
        os.environ["SSL_CERT_FILE"] = bundle
        os.environ["MARANTHEX_ENDPOINTS"] = json.dumps({
            "api.bybit.com": self.rest.url, "api-testnet.bybit.com": self.rest.url,
            "stream.bybit.com": self.stream.base_url, "stream-testnet.bybit.com": self.stream.base_url})
        self.keys = os.path.join(self.folder, "keys.json")
        with open(self.keys, "w") as f:
            json.dump([{"exchange": "bybit_linear", "api_key": KEY, "api_secret": SECRET,
                        "environment": "testnet"}], f)
        self.size = 0  # the position's size, as last pushed

    def push_position(self, size: int) -> None:
        self.size = size
        self.rest.set_positions([{"symbol": SYMBOL, "size": str(size), "side": "Buy", "positionIdx": 0}])
        assert self.private.push(self.stream, "position",
                                 [position_row(SYMBOL, size=str(size), side="Buy", positionIdx=0)]) >= 1

    def push_order(self, n: int) -> None:
        assert self.private.push(self.stream, "order.linear",
                                 [order_record(symbol=SYMBOL, orderId=f"o-{n}", orderStatus="New")]) >= 1

    def close(self) -> None:
        self.stream.close()
        self.rest.close()


async def connect(venue: Venue) -> Trader:
    trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                  exchange_keys=venue.keys)
    await trader.subscribe_position_update()
    await trader.subscribe_order_update()
    assert venue.private.wait_subscribed("position") and venue.private.wait_subscribed("order.linear")
    return trader


def value_of(op: str, got):
    """The value a listen returned: the position's size, or the order's number."""
    if op == "position":
        assert len(got) == 1 and got[0].symbol.base == "XRP", got
        return int(got[0].quantity)
    return int(got.exchange_order_id.split("-")[1])


async def cancelled_or_result(fut):
    try:
        return await fut
    except asyncio.CancelledError:
        assert fut.cancelled()
        return None


def cancelled_as_it_resumes(fut) -> asyncio.Task:
    """A task awaiting `fut`, cancelled by a callback of `fut` that runs before the task's own
    wake-up: when the result comes, the task is cancelled before it resumes with it."""
    async def awaiting():
        return await fut
    holder = []
    fut.add_done_callback(lambda _: holder[0].cancel())
    holder.append(asyncio.ensure_future(awaiting()))
    return holder[0]


class Warnings(logging.Handler):
    """The messages of the WARNING records of a logger."""

    def __init__(self, name: str):
        super().__init__(level=logging.WARNING)
        self.messages = []
        logging.getLogger(name).addHandler(self)

    def emit(self, record):
        self.messages.append(record.getMessage())


async def unread_placements(venue: Venue, returned: dict, warnings: Warnings) -> dict:
    """Waits for the outcome of every order the venue placed to be returned or told by a WARNING
    (a caller that left does not wait for its request's end); the orders placed by neither, or
    told otherwise than with the venue's ids."""
    placed = {}
    for _ in range(int(WAIT / 0.01)):
        maranthex._flush_logs()
        placed = dict(venue.rest.httpd.links)  # client order id -> the venue's order id
        if len(returned) + len(warnings.messages) >= len(placed):
            break
        await asyncio.sleep(0.01)
    told = {}
    for text in warnings.messages:
        assert text.startswith("place_order on BybitLinear was cancelled by its caller before its outcome came; "
                               "the venue placed the order: exchange order id "), text
        link = text.rpartition('client order id "')[2].rstrip('"')
        assert link not in told, text
        told[link] = text
    assert not set(returned) & set(told), set(returned) & set(told)
    assert all(returned[link] == placed.get(link) for link in returned), (returned, placed)
    return {link: order_id for link, order_id in placed.items()
            if link not in returned and f'exchange order id "{order_id}", client order id "{link}"' not in told.get(link, "")}


async def table(op: str, moment: str, iterations: int) -> dict:
    venue = Venue()
    try:
        trader = await connect(venue)
        warnings = Warnings("maranthex.trader")
        placing = iter(range(1, iterations + 1))
        listen = {"position": trader.listen_position_update, "order": trader.listen_order_update,
                  "rest": lambda: trader.get_open_positions(Exchange.BybitLinear),
                  "place": lambda: trader.place_order(Exchange.BybitLinear, Symbol("XRP", "USDT"), OrderSide.Buy,
                                                      OrderType.Limit, TimeInForce.GTC, 10.5, 1.0512, False, False,
                                                      False, client_order_id=f"c-{next(placing)}")}[op]
        push = {"position": venue.push_position, "order": venue.push_order}.get(op)
        returned = {}  # of the placements: client order id -> exchange order id
        delivered, outcomes = [], {"cancelled": 0, "result": 0}
        given_back = maranthex._results_given_back()
        for i in range(1, iterations + 1):
            sent = len(venue.rest.orders)
            fut = listen()
            if moment == "before":
                fut.cancel()
                await asyncio.sleep(0)  # the cancellation reaches the call's body
                if push:
                    push(i)
            elif moment == "at":
                if push:
                    push(i)
                deadline = time.monotonic() + WAIT
                while op == "place" and len(venue.rest.orders) == sent and time.monotonic() < deadline:
                    await asyncio.sleep(0)  # the call's body starts and sends the placement
                    held = time.monotonic() + 0.05
                    while len(venue.rest.orders) == sent and time.monotonic() < held:
                        time.sleep(0.0002)  # the loop's thread held while it reaches the venue
                time.sleep(PAUSES[i % len(PAUSES)])  # the loop's thread held: the batch (reply) reaches the trader
                fut.cancel()
            elif moment == "after":
                if push:
                    push(i)
                await asyncio.wait({fut}, timeout=WAIT)
                assert fut.done(), "no result in time"
                fut.cancel()
            else:
                fut = cancelled_as_it_resumes(fut)
                await asyncio.sleep(0)  # the task awaits
                if push:
                    push(i)
            got = await cancelled_or_result(fut)
            outcomes["cancelled" if got is None else "result"] += 1
            if op == "rest":
                if got is not None:
                    assert got == [], got
                continue
            if op == "place":
                if got is not None:
                    returned[got.client_order_id] = got.exchange_order_id
                continue
            if got is not None:
                delivered.append(value_of(op, got))
            while not delivered or delivered[-1] != i:  # what was pushed so far reaches the next listens
                delivered.append(value_of(op, await asyncio.wait_for(listen(), WAIT)))
        lost = {}
        if op == "rest":
            assert await asyncio.wait_for(listen(), WAIT) == []  # the trader still answers
        elif op == "place":
            lost = await unread_placements(venue, returned, warnings)
        else:
            assert delivered == list(range(1, iterations + 1)), delivered
        return {"op": op, "moment": moment, "iterations": iterations, **outcomes,
                "given_back": maranthex._results_given_back() - given_back,
                "last": delivered[-1] if delivered else None, "placed": len(venue.rest.httpd.links),
                "warned": len(warnings.messages), "lost": lost}
    finally:
        venue.close()


class FoldWarnings(logging.Handler):
    """Counts the stream's word that the reader fell behind (its batches fold from then on)."""

    def __init__(self):
        super().__init__(level=logging.WARNING)
        self.count = 0

    def emit(self, record):
        if "Nobody reads the positions" in record.getMessage():
            self.count += 1


async def stress(seconds: float, period_ms: float) -> dict:
    """Pushes a position change and an order every `period_ms` for `seconds`; two readers read
    with `wait_for(listen, period)`."""
    venue = Venue()
    try:
        folds = FoldWarnings()
        logging.getLogger().addHandler(folds)
        trader = await connect(venue)
        given_back = maranthex._results_given_back()
        period = period_ms / 1000.0
        stop = threading.Event()
        pushed = {"n": 0}

        def pusher():
            n = 0
            next_at = time.monotonic()
            while not stop.is_set():
                n += 1
                venue.push_position(n)
                venue.push_order(n)
                pushed["n"] = n
                next_at += period
                time.sleep(max(0.0, next_at - time.monotonic()))

        async def reader(op, listen, seen, counts):
            while True:
                try:
                    got = await asyncio.wait_for(listen(), period)
                except asyncio.TimeoutError:
                    counts["timeouts"] += 1
                    if stop.is_set() and seen and seen[-1] == pushed["n"]:
                        return
                    continue
                v = value_of(op, got)
                # A position's batches may fold (newer rows replace the waiting row of the same
                # position): never an older state after a newer one; orders come one by one.
                assert not seen or v > seen[-1], (op, seen[-5:], v)
                if op == "order":
                    assert v == (seen[-1] if seen else 0) + 1, (seen[-5:], v)
                seen.append(v)
                counts["results"] += 1

        thread = threading.Thread(target=pusher, daemon=True)
        positions, orders = [], []
        counts = {op: {"timeouts": 0, "results": 0} for op in ("position", "order")}
        readers = [asyncio.ensure_future(reader("position", trader.listen_position_update, positions,
                                                counts["position"])),
                   asyncio.ensure_future(reader("order", trader.listen_order_update, orders, counts["order"]))]
        thread.start()
        await asyncio.sleep(seconds)
        stop.set()
        thread.join()
        await asyncio.wait_for(asyncio.gather(*readers), 60)
        assert positions[-1] == venue.size == pushed["n"]
        assert orders == list(range(1, pushed["n"] + 1))
        maranthex._flush_logs()
        if not folds.count:  # the reader kept up: every batch came, none folded into another
            assert positions == list(range(1, pushed["n"] + 1)), sorted(set(range(1, pushed["n"] + 1)) - set(positions))
        return {"seconds": seconds, "period_ms": period_ms, "pushes": pushed["n"],
                "given_back": maranthex._results_given_back() - given_back, "fold_warnings": folds.count,
                "last_position": positions[-1], "venue_position": venue.size, "batches": len(positions),
                "orders": len(orders), **{f"{op}_{k}": v for op, c in counts.items() for k, v in c.items()}}
    finally:
        venue.close()


def main(argv) -> int:
    if argv[0] == "table":
        summary = asyncio.run(table(argv[1], argv[2], int(argv[3])))
    else:
        summary = asyncio.run(stress(float(argv[1]), float(argv[2])))
    print(json.dumps(summary), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
