"""maranthex.trader.Trader against the management fake (TLS), the Bybit REST fake and the Bybit
private-stream fake (`live_venue`)."""
import asyncio
import contextlib
import gc
import inspect
import logging
import os
import time
import typing

import pytest

import maranthex
from maranthex import errors
from maranthex.models import (Environment, Exchange, ExchangePosition, Order, OrderResponse, OrderSide, OrderStatus,
                              OrderType, OrderUpdate, PositionSide, Symbol, TimeInForce)
from maranthex.trader import Trader
from rt_support import Capture, captured, core_records
from tools.fake_management import FakeManagement, exchange_secret
from tools.fake_ws.bybit_private import order_push, order_record, position_row

XRP = Symbol("XRP", "USDT")


@pytest.fixture
def management(live_venue, monkeypatch):
    creds = {"exchange": "bybit_linear", "api_key": live_venue.key, "api_secret": live_venue.secret,
             "environment": "testnet"}
    with FakeManagement([exchange_secret("sid", creds)], tls_dir=os.path.join(live_venue.folder, "tls"),
                        token="token") as srv:
        monkeypatch.setenv("MANAGEMENT_API_URL", srv.url)
        yield srv


async def connect(**kw):
    args = dict(secret_id="sid", access_token="token", exchange=Exchange.BybitLinear,
                environment=Environment.Testnet, hedge_mode=False)
    args.update(kw)
    return await Trader.connect(**args)


async def place(trader, exchange=Exchange.BybitLinear, **kw):
    args = dict(symbol=XRP, side=OrderSide.Buy, order_type=OrderType.Limit, time_in_force=TimeInForce.GTC,
                quantity=10.5, price=1.0512, reduce_only=False, post_only=False, hedge_mode=False)
    args.update(kw)
    return await trader.place_order(exchange, **args)


def test_the_class_is_made_only_by_connect_and_shows_its_signatures():
    with pytest.raises(Exception) as e:
        Trader()
    assert type(e.value) is Exception and str(e.value) == (
        "call the 'connect' static method to initialise this class, the constructor is not meant to be used.")
    with pytest.raises(TypeError):
        Trader(1)
    optional = "str | None = None"
    params = "dict[str, str] | None = None"
    m = "maranthex.models."  # annotations name the classes with their module
    awaits = "-> collections.abc.Awaitable"
    real = inspect.formatannotation(typing.SupportsFloat)  # any real number
    expected = {
        "connect": f"(secret_id: str | None, access_token: str | None, exchange: {m}Exchange, "
                   f"environment: {m}Environment, hedge_mode: bool, api_url: {optional}, "
                   f"exchange_keys: {optional}) {awaits}[maranthex.trader.Trader]",
        "place_order": f"(self, exchange: {m}Exchange, symbol: {m}Symbol, side: {m}OrderSide, "
                       f"order_type: {m}OrderType, time_in_force: {m}TimeInForce, quantity: {real}, price: {real}, "
                       f"reduce_only: bool, post_only: bool, hedge_mode: bool, client_order_id: {optional}, "
                       f"extra_params: {params}) {awaits}[{m}OrderResponse]",
        "cancel_order": f"(self, exchange: {m}Exchange, symbol: {m}Symbol | None = None, "
                        f"exchange_order_id: {optional}, client_order_id: {optional}, extra_params: {params}) "
                        f"{awaits}[{m}OrderResponse]",
        "cancel_all_orders": f"(self, symbol: {m}Symbol, extra_params: {params}) {awaits}[None]",
        "get_open_orders": f"(self, symbol: {m}Symbol | None = None, extra_params: {params}) "
                           f"{awaits}[list[{m}Order]]",
        "get_open_positions": f"(self, exchange: {m}Exchange, symbol: {m}Symbol | None = None, "
                              f"extra_params: {params}) {awaits}[list[{m}ExchangePosition]]",
        "subscribe_order_update": f"(self) {awaits}[None]",
        "listen_order_update": f"(self) {awaits}[{m}OrderUpdate]",
        "subscribe_position_update": f"(self) {awaits}[None]",
        "listen_position_update": f"(self) {awaits}[list[{m}ExchangePosition]]",
        "listen_wallet_update": "(self) -> Any",
    }
    assert {n: str(inspect.signature(getattr(Trader, n))) for n in expected} == expected


async def read_taken(capture: Capture, timeout: float = 20.0) -> bool:
    """Whether the position stream has taken the answer of its read of the account (its DEBUG line,
    which `capture` gets while the "qz_exchanges" logger is at DEBUG)."""
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        maranthex._flush_logs()
        if any("Read the current positions" in m for m in capture.messages()):
            return True
        await asyncio.sleep(0.01)
    return False


def test_orders_and_order_updates(live_venue, management):
    bybit = live_venue.bybit

    async def main():
        trader = await connect(api_url=None)
        for listen, what in [(trader.listen_order_update, "order"), (trader.listen_position_update, "position")]:
            with pytest.raises(Exception) as not_yet:
                listen()
            assert str(not_yet.value) == (
                f"Have not subscribed to {what} update yet, make sure to call `subscribe_{what}_update` first")
        with pytest.raises(errors.NotSupportedError, match="^The Trader offers no wallet updates"):
            trader.listen_wallet_update()

        placed = await place(trader, client_order_id="my-order-1", extra_params={"positionIdx": "0"})
        assert isinstance(placed, OrderResponse)
        # The caller's values go out as they are, with the caller's client order id.
        sent = bybit.orders[-1]
        assert (sent["symbol"], sent["side"], sent["orderLinkId"]) == ("XRPUSDT", "Buy", "my-order-1")
        assert (float(sent["qty"]), float(sent["price"]), int(sent.get("positionIdx"))) == (10.5, 1.0512, 0)
        await place(trader, client_order_id=None, order_type=OrderType.Market)
        assert "orderLinkId" not in bybit.orders[-1] or bybit.orders[-1]["orderLinkId"] == ""

        await trader.subscribe_order_update()
        # Two pushes before anyone listens: both are delivered, in order.
        live_venue.push_orders([order_record(symbol="XRPUSDT", orderId="o-1", orderLinkId="my-order-1",
                                             price="1.05", qty="10", orderStatus="New")])
        live_venue.push_orders([order_record(symbol="XRPUSDT", orderId="o-1", orderLinkId="my-order-1",
                                             price="1.05", qty="10", orderStatus="Cancelled")])
        first = await asyncio.wait_for(trader.listen_order_update(), 20)
        second = await asyncio.wait_for(trader.listen_order_update(), 20)
        assert isinstance(first, OrderUpdate) and isinstance(second, OrderUpdate)
        assert [str(u.status) for u in (first, second)] != [] and first.status != second.status

        cancelled = await trader.cancel_order(Exchange.BybitLinear, XRP, exchange_order_id="o-1",
                                              client_order_id="ignored")
        assert isinstance(cancelled, OrderResponse)
        assert bybit.cancels[-1].get("orderId") == "o-1" and "orderLinkId" not in bybit.cancels[-1]
        await trader.cancel_order(Exchange.BybitLinear, XRP, client_order_id="my-order-1")
        assert bybit.cancels[-1].get("orderLinkId") == "my-order-1"
        with pytest.raises(Exception) as no_id:
            trader.cancel_order(Exchange.BybitLinear, XRP)
        assert str(no_id.value) == "either one of exchange_order_id or client_order_id must be specified"

        assert await trader.cancel_all_orders(XRP) is None
        orders = await trader.get_open_orders()
        assert orders and all(isinstance(o, Order) for o in orders)
        positions = await trader.get_open_positions(Exchange.BybitLinear)
        assert positions and all(isinstance(p, ExchangePosition) for p in positions)

        # Position batches queue while nobody listens and come out oldest first (no position is
        # open when the subscription is made: its first read says nothing; the pushes follow it, as
        # pushes made while a read is under way come with a read made again when their stamps cannot
        # place them after its state).
        live_venue.bybit.set_positions([])
        capture, logger = Capture(), logging.getLogger("qz_exchanges")
        level = logger.level
        logger.addHandler(capture)
        logger.setLevel(logging.DEBUG)
        try:
            await trader.subscribe_position_update()
            assert live_venue.private.wait_subscribed("position")
            assert await read_taken(capture)
        finally:
            logger.removeHandler(capture)
            logger.setLevel(level)
        for size in ("1", "2"):
            assert live_venue.private.push(live_venue.stream, "position",
                                           [position_row("XRPUSDT", "linear", size=size)]) >= 1
        batches = [await asyncio.wait_for(trader.listen_position_update(), 20) for _ in range(2)]
        assert [[(p.symbol.base, p.symbol.quote) for p in b] for b in batches] == [[("XRP", "USDT")]] * 2
        assert [b[0].quantity for b in batches] == [1.0, 2.0]
        return trader

    asyncio.run(main())
    assert bybit.problems == [] and live_venue.private.problems == []


def test_an_order_pushed_on_a_symbol_listed_after_connect_is_delivered(live_venue, management):
    """No call named the symbol before its order was pushed: the push reads the list again."""
    async def main():
        trader = await connect(api_url=None)
        await trader.subscribe_order_update()
        live_venue.bybit.list_symbol("NEWUSDT")
        live_venue.push_orders([order_record(symbol="NEWUSDT", orderId="o-new", orderLinkId="new-1", price="1.05",
                                             qty="10", orderStatus="New")])
        update = await asyncio.wait_for(trader.listen_order_update(), 20)
        assert (update.exchange_order_id, update.symbol.base, update.symbol.quote) == ("o-new", "NEW", "USDT")

    asyncio.run(main())
    assert live_venue.bybit.problems == [] and live_venue.private.problems == []


def test_an_order_pushed_as_the_subscription_is_answered_reaches_the_subscriber(live_venue, monkeypatch):
    """The venue pushes an order right after it answers the order subscription (an order filled
    just then): the subscription had taken effect, so the listen after the call gets it. Several
    Traders subscribe at once, each on a stream of its own, so that the push races each call's
    return; every one of them gets its stream's push."""
    answer = live_venue.private.on_frame

    def pushing_after_the_answer(session, frame):
        answer(session, frame)
        if frame.kind == "text" and '"subscribe"' in frame.data and "order.linear" in frame.data:
            session.send_text(order_push("order.linear", [order_record(
                symbol="XRPUSDT", orderId=f"o-{session.number}", orderStatus="New")]))

    monkeypatch.setattr(live_venue.private, "on_frame", pushing_after_the_answer)
    keys = live_venue.keys_file("testnet")

    async def main():
        traders = await asyncio.gather(*[
            Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False, exchange_keys=keys)
            for _ in range(24)])
        await asyncio.gather(*[t.subscribe_order_update() for t in traders])
        got = await asyncio.gather(*[asyncio.wait_for(t.listen_order_update(), 10) for t in traders],
                                   return_exceptions=True)
        return [g.exchange_order_id if isinstance(g, OrderUpdate) else repr(g) for g in got]

    got = asyncio.run(main())
    assert all(g.startswith("o-") for g in got) and len(set(got)) == len(got), got


@pytest.mark.parametrize("refused", [False, True], ids=["confirmed", "refused"])
def test_an_order_subscription_whose_connection_closed_at_its_frame_is_answered_on_the_reconnection(live_venue,
                                                                                                   refused):
    """The venue closes the connection at the order subscription's frame (1001 going away) while the call
    waits for the answer: the stream connects again, logs in and sends the subscription there once, and the
    call returns when the venue confirms it, within its one time-out (10 s), the orders then flowing; a
    refusal on the new connection fails the call with StreamError in the venue's words."""
    stream, private = live_venue.stream, live_venue.private
    stream.close_at('"op":"subscribe"', 1, 1001, "going away")
    why = "topic closed for maintenance"
    if refused:
        private.refuse_subscriptions(1, why)

    async def main():
        trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                      exchange_keys=live_venue.keys_file())
        started = time.monotonic()
        if refused:
            with pytest.raises(errors.StreamError) as failed:
                await trader.subscribe_order_update()
            assert str(failed.value).startswith("Failed to subscribe to order update: "), failed.value
            assert why in str(failed.value)
        else:
            await trader.subscribe_order_update()
        assert time.monotonic() - started < 10
        if not refused:
            live_venue.push_orders([order_record(symbol="XRPUSDT", orderId="o-1", orderStatus="New")])
            update = await asyncio.wait_for(trader.listen_order_update(), 20)
            assert (update.exchange_order_id, update.status) == ("o-1", OrderStatus.Created)
        assert stream.upgrades == 2
        subscriptions = [[t for t in stream.texts(n) if '"op":"subscribe"' in t] for n in (1, 2)]
        assert [len(s) for s in subscriptions] == [1, 1], subscriptions
        assert len(private.login_frames) == 2  # a fresh login on the new connection

    asyncio.run(main())


def test_a_position_closed_while_the_stream_was_down_is_reported_closed(live_venue, management):
    """Open before the subscription and never pushed, or opened by a push: either way the first
    outage's close is reported (the first batch is the account read once subscribed)."""
    async def main():
        trader = await connect()
        live_venue.bybit.set_positions([{"symbol": "BTCUSDT", "size": "2", "side": "Buy"}])
        await trader.subscribe_position_update()
        assert live_venue.private.wait_subscribed("position")
        first = await asyncio.wait_for(trader.listen_position_update(), 20)
        assert [(p.symbol.base, p.quantity, p.position_side) for p in first] == [("BTC", 2.0, PositionSide.OneWayLong)]
        live_venue.bybit.set_positions([{"symbol": "BTCUSDT", "size": "2", "side": "Buy"},
                                        {"symbol": "XRPUSDT", "size": "3", "side": "Buy"}])
        assert live_venue.private.push(live_venue.stream, "position",
                                       [position_row("XRPUSDT", "linear", size="3", side="Buy")]) >= 1
        opened = await asyncio.wait_for(trader.listen_position_update(), 20)
        assert [(p.symbol.base, p.quantity, p.position_side) for p in opened] == [("XRP", 3.0, PositionSide.OneWayLong)]
        # Both closed while the stream is down: no push will say so, the read after the
        # reconnection does (XRP's, pushed moments before, once the REST's lag bound has passed
        # since that push: a read's silence says nothing of it before).
        live_venue.bybit.set_positions([])
        assert live_venue.stream.drop()
        told, closed = {}, {"BTC": (0.0, PositionSide.Closed), "XRP": (0.0, PositionSide.Closed)}
        while told != closed:
            for p in await asyncio.wait_for(trader.listen_position_update(), 30):
                told[p.symbol.base] = (p.quantity, p.position_side)

    asyncio.run(main())


class GapVenue:
    """The venue's side of an order the stream loses a push of: the order listing answers from
    `orders` (by id: in any state; otherwise the resting ones), and `drop` ends the stream's
    session with the next login refused, so that what is pushed next reaches no session (the
    server aborts the dropped connection before it takes the push's frame)."""

    def __init__(self, live_venue):
        self.venue, self.orders, self.upgrades = live_venue, {}, 1
        live_venue.bybit.list_orders(self._listing)

    def _listing(self, query):
        orders = [o for o in self.orders.values() if o["symbol"] == query.get("symbol", o["symbol"])]
        if query.get("orderId"):
            return [dict(o) for o in orders if o["orderId"] == query["orderId"]]
        return [dict(o) for o in orders if o["orderStatus"] in ("New", "PartiallyFilled")]

    def push(self, record) -> int:
        self.orders[record["orderId"]] = record
        return self.venue.private.push(self.venue.stream, "order.linear", [record])

    def drop(self) -> None:
        self.venue.private.refuse_logins(1)
        self.upgrades = self.venue.stream.upgrades + 2  # the refused session, then the good one
        assert self.venue.stream.drop()

    def reconnected(self) -> None:
        # The newest session is the good one and is subscribed.
        until = time.monotonic() + 30
        stream, private = self.venue.stream, self.venue.private
        while not (stream.upgrades >= self.upgrades and "order.linear" in private.topics(stream.upgrades)):
            assert time.monotonic() < until
            time.sleep(0.01)

    def realtime_queries(self):
        return [r["query"] for r in self.venue.bybit.requests if r["path"] == "/v5/order/realtime"]


def resting(order_id, **fields):
    return order_record(symbol="XRPUSDT", orderId=order_id, orderLinkId=f"link-{order_id}", price="1.05", qty="10",
                        orderStatus="New", **fields)


async def following_an_order(live_venue, order_id):
    """A trader following orders, and the venue's side after the push of a resting order."""
    trader = await connect()
    await trader.subscribe_order_update()
    gap = GapVenue(live_venue)
    assert live_venue.private.wait_subscribed("order.linear")
    assert gap.push(resting(order_id)) == 1
    first = await asyncio.wait_for(trader.listen_order_update(), 20)
    assert (first.exchange_order_id, first.status) == (order_id, OrderStatus.Created)
    return trader, gap


def test_a_cancellation_pushed_while_the_stream_was_down_is_delivered_once_after_the_reconnection(
        live_venue, management):
    async def main():
        trader, gap = await following_an_order(live_venue, "o-7")

        gap.drop()
        gap.push(dict(resting("o-7"), orderStatus="Cancelled", cancelType="CancelByUser"))
        update = await asyncio.wait_for(trader.listen_order_update(), 30)
        assert (update.exchange_order_id, update.status) == ("o-7", OrderStatus.Cancelled)
        asked = gap.realtime_queries()[-1]
        assert {"orderId": "o-7", "symbol": "XRPUSDT", "category": "linear"}.items() <= asked.items()

        # Once: the next update is the next order's, and a later reconnection asks no more about o-7.
        gap.reconnected()
        assert gap.push(resting("o-8")) == 1
        after = await asyncio.wait_for(trader.listen_order_update(), 20)
        assert after.exchange_order_id == "o-8"
        gap.drop()
        gap.reconnected()
        gap.push(dict(resting("o-8"), orderStatus="Filled", cumExecQty="10", avgPrice="1.05"))
        filled = await asyncio.wait_for(trader.listen_order_update(), 20)
        assert (filled.exchange_order_id, filled.status) == ("o-8", OrderStatus.Filled)
        # Each resync lists the open orders' symbol first; by id it asks only about orders the
        # listing no longer has (o-8 too, when its fill comes after the listing was asked for but
        # before it was answered). The pushed fill does not wait for the resync.
        await arrives(lambda: len(gap.realtime_queries()) >= 3)
        queries = gap.realtime_queries()
        assert [(q["symbol"], q.get("orderId")) for q in queries[:3]] == [
            ("XRPUSDT", None), ("XRPUSDT", "o-7"), ("XRPUSDT", None)]
        assert [q.get("orderId") for q in queries[3:]] in ([], ["o-8"])

    asyncio.run(main())


def test_a_failed_resync_keeps_the_stream_and_is_made_again_while_it_stays_up(live_venue, management):
    """The resync's read fails: the stream goes on (a push on the new session arrives), and the resync is made
    again while it stays up, so the fill made while the stream was away comes without another reconnection,
    once (the next reconnection's resync reads the order again and tells nothing more of it)."""
    async def main():
        trader, gap = await following_an_order(live_venue, "o-9")

        live_venue.bybit.fail_next("/v5/order/realtime", 10016, "Server error")
        gap.drop()
        gap.push(dict(resting("o-9"), orderStatus="PartiallyFilled", cumExecQty="4", avgPrice="1.05"))
        gap.reconnected()
        assert gap.push(resting("o-10")) == 1
        updates = [await asyncio.wait_for(trader.listen_order_update(), 20) for _ in range(2)]
        await arrives(resynced)  # the resync made again has ended
        resyncs = len(resynced())
        gap.drop()
        gap.reconnected()
        await arrives(lambda: len(resynced()) > resyncs)  # it has read the order again
        assert gap.push(resting("o-11")) == 1
        updates.append(await asyncio.wait_for(trader.listen_order_update(), 20))
        return [(u.exchange_order_id, u.status, u.filled_size) for u in updates]

    def resynced():
        maranthex._flush_logs()
        return [m for m in capture.messages("maranthex.trader.exchange_trader", logging.INFO)
                if m.startswith("Resynced ")]

    with captured() as capture, logged_at(logging.INFO):
        got = asyncio.run(main())
    # The push and the resync made again do not wait for each other.
    assert sorted(got[:2]) == [("o-10", OrderStatus.Created, 0.0), ("o-9", OrderStatus.PartiallyFilled, 4.0)], got
    assert got[2:] == [("o-11", OrderStatus.Created, 0.0)], got


def test_the_new_sessions_pushes_and_drops_are_taken_while_the_resync_reads(live_venue, management):
    """Sixteen symbols with three resting orders each, two of which fill while the stream is away: the resync
    after the reconnection reads each symbol's listing and the two by id at the stream's pace (ten reads a
    second: five seconds), a symbol's reads before the next symbol's, so the first symbol's fills come while
    the later symbols' listings are still to be read. Meanwhile the new session is read: a fill it pushes
    comes at once; the stream drops again and is made again at once, the resync still reading; an order
    placed on that session and filled at once is reported. The resync cut off by that drop loses nothing:
    every fill made while away comes, once, and nothing more reconnects."""
    symbols = [f"Q{i:02d}USDT" for i in range(16)]
    first, last = symbols[0], symbols[-1]
    for symbol in symbols:
        live_venue.bybit.list_symbol(symbol)
    stream, private = live_venue.stream, live_venue.private
    got = []  # (order id, status, the symbols whose orders were read by then)

    def read_symbols():
        return {r["query"].get("symbol") for r in live_venue.bybit.requests if r["path"] == REALTIME}

    def ids(symbol, status=OrderStatus.Filled):
        return [i for (i, s, _) in got if i.startswith(symbol.lower()) and s == status]

    async def collect(trader):
        while True:
            u = await trader.listen_order_update()
            got.append((u.exchange_order_id, u.status, len(read_symbols())))

    async def reconnected(upgrades):
        await arrives(lambda: stream.upgrades >= upgrades and "order.linear" in private.topics(stream.upgrades))

    async def main():
        trader = await connect()
        await trader.subscribe_order_update()
        gap = GapVenue(live_venue)
        assert private.wait_subscribed("order.linear")
        collecting = asyncio.ensure_future(collect(trader))
        for symbol in symbols:
            for n in range(3):
                assert gap.push(dict(resting(f"{symbol.lower()}-{n}"), symbol=symbol)) == 1
        await arrives(lambda: len(got) == 3 * len(symbols))
        del got[:]
        upgrades = stream.upgrades
        for symbol in symbols:  # filled while the stream is away: no push tells it
            for n in range(2):
                gap.orders[f"{symbol.lower()}-{n}"] = dict(resting(f"{symbol.lower()}-{n}"), symbol=symbol,
                                                          orderStatus="Filled", cumExecQty="10", avgPrice="1.05")
        assert stream.drop()
        await reconnected(upgrades + 1)
        assert gap.push(dict(resting(f"{last.lower()}-2"), symbol=last, orderStatus="Filled", cumExecQty="10",
                             avgPrice="1.05")) == 1
        await arrives(lambda: len(ids(first)) == 2 and ids(last) == [f"{last.lower()}-2"])
        # The first symbol's fills came after few symbols' reads; the push came before any of the last symbol's.
        assert max(n for (i, _, n) in got if i.startswith(first.lower())) < len(symbols) // 2, got
        assert stream.drop()
        await reconnected(upgrades + 2)
        assert len(ids(last)) == 1, got  # made again while the resync reads
        assert gap.push(dict(resting("new-1"), symbol=last)) == 1
        assert gap.push(dict(resting("new-1"), symbol=last, orderStatus="Filled", cumExecQty="10",
                             avgPrice="1.05")) == 1
        await arrives(lambda: len([i for (i, _, _) in got if i == "new-1"]) == 2)
        assert len(ids(last)) == 1, got  # placed, filled and told while the resync reads
        await arrives(lambda: all(len(ids(symbol)) == (3 if symbol == last else 2) for symbol in symbols))
        assert gap.push(dict(resting("marker"), symbol=first)) == 1
        await arrives(lambda: got[-1][0] == "marker")
        collecting.cancel()
        return upgrades

    upgrades = asyncio.run(main())
    told = [(i, s) for (i, s, _) in got]
    assert len(told) == len(set(told)), told  # each once
    assert set(told) == {(f"{symbol.lower()}-{n}", OrderStatus.Filled) for symbol in symbols for n in range(2)} | {
        (f"{last.lower()}-2", OrderStatus.Filled), ("new-1", OrderStatus.Created), ("new-1", OrderStatus.Filled),
        ("marker", OrderStatus.Created)}, told
    assert stream.upgrades == upgrades + 2


def test_a_frame_without_a_message_is_no_reconnection(live_venue, management):
    """A frame the stream cannot read (skipped with a WARNING) makes no resync: the venue's orders are not read."""
    from tools.fake_ws.server import Frame

    async def main():
        trader, gap = await following_an_order(live_venue, "o-1")
        reads = asked(live_venue, REALTIME)
        assert live_venue.stream.send(Frame.text("not a message"), live_venue.stream.upgrades)
        assert gap.push(resting("o-2")) == 1
        pushed = await asyncio.wait_for(trader.listen_order_update(), 20)
        return pushed.exchange_order_id, asked(live_venue, REALTIME) - reads

    assert asyncio.run(main()) == ("o-2", 0)


# (case, the lookup pace (every, times) that sets the resync's back-off, the symbols whose order reads the venue
# troubles, and how: it refuses them for good, or until the other symbols' fills have come, or holds them (the
# read hangs) until then)
TROUBLED = [("refused for good", (0.3, 2), ("XRPUSDT",), "refused for good"),
            ("refused for a while", (1.0, 5), ("XRPUSDT",), "refused"),
            ("a read that hangs", (1.0, 5), ("BTCUSDT",), "held"),
            # Symbols read before the others (the reads go in the symbols' order).
            ("the reads of five symbols that hang", (1.0, 5), ("ADAUSDT", "APTUSDT", "ARBUSDT", "AVAXUSDT", "BCHUSDT"),
             "held")]


@pytest.mark.parametrize("pace, troubled, trouble", [c[1:] for c in TROUBLED], ids=[c[0] for c in TROUBLED])
def test_a_symbol_whose_order_reads_the_venue_troubles_holds_back_no_other_symbols_resync(live_venue, management,
                                                                                         pace, troubled, trouble):
    """Orders on BTCUSDT and XRPUSDT (and on each symbol troubled) came resting; all fill while the stream is
    away, and the venue answers every read of the troubled symbols' orders "params error: symbol invalid" (a
    contract delisted while its order was open), or holds them. The other symbols' fills come all the same, and
    so do the new session's pushes while reads hang. Refused for good: the symbol is read
    again on its back-off, then given up with one WARNING naming its order, and read again at each later
    reconnection (one read, still refused: no WARNING more), so that once the venue serves it again its fill
    comes. Refused or held for a while: the troubled symbols' fills come once their reads are answered, with
    the stream up and no WARNING."""
    maranthex._set_order_lookup_retry(*pace)
    bybit = live_venue.bybit
    orders = {**{symbol: f"{symbol.lower()}-1" for symbol in troubled}, "BTCUSDT": "b-1", "XRPUSDT": "x-1"}
    fine = [symbol for symbol in orders if symbol not in troubled]
    for symbol in orders.keys() - {"BTCUSDT", "XRPUSDT"}:
        bybit.list_symbol(symbol)  # a symbol the venue lists besides the fake's

    def warned():
        maranthex._flush_logs()
        return capture.messages("maranthex.trader.exchange_trader", logging.WARNING)

    def troubled_reads():
        return [q for q in gap.realtime_queries() if q["symbol"] in troubled]

    async def updates(n, timeout):
        got = [await asyncio.wait_for(trader.listen_order_update(), timeout) for _ in range(n)]
        return sorted((u.exchange_order_id, u.status) for u in got)

    async def main():
        nonlocal gap, trader
        trader = await connect()
        await trader.subscribe_order_update()
        gap = GapVenue(live_venue)
        assert live_venue.private.wait_subscribed("order.linear")
        for symbol, order_id in orders.items():
            assert gap.push(dict(resting(order_id), symbol=symbol)) == 1
            first = await asyncio.wait_for(trader.listen_order_update(), 20)
            assert (first.exchange_order_id, first.status) == (order_id, OrderStatus.Created)
        # All fill while the stream is away: no push tells it.
        for symbol, order_id in orders.items():
            gap.orders[order_id] = dict(resting(order_id), symbol=symbol, orderStatus="Filled", cumExecQty="10",
                                        avgPrice="1.05")
        for symbol in troubled:
            if trouble == "held":
                held.append(bybit.hold(REALTIME, symbol))
            else:
                bybit.refuse_order_reads(symbol, 10001, "params error: symbol invalid")
        gap.drop()
        assert await updates(len(fine), 30) == sorted((orders[symbol], OrderStatus.Filled) for symbol in fine)
        if trouble == "held":
            # The reads still hang (their time-out, 10 s, would tell a WARNING): the new session's pushes come
            # all the same.
            gap.reconnected()
            assert gap.push(dict(resting("n-2"), symbol=fine[0])) == 1
            pushed = await asyncio.wait_for(trader.listen_order_update(), 30)
            assert (pushed.exchange_order_id, warned()) == ("n-2", [])
            for symbol, event in zip(troubled, held):
                bybit.stop_holding(REALTIME, symbol)
                event.set()
        elif trouble == "refused":
            # The first read was refused: it is read again (the stream stays up).
            await arrives(lambda: len(troubled_reads()) >= 2)
            bybit.refuse_order_reads(troubled[0], None)
        if trouble != "refused for good":
            return await updates(len(troubled), 30)
        await arrives(lambda: [w for w in warned() if w.startswith("Gave up ")])
        reads = len(troubled_reads())
        # Still refused at the next reconnection: read once, nothing delivered.
        gap.drop()
        gap.reconnected()
        await arrives(lambda: len(troubled_reads()) == reads + 1)
        assert gap.push(dict(resting("b-2"), symbol=fine[0])) == 1
        after = await asyncio.wait_for(trader.listen_order_update(), 20)
        assert after.exchange_order_id == "b-2"
        # Served again: the reconnection after reads it, and the fill made while it was refused comes.
        bybit.refuse_order_reads(troubled[0], None)
        gap.drop()
        filled = await asyncio.wait_for(trader.listen_order_update(), 20)
        assert (filled.exchange_order_id, filled.status) == (orders[troubled[0]], OrderStatus.Filled)
        return reads

    gap = trader = None
    held = []
    with captured() as capture:
        try:
            got = asyncio.run(main())
        finally:
            maranthex._set_order_lookup_retry(1.0, 5)
            for event in held:
                event.set()
    warnings = warned()
    if trouble != "refused for good":
        assert got == sorted((orders[symbol], OrderStatus.Filled) for symbol in troubled), got
        assert warnings == [], warnings
        return
    # The reconnection's read, then one read again per time of the back-off; none after the give-up until the
    # next reconnection (one read), and the one after (the listing, then the order by its id).
    assert got == 1 + pace[1] and len(troubled_reads()) == got + 3, (got, troubled_reads())
    assert len(warnings) == 1, warnings
    assert warnings[0].startswith("Gave up resyncing bybit_linear's orders of XRPUSDT until the next reconnection: "
                                  "the venue refused to list them 3 times, calling the symbol invalid ("), warnings
    assert "params error: symbol invalid" in warnings[0] and warnings[0].endswith("read again at each reconnection: x-1"), \
        warnings


REALTIME, INSTRUMENTS = "/v5/order/realtime", "/v5/market/instruments-info"


@contextlib.contextmanager
def logged_at(level):
    """The package's records of `level` and above reach its logger's handlers while the block runs."""
    logger = logging.getLogger("maranthex")
    before = logger.level
    logger.setLevel(level)
    try:
        yield
    finally:
        logger.setLevel(before)


def asked(live_venue, path):
    return sum(r["path"] == path for r in live_venue.bybit.requests)


async def arrives(done, timeout=30.0):
    end = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < end, "not in time"
        await asyncio.sleep(0.01)


# What the order stream waits on when the Trader is dropped (or a later session pushes), the venue holding
# that read (up to a minute; the client's time-out is 10 s): each case leaves the read held and returns its
# event. `skipped` tells whether a push of NEWUSDT was skipped for want of its symbol (its WARNING).
async def held_resync_read(live_venue, gap, skipped):
    """The reconnection's resync reads the listing."""
    held = live_venue.bybit.hold(REALTIME)
    before = asked(live_venue, REALTIME)
    gap.drop()
    await arrives(lambda: asked(live_venue, REALTIME) > before)
    return held


async def held_resync_made_again(live_venue, gap, skipped):
    """The reconnection's resync read fails; the resync made again a second later reads the listing."""
    live_venue.bybit.fail_next(REALTIME, 10016, "Server error")
    before = asked(live_venue, REALTIME)
    gap.drop()
    await arrives(lambda: asked(live_venue, REALTIME) > before)
    held = live_venue.bybit.hold(REALTIME)
    await arrives(lambda: asked(live_venue, REALTIME) > before + 1)
    return held


async def pushed_new_symbol_skipped(live_venue, gap, skipped):
    live_venue.bybit.list_symbol("NEWUSDT")
    live_venue.bybit.fail_lists(503, times=10 ** 6)
    gap.push(dict(resting("n-1"), symbol="NEWUSDT"))
    await arrives(skipped)


async def held_catch_up_read(live_venue, gap, skipped):
    """A push of a symbol the list could not show was skipped; the list shows it again: the orders of the
    skipped order's symbol are read."""
    await pushed_new_symbol_skipped(live_venue, gap, skipped)
    held = live_venue.bybit.hold(REALTIME)
    before = asked(live_venue, REALTIME)
    live_venue.bybit.fail_lists(503, times=0)
    await arrives(lambda: asked(live_venue, REALTIME) > before)
    return held


async def held_recall_list_read(live_venue, gap, skipped):
    """A push of a symbol the list could not show was skipped: the list is read again for it."""
    await pushed_new_symbol_skipped(live_venue, gap, skipped)
    held = live_venue.bybit.hold(INSTRUMENTS)
    before = asked(live_venue, INSTRUMENTS)
    await arrives(lambda: asked(live_venue, INSTRUMENTS) > before)
    return held


async def held_lookup(live_venue, gap, skipped):
    """A push of a symbol the kept list lacks waits (30 s at most) while the list is read for it."""
    live_venue.bybit.list_symbol("NEWUSDT")
    held = live_venue.bybit.hold(INSTRUMENTS)
    before = asked(live_venue, INSTRUMENTS)
    gap.push(dict(resting("n-1"), symbol="NEWUSDT"))
    await arrives(lambda: asked(live_venue, INSTRUMENTS) > before)
    return held


async def nothing_held(live_venue, gap, skipped):
    return None


# (case, what the stream waits on, the lookup pace (every, times), what follows: "dropped", the Trader dropped
# with a listen waiting; "reconnected", the stream dropped again and an order pushed on the new session)
IN_FLIGHT = [("the reconnection's resync read", held_resync_read, (1.0, 5), "dropped"),
             ("the read of the resync made again", held_resync_made_again, (1.0, 5), "dropped"),
             ("a skipped order's read", held_catch_up_read, (0.3, 2), "dropped"),
             ("the list read again for a skipped order", held_recall_list_read, (0.3, 2), "dropped"),
             ("a push's lookup of its symbol", held_lookup, (5.0, 5), "dropped"),
             ("nothing", nothing_held, (1.0, 5), "dropped"),
             ("the read of the resync made again, then a new session", held_resync_made_again, (1.0, 5),
              "reconnected"),
             ("the reconnection's resync read, then a new session", held_resync_read, (1.0, 5), "reconnected")]


@pytest.mark.parametrize("wait, pace, then", [c[1:] for c in IN_FLIGHT], ids=[c[0] for c in IN_FLIGHT])
def test_a_read_the_order_stream_waits_on_holds_neither_a_dropped_traders_listen_nor_a_later_session(
        live_venue, management, wait, pace, then):
    """The venue holds a read the order stream waits on. A Trader dropped meanwhile with a listen waiting: the
    listen raises at once, as with nothing under way, its stream's reads and lookups cut off with it (rather
    than at the read's time-out, 10 s, or the lookup's bound). Or the stream drops again while a resync waits on
    its read (the one made again, or the reconnection's): the new session's resync does not wait behind it, and
    an order pushed on that session arrives at once."""
    maranthex._set_order_lookup_retry(*pace)
    held = None

    def skipped():
        maranthex._flush_logs()
        return [m for m in capture.messages("maranthex.trader.exchange_trader", logging.WARNING)
                if m.startswith("Skipped pushed order n-1: ")]

    async def main():
        nonlocal held
        trader, gap = await following_an_order(live_venue, "o-1")
        held = await wait(live_venue, gap, skipped)
        if then == "reconnected":
            live_venue.bybit.stop_holding(REALTIME)  # only the read held so far hangs
            gap.drop()
            gap.reconnected()
            assert gap.push(resting("o-2")) == 1
            pushed = await asyncio.wait_for(trader.listen_order_update(), 5)
            # The held read was cut off by the new session's resync, not waited for until its time-out.
            maranthex._flush_logs()
            timed_out = [m for m in capture.messages("maranthex.trader.exchange_trader", logging.WARNING)
                         if "timed out" in m]
            return pushed.exchange_order_id, timed_out
        waiting = asyncio.ensure_future(trader.listen_order_update())
        await asyncio.sleep(0.05)  # the listen is under way
        assert not waiting.done()
        del trader
        gc.collect()
        try:
            await asyncio.wait_for(waiting, 5)
        except asyncio.TimeoutError:
            return "still waiting 5 s after the drop"
        except Exception as ended:  # noqa: BLE001 (what the listen raised)
            return str(ended)
        return "an update"

    with captured() as capture:
        try:
            got = asyncio.run(main())
        finally:
            maranthex._set_order_lookup_retry(1.0, 5)
            if held is not None:
                held.set()
    if then == "reconnected":
        assert got == ("o-2", []), got
    else:
        assert got.startswith("Failed to receive order update"), got


def state(order_id, status="New", **fields):
    return dict(resting(order_id), orderStatus=status, **fields)


# (case, pushed before the stream drops, what the venue lists after it, pushed once the resync has read that,
# what the trader gets of them all: id, status, filled quantity, price). The fake's pushes and rows carry one
# "updatedTime" unless a case stamps them.
STALE = [
    # The venue's pushes of the fill's parts were under way when it answered the read of the whole fill.
    ("a fill's parts pushed after the read of its whole",
     [state("o-1")], [state("o-1", "Filled", cumExecQty="10", avgPrice="1.05")],
     [state("o-1", "PartiallyFilled", cumExecQty="4", avgPrice="1.05"),
      state("o-1", "Filled", cumExecQty="10", avgPrice="1.05")],
     [("o-1", OrderStatus.Created, 0.0, 1.05), ("o-1", OrderStatus.Filled, 10.0, 1.05)]),
    # A stop order's trigger, pushed after the read of it resting: nothing filled, only the venue's stamps
    # order them; its later fill still comes.
    ("a trigger stamped before the read, then a fill",
     [state("o-1", "Untriggered", updatedTime="1700000005000")], [state("o-1", updatedTime="1700000007000")],
     [state("o-1", "Triggered", updatedTime="1700000006000"),
      state("o-1", "Filled", cumExecQty="10", avgPrice="1.05", updatedTime="1700000008000")],
     [("o-1", OrderStatus.Untriggered, 0.0, 1.05), ("o-1", OrderStatus.Created, 0.0, 1.05),
      ("o-1", OrderStatus.Filled, 10.0, 1.05)]),
    # The listing still shows resting an order whose fill the stream pushed before it dropped.
    ("a listing lagging a pushed fill",
     [state("o-2"), state("o-1"), state("o-1", "Filled", cumExecQty="10", avgPrice="1.05")],
     [state("o-1"), state("o-2")], [],
     [("o-2", OrderStatus.Created, 0.0, 1.05), ("o-1", OrderStatus.Created, 0.0, 1.05),
      ("o-1", OrderStatus.Filled, 10.0, 1.05)]),
    # A state no newer than the one delivered is not delivered again either, final or not, however it was
    # kept: the venue pushes a fill again on the new session ...
    ("a fill pushed again",
     [state("o-1"), state("o-1", "Filled", cumExecQty="10", avgPrice="1.05")], [],
     [state("o-1", "Filled", cumExecQty="10", avgPrice="1.05")],
     [("o-1", OrderStatus.Created, 0.0, 1.05), ("o-1", OrderStatus.Filled, 10.0, 1.05)]),
    # ... or lists a pushed cancellation with an open order, then pushes it again.
    ("a pushed cancellation listed and pushed again",
     [state("o-2"), state("o-1"), state("o-1", "Cancelled")], [state("o-1", "Cancelled"), state("o-2")],
     [state("o-1", "Cancelled")],
     [("o-2", OrderStatus.Created, 0.0, 1.05), ("o-1", OrderStatus.Created, 0.0, 1.05),
      ("o-1", OrderStatus.Cancelled, 0.0, 1.05)]),
    # A state as filled as the one the resync read, but amended since (a triggered stop's limit price moved):
    # a new state, delivered.
    ("an amendment pushed after the resync's state",
     [state("o-1", "Untriggered")], [state("o-1", updatedTime="1700000006000")],
     [state("o-1", price="1.10", updatedTime="1700000007000")],
     [("o-1", OrderStatus.Untriggered, 0.0, 1.05), ("o-1", OrderStatus.Created, 0.0, 1.05),
      ("o-1", OrderStatus.Created, 0.0, 1.10)]),
    # A state the venue pushed unstamped (an amendment) keeps the stamp delivered before it: a state stamped
    # earlier than that is still older.
    ("an unstamped state between two stamped ones",
     [state("o-1", updatedTime="1700000007000"), state("o-1", price="1.06", updatedTime="")],
     [state("o-1", price="1.06", updatedTime="")], [state("o-1", price="1.04", updatedTime="1700000006000")],
     [("o-1", OrderStatus.Created, 0.0, 1.05), ("o-1", OrderStatus.Created, 0.0, 1.06)]),
]


@pytest.mark.parametrize("before, listed, after, expected", [c[1:] for c in STALE], ids=[c[0] for c in STALE])
def test_no_order_state_is_followed_by_an_older_one_of_that_order(live_venue, management, before, listed, after,
                                                                   expected):
    """Once a state of an order was delivered (pushed, or read from the venue by the resync after a
    reconnection), an older state of that order (by the venue's stamps where they differ, else less filled, or
    resting after a final state) is not delivered: the order never steps back, and a fill comes once. A newer
    one still comes."""
    venue, private = live_venue.stream, live_venue.private
    live_venue.bybit.list_orders(
        lambda query: [dict(r) for r in listed if query.get("orderId") in (None, r["orderId"])])

    def resynced():
        maranthex._flush_logs()
        return [m for m in capture.messages("maranthex.trader.exchange_trader", logging.INFO)
                if m.startswith("Resynced ")]

    async def main():
        trader = await connect()
        await trader.subscribe_order_update()
        updates = []
        for record in before:
            live_venue.push_orders([record])
            updates.append(await asyncio.wait_for(trader.listen_order_update(), 20))
        upgrades = venue.upgrades + 1
        assert venue.drop()
        # The new session is subscribed and the resync has delivered what it read: the venue pushes then.
        await arrives(lambda: venue.upgrades >= upgrades and "order.linear" in private.topics(venue.upgrades)
                      and resynced())
        for record in after + [state("o-9")]:
            live_venue.push_orders([record])
        while not updates or updates[-1].exchange_order_id != "o-9":
            updates.append(await asyncio.wait_for(trader.listen_order_update(), 20))
        return updates[:-1]

    with captured() as capture, logged_at(logging.INFO):
        got = [(u.exchange_order_id, u.status, u.filled_size, u.price) for u in asyncio.run(main())]
    assert got == expected, got


def stamped(offset_ms, status="New", **fields):
    """A state of order o-1 the venue stamps `offset_ms` after its creation."""
    return dict(state("o-1", status, **fields), updatedTime=str(1700000000000 + offset_ms))


PART = dict(cumExecQty="4", avgPrice="1.05")
FILL = dict(cumExecQty="10", avgPrice="1.05")
# (case, the states of o-1 the venue pushes in order, what the trader gets of them: status, filled quantity,
# price, the venue's stamp (ms after creation)). A state stamped later is a new one, even where nothing its
# update carries changed; a final state yields to no state not final, whatever the stamps.
PUSHED = [
    # The update's price is the average fill price: the amends of the limit price show only in the stamps.
    ("a partly filled order's price amended there and back",
     [stamped(6000, "PartiallyFilled", **PART), stamped(7000, "PartiallyFilled", price="1.10", **PART),
      stamped(8000, "PartiallyFilled", **PART)],
     [(OrderStatus.PartiallyFilled, 4.0, 1.05, 6000), (OrderStatus.PartiallyFilled, 4.0, 1.05, 7000),
      (OrderStatus.PartiallyFilled, 4.0, 1.05, 8000)]),
    # An update does not show a stop's trigger.
    ("a stop's trigger amended",
     [stamped(6000, "Untriggered", triggerPrice="1.00"), stamped(7000, "Untriggered", triggerPrice="0.95")],
     [(OrderStatus.Untriggered, 0.0, 1.05, 6000), (OrderStatus.Untriggered, 0.0, 1.05, 7000)]),
    ("a cancellation stamped just before the partial fill it follows",
     [stamped(7000, "PartiallyFilled", **PART), stamped(6999, "Cancelled", **PART)],
     [(OrderStatus.PartiallyFilled, 4.0, 1.05, 7000), (OrderStatus.Cancelled, 4.0, 1.05, 6999)]),
    ("a state pushed twice", [stamped(6000), stamped(6000)], [(OrderStatus.Created, 0.0, 1.05, 6000)]),
    ("a resting state stamped after the fill", [stamped(6000, "Filled", **FILL), stamped(7000)],
     [(OrderStatus.Filled, 10.0, 1.05, 6000)]),
    ("a fill pushed again, stamped later", [stamped(6000, "Filled", **FILL), stamped(7000, "Filled", **FILL)],
     [(OrderStatus.Filled, 10.0, 1.05, 6000)]),
]


@pytest.mark.parametrize("pushes, expected", [c[1:] for c in PUSHED], ids=[c[0] for c in PUSHED])
def test_a_state_stamped_later_is_delivered_and_a_final_one_never_yields(live_venue, management, pushes, expected):
    async def main():
        trader = await connect()
        await trader.subscribe_order_update()
        for record in pushes + [state("o-9")]:
            live_venue.push_orders([record])
        updates = []
        while not updates or updates[-1].exchange_order_id != "o-9":
            updates.append(await asyncio.wait_for(trader.listen_order_update(), 20))
        return updates[:-1]

    got = [(u.status, u.filled_size, u.price, round(u.updated_time.timestamp() * 1000) - 1700000000000)
           for u in asyncio.run(main())]
    assert got == expected, got


# (case, what the venue holds of o-1 when it answers the resync's listing after the reconnection (the order
# ended while the stream was away), the older state the new session pushes while that listing is under way,
# what the trader gets after the resting state delivered before the drop)
CROSSED = [
    ("a fill", stamped(3000, "Filled", **FILL), stamped(2000, "PartiallyFilled", **PART),
     [(OrderStatus.PartiallyFilled, 4.0), (OrderStatus.Filled, 10.0)]),
    ("a cancellation", stamped(4000, "Cancelled", **PART), stamped(2000, "PartiallyFilled", **PART),
     [(OrderStatus.PartiallyFilled, 4.0), (OrderStatus.Cancelled, 4.0)]),
]


@pytest.mark.parametrize("ended, pushed, expected", [c[1:] for c in CROSSED], ids=[c[0] for c in CROSSED])
def test_an_order_the_listing_no_longer_holds_is_read_by_id_whatever_was_pushed_of_it_meanwhile(
        live_venue, management, ended, pushed, expected):
    """o-1 rests; it ends while the stream is away. The resync's listing, sent after the reconnection, lacks it;
    while that listing is under way the new session pushes a state of o-1 older than its end. The order was
    known before the listing was sent: it is read by its id, and its end comes after the pushed state."""
    bybit, stream, private = live_venue.bybit, live_venue.stream, live_venue.private
    venue = {"o-1": stamped(1000)}
    bybit.list_orders(lambda query: [dict(r) for r in venue.values() if query.get("orderId") == r["orderId"]
                                     or (not query.get("orderId") and r["orderStatus"] in ("New", "PartiallyFilled"))])

    async def main():
        trader = await connect()
        await trader.subscribe_order_update()
        live_venue.push_orders([venue["o-1"]])
        first = await asyncio.wait_for(trader.listen_order_update(), 20)
        assert first.status == OrderStatus.Created
        venue["o-1"] = ended
        held = bybit.hold(REALTIME, "XRPUSDT")
        reads = asked(live_venue, REALTIME)
        upgrades = stream.upgrades
        assert stream.drop()
        await arrives(lambda: stream.upgrades > upgrades and "order.linear" in private.topics(stream.upgrades)
                      and asked(live_venue, REALTIME) > reads)
        assert private.push(stream, "order.linear", [pushed]) == 1
        updates = [await asyncio.wait_for(trader.listen_order_update(), 20)]
        bybit.stop_holding(REALTIME, "XRPUSDT")
        held.set()
        updates.append(await asyncio.wait_for(trader.listen_order_update(), 20))
        return [(u.status, u.filled_size) for u in updates]

    assert asyncio.run(main()) == expected


def test_an_order_pushed_while_the_resync_reads_is_still_followed_where_the_venues_reads_lag(live_venue, management):
    """o-1 rests; after a reconnection the venue's reads lag (neither its listing nor a read of o-1 by id shows
    o-1 yet) and the new session pushes a part fill of o-1 while the listing is under way: the push shows the
    venue knows the order, so it is still followed, with no WARNING. Once the reads show it again, its fill
    made while the stream is away a second time comes after the next reconnection."""
    bybit, stream, private = live_venue.bybit, live_venue.stream, live_venue.private
    venue = {"o-1": stamped(1000)}
    lagging = {"on": False}
    bybit.list_orders(lambda query: [] if lagging["on"] else [
        dict(r) for r in venue.values() if query.get("orderId") == r["orderId"]
        or (not query.get("orderId") and r["orderStatus"] in ("New", "PartiallyFilled"))])

    async def reconnected(upgrades):
        await arrives(lambda: stream.upgrades > upgrades and "order.linear" in private.topics(stream.upgrades))

    async def main():
        trader = await connect()
        await trader.subscribe_order_update()
        live_venue.push_orders([venue["o-1"]])
        updates = [await asyncio.wait_for(trader.listen_order_update(), 20)]
        lagging["on"] = True
        held = bybit.hold(REALTIME, "XRPUSDT")
        reads = asked(live_venue, REALTIME)
        upgrades = stream.upgrades
        assert stream.drop()
        await reconnected(upgrades)
        await arrives(lambda: asked(live_venue, REALTIME) > reads)
        venue["o-1"] = stamped(2000, "PartiallyFilled", **PART)
        assert private.push(stream, "order.linear", [venue["o-1"]]) == 1
        updates.append(await asyncio.wait_for(trader.listen_order_update(), 20))
        bybit.stop_holding(REALTIME, "XRPUSDT")
        held.set()
        await arrives(lambda: resynced())
        lagging["on"] = False
        venue["o-1"] = stamped(3000, "Filled", **FILL)
        upgrades = stream.upgrades
        assert stream.drop()
        await reconnected(upgrades)
        updates.append(await asyncio.wait_for(trader.listen_order_update(), 20))
        return [(u.status, u.filled_size) for u in updates]

    def resynced():
        maranthex._flush_logs()
        return [m for m in capture.messages("maranthex.trader.exchange_trader", logging.INFO)
                if m.startswith("Resynced ")]

    with captured() as capture, logged_at(logging.INFO):
        got = asyncio.run(main())
        maranthex._flush_logs()
        warnings = capture.messages("maranthex.trader.exchange_trader", logging.WARNING)
    assert got == [(OrderStatus.Created, 0.0), (OrderStatus.PartiallyFilled, 4.0), (OrderStatus.Filled, 10.0)], got
    assert not [w for w in warnings if "no longer listed" in w], warnings


def test_failures_carry_their_texts(live_venue, management):
    bybit = live_venue.bybit

    async def main():
        with pytest.raises(Exception) as unknown:
            await connect(secret_id="other")
        assert str(unknown.value).startswith("Failed creating a Trader: Secret for ")
        trader = await connect()
        orders_before = len(bybit.orders)
        cases = [
            (place(trader, exchange=Exchange.BybitInverse),
             "The order names BybitInverse, but this Trader was connected to BybitLinear: connect a Trader for "
             "BybitInverse"),
            (trader.cancel_order(Exchange.BybitSpot, exchange_order_id="x"),
             "Attempted to cancel order on exchange with no api credentials (the cancellation names BybitSpot, but "
             "this Trader was connected to BybitLinear: connect a Trader for BybitSpot)"),
        ]
        for call, text in cases:
            with pytest.raises(Exception) as e:
                await call
            assert str(e.value) == text
        assert len(bybit.orders) == orders_before
        bybit.fail_next("/v5/order/create", 110007, "ab not enough for new order")
        with pytest.raises(Exception) as venue:
            await place(trader)
        assert str(venue.value).startswith("An error occurred while calling the exchange's rest API: ")
        assert "ab not enough for new order" in str(venue.value)
        # An order whose reply never came may be live: the error says so, and it is not sent again.
        orders_before = len(bybit.orders)
        bybit.cut_next("/v5/order/create")
        with pytest.raises(Exception) as cut:
            await place(trader)
        assert "Type: UnknownOutcome Message: unknown outcome of POST request" in str(cut.value)
        assert str(cut.value).endswith("the order may have been placed: check open orders "
                                       f"(host 127.0.0.1:{bybit.port}, from MARANTHEX_ENDPOINTS) Code None")
        assert len(bybit.orders) == orders_before + 1
        bybit.fail_next("/v5/order/realtime", 10001, "params error")
        with pytest.raises(Exception) as listing:
            await trader.get_open_orders(XRP)
        assert "params error" in str(listing.value)
        # A refused login fails either subscription, and a listen after it raises that failure.
        # The raised error is the one account of it: the stream's attempts are details.
        live_venue.private.refuse_logins()
        for subscribe, listen, what in [(trader.subscribe_order_update, trader.listen_order_update, "order"),
                                        (trader.subscribe_position_update, trader.listen_position_update,
                                         "position")]:
            with core_records() as records, pytest.raises(errors.StreamError) as refused:
                await subscribe()
            assert [text for level, text in records if level >= logging.WARNING] == []
            assert str(refused.value).startswith(f"Failed to subscribe to {what} update: ")
            with pytest.raises(errors.StreamError) as again:
                await listen()
            assert str(again.value) == str(refused.value)
        # A refused position topic: the connection made for it is closed without a warning.
        live_venue.private.refuse_logins(0)
        live_venue.private.refuse_topic("position", "Request not authorized")
        with core_records() as records:
            with pytest.raises(errors.StreamError) as refused:
                await trader.subscribe_position_update()
            assert live_venue.stream.wait_for(lambda stream: stream.open_connections == 0)
            await trader.get_open_orders(XRP)  # what the closing logged has reached logging by its end
        assert "The venue refused topic 'position': Request not authorized" in str(refused.value)
        assert [text for level, text in records if level >= logging.WARNING] == []

    asyncio.run(main())


EXIT_SCRIPT = """
import asyncio, sys
import maranthex
from maranthex.models import Environment, Exchange, Symbol
from maranthex.trader import Trader

async def main():
    trader = await Trader.connect(secret_id="sid", access_token="token", exchange=Exchange.BybitLinear,
                                  environment=Environment.Testnet, hedge_mode=False)
    await trader.subscribe_order_update()
    await trader.subscribe_position_update()
    await trader.get_open_orders(Symbol("XRP", "USDT"))
    return trader

trader = asyncio.run(main())
maranthex._check_exit_order()
sys.exit(0)  # with the trader, its streams and its pooled connection alive
"""


def test_the_interpreter_exits_cleanly_with_live_streams(live_venue, management):
    """At interpreter exit the shared pool is shut down before OpenSSL's own cleanup runs, and
    the trader, destroyed after it, neither hangs nor corrupts the exit."""
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT], capture_output=True, text=True, timeout=30,
                          cwd=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    assert (done.returncode, done.stderr.strip().splitlines()[-1:]) == (0, ["clean exit"]), done.stderr
