"""Awaitables of `Trader` cancelled around the moment their result arrives, in a process of their
own (run by test_trader_cancelled_waits, pinned to the core MARANTHEX_CANCEL_CORE names, when set;
a crash is that process's exit status, not the test run's end).

    python tests/python/cancelled_waits.py table OP MOMENT ITERATIONS
    python tests/python/cancelled_waits.py subscribe WHAT
    python tests/python/cancelled_waits.py others
    python tests/python/cancelled_waits.py stress SECONDS PERIOD_MS

OP is "position" (`listen_position_update`), "order" (`listen_order_update`), "rest"
(`get_open_positions`) or "place" (`place_order`, each under a client order id of its own); MOMENT
is where the cancellation falls:

- "before": the awaitable is cancelled at once, before the loop ran anything, then the venue pushes:
  the call never ran (no request is sent, no placement made);
- "at": the call's body has started, the venue pushes (the request is made; a placement's has
  reached the venue) and the loop's
  thread is held until the stream's batch (the reply) has reached the trader, then the awaitable
  is cancelled: the batch is taken and the cancellation is seen by the same turn of the loop (how
  long the thread is held sweeps from 0 to a few tens of milliseconds, so some cancellations come
  just before the batch);
- "after": the venue pushes, the awaitable completes, then it is cancelled (which does nothing);
- "resuming": a task awaits the awaitable and is cancelled once the result has come but before
  the task resumed with it (as `asyncio.timeout()` does when its deadline falls in the same turn
  of the loop, and `wait_for` on Python 3.12): asyncio throws CancelledError into the await
  in place of the result, which the next listen then returns; the awaitable then reads as
  cancelled (its `cancelled()`, `exception()` and `result()` agree, as they do in every row).

Every push carries a new value (a position's quantity, an order's id); the values the listens
return must be every value pushed, once each and in order: a cancelled listen that had taken its
batch leaves it to the next listen. The stress run reads with `asyncio.wait_for(listen, period)`
while the venue pushes a position change and an order every PERIOD_MS, as an ordinary reader that
does other work does; it ends with the last batch equal to the venue's last state and nothing
delivered out of order. Every order the venue placed is either returned by its call or named,
with both its ids, by the one WARNING of "maranthex.trader" on a placement whose caller left.

The subscribe run cancels `subscribe_WHAT_update()` (WHAT "position" or "order") with a reader
task looping on `listen_WHAT_update()`, for every case of: the reader started before the call (a
subscription made earlier stands and the reader waits on it), during it (none before; its listen
waits for the call) or after it; the call cancelled before it ran (`wait_for(call, 0)`), while the
venue holds its subscription frame unanswered, once the venue has answered it, or once its frame
has reached a venue that never answers it; the caller subscribing again (and awaiting it: it
succeeds, also after a frame never answered) or not. The venue then pushes changes: every reader
gets them or ends with an error ("Have not subscribed ...") at once, none waits in silence; a
reader started before the call, or after a subscription made again, gets them, each order once
(a reader waiting while the subscription is made again included) and no position batch older
than one before it; the case's Trader holds one stream at most once it is over.

The others run checks what is told or kept around a cancellation: a placement or cancellation
cancelled once its request reached the venue, which refused it or left its outcome unknown, is
told by one WARNING naming what it asked for (symbol, side, quantity, client order id; the
cancellation's order id); listens made in an `asyncio.run` that ended before they were answered
leave the updates and batches to the listens of the next `asyncio.run` with the same Trader, in
order, with nothing printed; a feed replaced by a subscription made again, and a Trader dropped while
its order stream delivers, are told at DEBUG only; a Trader dropped while its subscriptions wait for
the venue's answers has its calls cancelled and its connections closed.

The last line printed is a JSON summary; the exit status is 0 when every check held."""
import asyncio
import gc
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


def reads_as_one(fut) -> bool:
    """Whether a done Future's `cancelled()`, `exception()` and `result()` tell the same outcome."""
    try:
        exception = fut.exception()
    except asyncio.CancelledError:
        exception = "cancelled"
    try:
        fut.result()
        result = "value"
    except asyncio.CancelledError:
        result = "cancelled"
    except BaseException:  # noqa: BLE001 - its failure, whatever its class
        result = "raised"
    if fut.cancelled():
        return exception == result == "cancelled"
    return result == ("value" if exception is None else "raised") and exception != "cancelled"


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
        inconsistent = 0  # Futures whose cancelled(), exception() and result() disagree
        asked = len(venue.rest.requests)
        for i in range(1, iterations + 1):
            sent = len(venue.rest.orders)
            fut = made = listen()
            if moment == "before":
                fut.cancel()
                await asyncio.sleep(0)  # the cancellation reaches the call's body
                if push:
                    push(i)
            elif moment == "at":
                if op != "place":
                    # The call's body starts (it waits for the batch, sends its request): the loop's
                    # next turn drives it, after this task's step of that turn, so two turns.
                    await asyncio.sleep(0)
                    await asyncio.sleep(0)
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
                fut = cancelled_as_it_resumes(made)
                await asyncio.sleep(0)  # the task awaits
                if push:
                    push(i)
            got = await cancelled_or_result(fut)
            outcomes["cancelled" if got is None else "result"] += 1
            inconsistent += not reads_as_one(made)
            if moment == "at":  # the turn that ends the cancelled call, before the next call starts (two turns, as above)
                await asyncio.sleep(0)
                await asyncio.sleep(0)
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
        requests = len(venue.rest.requests) - asked
        lost = {}
        if op == "rest":
            assert await asyncio.wait_for(listen(), WAIT) == []  # the trader still answers
        elif op == "place":
            lost = await unread_placements(venue, returned, warnings)
        else:
            assert delivered == list(range(1, iterations + 1)), delivered
        return {"op": op, "moment": moment, "iterations": iterations, **outcomes,
                "requests": requests, "inconsistent": inconsistent,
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


READERS = ("before", "during", "after")  # the reader task started before, during or after the call
# The call cancelled before it ran, as the venue holds its frame, once answered, or once its frame
# went unanswered for good (the venue's answer lost).
MOMENTS = ("before", "at", "after", "unanswered")
TOPICS = {"position": "position", "order": "order.linear"}


def latest(what: str, got):
    """The value a listen returned: an order's number, the largest size in a position batch (None
    for an empty batch, the account read as the stream starts)."""
    if what == "order":
        return int(got.exchange_order_id.split("-")[1])
    return max((int(p.quantity) for p in got), default=None)


class Pushes:
    """The venue's changes for the subscribe run: each carries a value above every earlier one."""

    def __init__(self, venue: Venue):
        self.venue = venue
        self.last = 0

    def next(self, what: str) -> int:
        self.last += 1
        if what == "position":
            self.venue.size = self.last
            self.venue.rest.set_positions([{"symbol": SYMBOL, "size": str(self.last), "side": "Buy",
                                            "positionIdx": 0}])
            self.venue.private.push(self.venue.stream, "position",
                                    [position_row(SYMBOL, size=str(self.last), side="Buy", positionIdx=0)])
        else:
            self.venue.private.push(self.venue.stream, "order.linear",
                                    [order_record(symbol=SYMBOL, orderId=f"o-{self.last}", orderStatus="New")])
        return self.last


async def subscribe_case(venue: Venue, pushes: Pushes, what: str, reader: str, moment: str, again: bool) -> dict:
    """One case of the subscribe run: how the call ended, what the reader got and how many
    subscription frames the case sent."""
    frames = venue.private.subscribe_frames(TOPICS[what])
    trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                  exchange_keys=venue.keys)
    subscribe = getattr(trader, f"subscribe_{what}_update")
    listen = getattr(trader, f"listen_{what}_update")
    seen, got_one = [], asyncio.Event()

    async def read():
        while True:
            got = await listen()
            seen.append(latest(what, got))
            got_one.set()

    reading = None
    if reader == "before":  # a subscription stands, and the reader waits on it
        await asyncio.wait_for(subscribe(), WAIT)
        reading = asyncio.ensure_future(read())
        await asyncio.sleep(0)
    # An order stream already open takes no frame: then "at" and "unanswered" are the call under
    # way, "after" its end.
    framed = not (what == "order" and reader == "before")
    if moment in ("at", "after") and framed:
        venue.private.hold_subscriptions(TOPICS[what])
    elif moment == "unanswered" and framed:
        venue.private.silence_subscriptions(1)
    held, sent = venue.private.held, venue.private.subscribe_frames(TOPICS[what])
    call = subscribe()
    if reader == "during":
        reading = asyncio.ensure_future(read())
    if moment == "unanswered":
        if framed:  # its frame has reached the venue, which will never answer it
            until = time.monotonic() + WAIT
            while venue.private.subscribe_frames(TOPICS[what]) == sent and time.monotonic() < until:
                await asyncio.sleep(0.001)
        else:
            await asyncio.sleep(0)
        call.cancel()
    elif moment == "at":
        if framed:
            assert await asyncio.to_thread(venue.private.wait_held, held + 1, WAIT), "no frame held"
        else:
            await asyncio.sleep(0)
        call.cancel()
        venue.private.release_subscriptions()
    elif moment == "after":
        if framed:
            assert await asyncio.to_thread(venue.private.wait_held, held + 1, WAIT), "no frame held"
            venue.private.release_subscriptions()
        else:
            await asyncio.wait({call}, timeout=WAIT)
        call.cancel()
    else:
        call.cancel()
    outcome = await cancelled_or_result(call)
    if again:
        await asyncio.wait_for(subscribe(), WAIT)
    if reader == "after":
        reading = asyncio.ensure_future(read())
    # The venue's changes: each reaches the reader, or the reader has ended with an error.
    got, error = 0, None
    for _ in range(2):
        value = pushes.next(what)
        until = time.monotonic() + WAIT
        while not reading.done() and not any(v is not None and v >= value for v in seen):
            got_one.clear()
            left = until - time.monotonic()
            if left <= 0:
                break
            woken = asyncio.ensure_future(got_one.wait())
            await asyncio.wait({reading, woken}, timeout=left, return_when=asyncio.FIRST_COMPLETED)
            woken.cancel()
        if reading.done():
            error = repr(reading.exception())
            break
        if not any(v is not None and v >= value for v in seen):
            break  # silence
        got += 1
    if not reading.done():
        reading.cancel()
        await asyncio.gather(reading, return_exceptions=True)
    # The streams this case's Trader holds (an opening given up closes its connection).
    until = time.monotonic() + WAIT
    while venue.stream.open_connections > 1 and time.monotonic() < until:
        await asyncio.sleep(0.01)
    values = [v for v in seen if v is not None]
    return {"what": what, "reader": reader, "moment": moment, "again": again,
            "call": "cancelled" if outcome is None else "result", "changes": got, "error": error, "seen": seen,
            "frames": venue.private.subscribe_frames(TOPICS[what]) - frames, "open": venue.stream.open_connections,
            "repeated": len(values) - len(set(values)), "backwards": sum(b < a for a, b in zip(values, values[1:]))}


async def subscribe_table(what: str) -> dict:
    venue = Venue()
    try:
        pushes = Pushes(venue)
        cases = []
        for reader in READERS:
            for moment in MOMENTS:
                for again in (False, True):
                    case = await subscribe_case(venue, pushes, what, reader, moment, again)
                    gc.collect()  # the case's Trader is gone (its reader's error held it), its streams closed
                    print(json.dumps(case), file=sys.stderr, flush=True)
                    cases.append(case)
        return {"what": what, "cases": cases}
    finally:
        venue.close()


class Records(logging.Handler):
    """The records of a logger (its level set to DEBUG), as (level, message)."""

    def __init__(self, name: str):
        super().__init__(level=logging.DEBUG)
        self.records = []
        logger = logging.getLogger(name)
        logger.setLevel(logging.DEBUG)
        logger.addHandler(self)

    def emit(self, record):
        self.records.append((record.levelno, record.getMessage()))


async def cancelled_once_sent(venue: Venue, call, path: str) -> None:
    """Makes `call()` and cancels it once its request has reached the venue (the loop's thread
    held until then, so the venue's answer is on its way when the cancellation comes)."""
    sent = len([r for r in venue.rest.requests if r["path"] == path])
    fut = call()
    deadline = time.monotonic() + WAIT
    while len([r for r in venue.rest.requests if r["path"] == path]) == sent and time.monotonic() < deadline:
        await asyncio.sleep(0)
        time.sleep(0.001)
    time.sleep(0.05)  # the answer reaches the trader
    fut.cancel()
    assert await cancelled_or_result(fut) is None


async def told_failures(venue: Venue) -> list:
    """The WARNINGs of order calls cancelled once sent whose outcome was a failure."""
    trader = await connect(venue)
    warnings = Warnings("maranthex.trader")
    xrp = Symbol("XRP", "USDT")

    def place(link):
        return lambda: trader.place_order(Exchange.BybitLinear, xrp, OrderSide.Sell, OrderType.Limit, TimeInForce.GTC,
                                          10.5, 1.0512, False, False, False, client_order_id=link)

    venue.rest.fail_next("/v5/order/create", 110007, "ab not enough for new order")
    await cancelled_once_sent(venue, place("refused-1"), "/v5/order/create")
    venue.rest.cut_next("/v5/order/create")  # carried out, answered by no reply: the outcome is unknown
    await cancelled_once_sent(venue, place("unknown-1"), "/v5/order/create")
    venue.rest.fail_next("/v5/order/cancel", 110001, "order not exists or too late to cancel")
    await cancelled_once_sent(venue, lambda: trader.cancel_order(Exchange.BybitLinear, xrp, exchange_order_id="e-7"),
                              "/v5/order/cancel")
    for _ in range(int(WAIT / 0.01)):
        maranthex._flush_logs()
        if len(warnings.messages) >= 3:
            break
        await asyncio.sleep(0.01)
    return list(warnings.messages)


async def first_run_listens(venue: Venue, kept: dict) -> None:
    """The first `asyncio.run`: listens made and left unanswered when it ends."""
    trader = kept["trader"] = await connect(venue)
    trader.listen_order_update()
    trader.listen_position_update()
    await asyncio.sleep(0)
    await asyncio.sleep(0)  # their bodies wait


async def next_run_listens(venue: Venue, kept: dict) -> dict:
    """The next `asyncio.run` with the same Trader: what its listens return."""
    trader = kept.pop("trader")
    venue.push_order(1)
    venue.push_order(2)
    venue.push_position(1)
    venue.push_position(2)
    orders = [value_of("order", await asyncio.wait_for(trader.listen_order_update(), WAIT)) for _ in range(2)]
    positions = []
    while not positions or positions[-1] != 2:
        batch = await asyncio.wait_for(trader.listen_position_update(), WAIT)
        positions.extend(int(p.quantity) for p in batch)
    return {"orders": orders, "positions": positions}


async def told_at_debug(venue: Venue) -> list:
    """The records of maranthex.trader at WARNING and above, and the DEBUG lines of forwarding
    stopped, while a feed is replaced and while a Trader is dropped as its order stream delivers."""
    records = Records("maranthex.trader")
    trader = await connect(venue)
    await trader.subscribe_order_update()  # the first feed is replaced: its forwarder ends at the next update
    venue.push_order(1)
    assert value_of("order", await asyncio.wait_for(trader.listen_order_update(), WAIT)) == 1
    stop = threading.Event()

    def pusher():
        n = 1
        while not stop.is_set():  # to whichever session is still subscribed
            n += 1
            venue.private.push(venue.stream, "order.linear",
                               [order_record(symbol=SYMBOL, orderId=f"o-{n}", orderStatus="New")])
            time.sleep(0.001)

    thread = threading.Thread(target=pusher, daemon=True)
    thread.start()
    await asyncio.sleep(0.05)
    del trader
    gc.collect()
    await asyncio.sleep(0.1)
    stop.set()
    thread.join()
    maranthex._flush_logs()
    return records.records


async def dropped_while_subscribing(venue: Venue) -> dict:
    """A Trader dropped while its subscriptions wait for the venue's answers (held): how its calls
    ended, and the connections still open once they have."""
    trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                  exchange_keys=venue.keys)
    for topic in TOPICS.values():
        venue.private.hold_subscriptions(topic)
    held = venue.private.held
    calls = [trader.subscribe_order_update(), trader.subscribe_position_update()]
    try:
        assert await asyncio.to_thread(venue.private.wait_held, held + 2, WAIT), "no frames held"
        del trader
        gc.collect()
        done, _ = await asyncio.wait(calls, timeout=WAIT)
        until = time.monotonic() + WAIT
        while venue.stream.open_connections and time.monotonic() < until:
            await asyncio.sleep(0.01)
        return {"dropped_calls": [("cancelled" if f.cancelled() else "done") if f in done else "pending"
                                  for f in calls], "dropped_open": venue.stream.open_connections}
    finally:
        venue.private.release_subscriptions()


def others_in_turn() -> dict:
    """The others run: its `asyncio.run`s, one after another, on one venue."""
    venue = Venue()
    try:
        unraisable = []
        sys.unraisablehook = lambda u: unraisable.append(f"{u.exc_type.__name__}: {u.exc_value}")
        told = asyncio.run(told_failures(venue))
        kept = {}
        asyncio.run(first_run_listens(venue, kept))
        gc.collect()
        listened = asyncio.run(next_run_listens(venue, kept))
        gc.collect()
        records = asyncio.run(told_at_debug(venue))
        forwarding = sorted({level for level, text in records if text.startswith("Failed to forward order")})
        loud = [text for level, text in records if level >= logging.WARNING]
        gc.collect()
        dropped = asyncio.run(dropped_while_subscribing(venue))
        return {"told": told, **listened, "unraisable": unraisable, "forwarding_levels": forwarding,
                "loud": loud, **dropped}
    finally:
        venue.close()


def main(argv) -> int:
    if argv[0] == "table":
        summary = asyncio.run(table(argv[1], argv[2], int(argv[3])))
    elif argv[0] == "subscribe":
        summary = asyncio.run(subscribe_table(argv[1]))
    elif argv[0] == "others":
        summary = others_in_turn()
    else:
        summary = asyncio.run(stress(float(argv[1]), float(argv[2])))
    print(json.dumps(summary), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
