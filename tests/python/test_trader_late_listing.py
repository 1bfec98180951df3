"""A symbol the venue lists after `connect` is read and traded like the others, on every kind with an
instrument list. A call naming a symbol the list read on connecting lacks (a placement), or a reply
whose rows name one where the client reads the list to convert them (open orders, positions, a
cancellation), reads the list again once for all the calls waiting at that moment, keeps what it read
for the calls after it, and answers as if the symbol had been listed all along. A symbol the venue still
does not list is not read again for a while: its rows are left out with a WARNING naming it, a placement
naming it is refused with InvalidOrderError, saying that the list as read then lacked it. A list that
cannot be read again fails the call with the class of that read's failure, naming the symbol; a read,
fresh or failed, answers the calls of the second after it. The venues are the loopback fake of
test_trader_kinds, serving the recorded replies of the connector tests; each case removes the symbol from
the list served on connecting. Bybit's order stream (the `live_venue` fakes) delivers every push of a
symbol listed after `connect`, whatever the list said when the first came, an option's too, and a fill
made while the stream was away from an order whose first push still waits for its symbol, or was skipped
for want of it; an order all of whose states were skipped comes once a read of the list again shows its
symbol, the stream staying up."""
import asyncio
import copy
import json
import logging
import os
import time
from dataclasses import dataclass

import pytest

import maranthex
from conftest import ROOT
from maranthex import errors
from maranthex.models import Environment, Exchange, OrderSide, OrderStatus, OrderType, Symbol, TimeInForce
from maranthex.trader import Trader
from rt_support import Capture, captured, core_records
from test_trader_cancel import CANCEL
from test_trader_kinds import BTC, BTC_USD, KINDS, LISTED, credentials_file, recorded, venues  # noqa: F401
from tools.fake_bybit import server as fake_bybit
from tools.fake_ws.bybit_private import order_record

# The keys a row of an instrument list is named by, in the venues' lists.
LIST_KEYS = ("symbol", "instId", "name", "id", "pair_name")
# What a placement refused for a symbol the list lacks says after the client's refusal.
UNLISTED_NOTE = (" (the venue's instrument list as read at that moment lacks it: a list read answers every call of "
                 "the second after it, and those naming a symbol it was read for during ten seconds; a later call "
                 "reads the list again)")
GATHERED = 50     # calls gathered on one client while the list is read again
SLOW_LIST = 0.2   # seconds the list takes to answer once the client is connected


@dataclass
class Late:
    kind: Exchange
    what: str          # the case's name
    symbol: str        # the instrument, as the kind's list and the replies name it
    route: tuple       # (host, method, path) the call goes to
    reply: object      # its reply: a recorded file or a JSON value
    call: object       # trader -> awaitable
    key: str = None    # the key naming the instrument in the reply's rows (None: the reply is sent as it is)
    reads: int = 1     # list reads a call makes for the instrument (0: the call never looks it up)
    pair: Symbol = None   # the pair a placement names
    listing: list = None  # (host, path, reply) of the list, where it is not the kind's recorded one


def value(reply):
    return recorded(reply) if isinstance(reply, str) else copy.deepcopy(reply)


def renamed(reply, key, symbol):
    """A copy of `reply` whose every object naming an instrument under `key` names `symbol`."""
    def walk(node):
        if isinstance(node, dict):
            return {k: symbol if k == key and isinstance(v, str) else walk(v) for k, v in node.items()}
        if isinstance(node, list):
            return [walk(e) for e in node]
        return node
    return walk(value(reply))


def unlisted(listing, symbol):
    """A copy of an instrument list without the rows of `symbol`, and how many were left out."""
    removed = 0

    def name(row):
        return next((row[k] for k in LIST_KEYS if isinstance(row.get(k), str)), None)

    def walk(node):
        nonlocal removed
        if isinstance(node, dict):
            return {k: walk(v) for k, v in node.items()}
        if isinstance(node, list):
            kept = [e for e in node if not (isinstance(e, dict) and name(e) == symbol)]
            removed += len(node) - len(kept)
            return [walk(e) for e in kept]
        return node
    return walk(value(listing)), removed


def open_orders(kind, symbol, pair=None, reads=1):
    """The kind's recorded open order, naming `symbol`."""
    listed = LISTED[kind]
    reply = value(listed.reply)
    rows = listed.rows(reply)
    rows[:] = [{**rows[0], **listed.base, listed.symbol[0]: symbol}]
    return Late(kind, "open orders", symbol, KINDS[kind].orders, reply,
                lambda trader: trader.get_open_orders(pair or KINDS[kind].pair or BTC), reads=reads)


def positions(kind, symbol, reply, key="symbol", route=None):
    return Late(kind, "positions", symbol, route or KINDS[kind].positions, reply,
                lambda trader: trader.get_open_positions(kind), key)


def placement(kind, symbol, reply, pair=None, extra=None, route=None, client=None, quantity=None, key=None):
    pair_, extra_, route_ = KINDS[kind].place or (pair, extra, route)
    pair, extra, route = pair or pair_, extra or extra_, route or route_
    quantity = quantity or (100.0 if pair.quote == "USD" else 1.0)
    return Late(kind, "placement", symbol, route, reply,
                lambda trader: trader.place_order(kind, pair, OrderSide.Buy, OrderType.Limit, TimeInForce.GTC, quantity,
                                                  100.0, False, False, False, client_order_id=client,
                                                  extra_params=extra), key, pair=pair)


def cancellation(kind, symbol, key=None, reads=0):
    case = CANCEL[kind]
    return Late(kind, "cancellation", symbol, case.route, case.success,
                lambda trader: trader.cancel_order(kind, case.pair, exchange_order_id=case.order,
                                                   extra_params=case.extra), key, reads,
                listing=[(h, p, r) for h, p, r in case.listing] if case.listing else None)


OPTION_EXTRA = {"option_delivery_date": "240329", "option_price": "70000", "option_type": "C"}
GATE_FUTURES_ORDER = ("fx-api.gateio.ws", "POST", "/api/v4/futures/usdt/orders")
GATE_OPTION_ORDER = ("fx-api.gateio.ws", "POST", "/api/v4/options/orders")
GATE_OPTION_EXTRA = {"option_delivery_date": "1638259200000", "option_price": "65000", "option_type": "call"}
BYBIT_OPTION_EXTRA = {"option_delivery_date": "1751270400000", "option_price": "100000", "option_type": "Call"}
# One read of a list is one request but where the list comes in parts (Gate.io options: one per
# underlying; OKX options: one per family).
REQUESTS_PER_READ = {Exchange.GateIoOption: 2, Exchange.OkxOption: 2}

LATE = [
    # Open orders: rows converted with the list (Gate.io, KuCoin futures, MEXC and Bitmart futures,
    # OKX swaps, Binance COIN-M); the other kinds' rows name their symbol and need no list.
    *[open_orders(kind, LISTED[kind].symbol[1]) for kind in (
        Exchange.GateIoLinear, Exchange.GateIoInverse, Exchange.GateIoOption, Exchange.GateIoSpot,
        Exchange.GateIoSpotMargin, Exchange.KucoinLinear, Exchange.KucoinInverse, Exchange.MexcLinear,
        Exchange.MexcInverse, Exchange.BitmartLinear, Exchange.BitmartInverse, Exchange.OkxLinear,
        Exchange.OkxInverse, Exchange.BinanceInverse)],
    *[open_orders(kind, LISTED[kind].symbol[1], reads=0) for kind in (
        Exchange.BinanceSpot, Exchange.BinanceSpotMargin, Exchange.BinanceLinear, Exchange.BinanceOption,
        Exchange.BybitLinear, Exchange.BybitInverse, Exchange.BybitSpot, Exchange.BybitSpotMargin,
        Exchange.BybitOption, Exchange.BybitCopyTrade, Exchange.OkxSpot, Exchange.OkxSpotMargin,
        Exchange.KucoinSpot, Exchange.KucoinSpotMargin, Exchange.ZoomexLinear,
        Exchange.MexcSpot, Exchange.BitmartSpot, Exchange.GmexSpot)],
    open_orders(Exchange.OkxOption, "BTC-USD-241217-92000-C", reads=0),
    # Positions (every kind that reads them).
    positions(Exchange.BinanceLinear, "ETHUSDT", "binance/usdm/position_risk.json"),
    positions(Exchange.BinanceInverse, "BTCUSD_200925", "binance/coinm/positionRisk.json"),
    positions(Exchange.BinanceOption, "BTC-220815-50000-C", "binance/options/position.json"),
    positions(Exchange.BybitLinear, "SOLUSDT", "bybit/positions_page1.json"),
    positions(Exchange.BybitInverse, "BTCUSD", "bybit/positions_inverse.json"),
    positions(Exchange.BybitOption, "ETH-26JUN26-16000-P", "bybit/option_positions.json"),
    positions(Exchange.BybitCopyTrade, "ETHUSDT", "bybit/copytrade_position_list.json"),
    positions(Exchange.GateIoLinear, "XRP_USDT", "gateio/futures_usdt_positions.docexample.json", "contract"),
    positions(Exchange.GateIoOption, "BTC_USDT-20211130-65000-C", "gateio/options_positions.docexample.json",
              "contract"),
    positions(Exchange.MexcLinear, "ETH_USDT", "mexc/contract_open_positions.vendordoc.json"),
    positions(Exchange.MexcInverse, "BTC_USD", "mexc/contract_open_positions.vendordoc.json"),
    positions(Exchange.BitmartLinear, "BTCUSDT", "bitmart/contract_position.docexample.json"),
    positions(Exchange.BitmartInverse, "BTCUSD", "bitmart/contract_position.docexample.json"),
    # Cancellations: Gate.io's reply is the order, converted with the list; the others' name the order alone.
    cancellation(Exchange.GateIoLinear, "BTC_USDT", "contract", reads=1),
    cancellation(Exchange.GateIoInverse, "BTC_USDT", "contract", reads=1),
    cancellation(Exchange.GateIoOption, "BTC_USDT-20210916-5000-C", "contract", reads=1),
    cancellation(Exchange.GateIoSpot, "BTC_USDT", "currency_pair", reads=1),
    cancellation(Exchange.GateIoSpotMargin, "BTC_USDT", "currency_pair", reads=1),
    *[cancellation(kind, symbol) for kind, symbol in (
        (Exchange.BinanceLinear, "BTCUSDT"), (Exchange.BybitLinear, "ETHUSDT"), (Exchange.OkxLinear, "BTC-USDT-SWAP"),
        (Exchange.KucoinLinear, "XBTUSDTM"), (Exchange.ZoomexLinear, "BTCUSDT"), (Exchange.MexcLinear, "BTC_USDT"),
        (Exchange.BitmartLinear, "BTCUSDT"), (Exchange.GmexSpot, "BTC/USDT"))],
    # Placements: checked against the instrument's row.
    placement(Exchange.BinanceSpot, "BTCUSDT", "binance/spot/order_response.json"),
    placement(Exchange.BinanceSpotMargin, "BTCUSDT", "binance/spot/order_response.json"),
    placement(Exchange.BinanceLinear, "BTCUSDT", "binance/usdm/order_response.json"),
    placement(Exchange.BybitSpot, "BTCUSDT", "bybit/order_create.json"),
    placement(Exchange.BybitSpotMargin, "BTCUSDT", "bybit/order_create.json"),
    placement(Exchange.BybitLinear, "ETHUSDT", "bybit/order_create.json"),
    placement(Exchange.BybitInverse, "BTCUSD", "bybit/order_create.json"),
    placement(Exchange.BybitOption, "BTC-30JUN25-100000-C", "bybit/order_create.json", BTC, BYBIT_OPTION_EXTRA,
              ("api.bybit.com", "POST", "/v5/order/create")),
    placement(Exchange.OkxSpot, "BTC-USD", "okx/trade_order_place.json"),
    placement(Exchange.OkxSpotMargin, "BTC-USD", "okx/trade_order_place.json"),
    placement(Exchange.OkxLinear, "BTC-USDT-SWAP", "okx/trade_order_place.json"),
    placement(Exchange.OkxInverse, "BTC-USD-SWAP", "okx/trade_order_place.json"),
    *[placement(kind, symbol, "kucoin/futures_place_order.docexample.json", client="late-1") for kind, symbol in (
        (Exchange.KucoinSpot, "BTC-USDT"), (Exchange.KucoinSpotMargin, "BTC-USDT"), (Exchange.KucoinLinear, "XBTUSDTM"),
        (Exchange.KucoinInverse, "XBTUSDM"))],
    placement(Exchange.GateIoSpot, "BTC_USDT", "gateio/spot_place_order.docexample.json"),
    placement(Exchange.GateIoLinear, "XRP_USDT", "gateio/futures_usdt_place_order.docexample.json",
              Symbol("XRP", "USDT"), route=GATE_FUTURES_ORDER, quantity=20.0, key="contract"),
    placement(Exchange.GateIoOption, "BTC_USDT-20211130-65000-C", "gateio/options_place_order.docexample.json", BTC,
              GATE_OPTION_EXTRA, GATE_OPTION_ORDER, key="contract"),
    placement(Exchange.ZoomexLinear, "BTCUSDT", "zoomex/v1_order_create_usdt.json"),
    placement(Exchange.MexcLinear, "BTC_USDT", "mexc/contract_order_submit.vendordoc.json"),
    placement(Exchange.MexcSpot, "BROCKUSDT", "mexc/spot_v3_place_order.vendordoc.json"),
    placement(Exchange.BitmartLinear, "BTCUSDT", "bitmart/contract_submit_order.docexample.json"),
    placement(Exchange.BitmartSpot, "BTC_USDT", "bitmart/spot_submit_order.docexample.json"),
    placement(Exchange.GmexSpot, "BTC/USDT", "gmex/rest_OrderNew.vendordoc.json", client="1544169579283102041501"),
    # Paradigm's strategies: an order names one by "strategy_name".
    placement(Exchange.ParadigmFutureSpreadDashboard, "SOL-PERP_DBT", "paradigm/order_created.constructed.json",
              Symbol("SOL", "USD"), {"strategy_name": "SOL-PERP_DBT"},
              ("api.fs.prod.paradigm.co", "POST", "/v1/fs/orders"), client="cid-1", quantity=1.5),
]
IDS = [f"{c.kind!r} {c.what}" for c in LATE]


def shown(result):
    """What a call returned, comparable: a record's attributes, a list's records."""
    if isinstance(result, list):
        return [shown(r) for r in result]
    if isinstance(result, BaseException):
        return f"{type(result).__name__}: {result}"
    return {a: repr(getattr(result, a)) for a in dir(result)
            if not a.startswith("_") and not callable(getattr(result, a))}


class Venue:
    """The fake venues answering one case: its route, and the kind's list as `listed` says."""
    def __init__(self, venues, case):
        self.venues, self.case = venues, case
        self.listing = case.listing or KINDS[case.kind].listing
        self.keys = credentials_file(venues.folder, case.kind, KINDS[case.kind])
        venues.clear()
        reply = renamed(case.reply, case.key, case.symbol) if case.key else value(case.reply)
        venues.serve(*case.route, reply)

    def list(self, late, delay=0, status=200):
        """Serves the kind's list: whole, or without the case's instrument (`late`)."""
        for host, path, reply in self.listing:
            body = reply
            if late:
                body, removed = unlisted(reply, self.case.symbol)
                assert removed, f"{self.case.symbol} is not in the list"
            self.venues.serve(host, "GET", path, value(body) if status == 200 else b"<html>down</html>",
                              status=status, delay=delay)

    def requests(self):
        routes = {(host, "GET", path) for host, path, _ in self.listing}
        return sum(1 for r in self.venues.requests if r[:3] in routes)

    def run(self, connected, calls=1, then=0):
        """Connects, lets the venue change its list (`connected`), then gathers `calls` calls and makes `then`
        more one after another; their results (or failures), the list reads made after connecting and the
        WARNING records."""
        async def main():
            before = self.requests()
            trader = await Trader.connect(None, None, self.case.kind, Environment.Mainnet, False,
                                          exchange_keys=self.keys)
            connected()
            before = self.requests()
            with core_records() as records:
                results = await asyncio.gather(*[self.case.call(trader) for _ in range(calls)],
                                               return_exceptions=True)
                for _ in range(then):
                    results += await asyncio.gather(self.case.call(trader), return_exceptions=True)
            reads = (self.requests() - before) / REQUESTS_PER_READ.get(self.case.kind, 1)
            return results, reads, [m for level, m in records if level >= logging.WARNING]
        return asyncio.run(main())


def test_every_kind_with_an_instrument_list_is_in_the_table():
    assert {c.kind for c in LATE} == set(Exchange) - {Exchange.ZoomexInverse}  # which reads its list on demand


@pytest.mark.parametrize("case", LATE, ids=IDS)
def test_a_symbol_listed_after_connect_is_read_and_traded_like_the_others(venues, case):
    """Fifty calls gathered while the list, read again, answers slowly: one read, and every call answers as
    it does where the symbol was listed on connecting (a call that never looks the symbol up: no read, in
    five calls)."""
    venue = Venue(venues, case)
    venue.list(late=False)
    [listed], _, _ = venue.run(lambda: None)
    assert not isinstance(listed, BaseException), listed
    if case.what in ("open orders", "positions"):
        assert listed, "the reply's rows are listed"
    expected = shown(listed)

    venue.list(late=True)
    calls = GATHERED if case.reads else 5
    results, reads, warnings = venue.run(lambda: venue.list(late=False, delay=SLOW_LIST), calls)
    assert [shown(r) for r in results] == [expected] * calls
    assert reads == case.reads
    assert [w for w in warnings if case.symbol in w] == []
    if case.what in ("placement", "cancellation"):  # each sent once, the first run's included
        assert sum(1 for r in venues.requests if r[:3] == case.route) == 1 + calls


UNLISTED = [c for c in LATE if c.reads and c.what != "cancellation"]
# KuCoin's futures listing names the orders of both futures markets: a row of a contract the kind's list
# lacks is kept (in lots), as the account's other market's rows are.
KEPT = {Exchange.KucoinLinear, Exchange.KucoinInverse}


@pytest.mark.parametrize("case", UNLISTED, ids=[f"{c.kind!r} {c.what}" for c in UNLISTED])
def test_a_symbol_the_venue_still_does_not_list_is_left_out_or_refused_without_reading_the_list_each_time(
        venues, case):
    """The list read again still lacks the symbol: a read leaves its rows out with a WARNING naming it, a
    placement is refused with InvalidOrderError before anything is sent; calls naming it within a while
    (gathered, then one after another) read the list once in all."""
    venue = Venue(venues, case)
    venue.list(late=True)
    results, reads, warnings = venue.run(lambda: None, 5, then=3)
    assert reads == 1
    if case.what == "placement":
        for r in results:
            assert isinstance(r, errors.InvalidOrderError), r
            # Named by the venue's symbol or the pair, as the list as read then lacked it.
            assert case.symbol in str(r) or f'base: "{case.pair.base}"' in str(r), r
            assert str(r).endswith(UNLISTED_NOTE), r
        assert not [r for r in venues.requests if r[:3] == case.route]
    elif case.kind in KEPT:
        assert all(isinstance(r, list) and len(r) == 1 for r in results), results
        assert warnings == []
    else:
        assert all(isinstance(r, list) and r == [] for r in results), results
        assert warnings and all(case.symbol in w for w in warnings), warnings


@pytest.mark.parametrize("case", UNLISTED, ids=[f"{c.kind!r} {c.what}" for c in UNLISTED])
def test_a_list_that_cannot_be_read_again_fails_the_call_naming_the_symbol(venues, case):
    venue = Venue(venues, case)
    venue.list(late=True)
    [failed], reads, warnings = venue.run(lambda: venue.list(late=False, status=503))
    assert isinstance(failed, errors.ServiceUnavailableError), failed
    assert f"names {case.symbol}, which the instrument list lacks and could not be read again (" in str(failed)
    assert reads == 1
    assert warnings == []
    if case.what == "placement":
        assert not [r for r in venues.requests if r[:3] == case.route]


def test_a_placement_cancelled_while_the_list_is_read_again_is_never_sent(venues):
    """A placement naming a symbol listed after `connect` waits for the list read again: cancelled then
    (its await run out, or its Trader dropped with it), nothing is sent once the read ends, and nothing is
    told of it (no WARNING, as for a call cancelled before it ran); the read still serves the call that
    waited on it beside the cancelled one, and the call after it."""
    case = next(c for c in LATE if c.kind == Exchange.BybitLinear and c.what == "placement")
    venue = Venue(venues, case)
    venue.list(late=True)

    def placed():
        return sum(1 for r in venues.requests if r[:3] == case.route)

    async def connected():
        return await Trader.connect(None, None, case.kind, Environment.Mainnet, False, exchange_keys=venue.keys)

    async def main():
        trader, dropped = await connected(), await connected()
        venue.list(late=False, delay=0.5)
        beside = asyncio.ensure_future(case.call(trader))  # waits on the same read as the call cancelled next
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(case.call(trader), 0.1)
        waiting = asyncio.ensure_future(case.call(dropped))
        await asyncio.sleep(0.1)
        waiting.cancel()
        del dropped, waiting
        assert not isinstance(await asyncio.wait_for(beside, 10), BaseException)
        await asyncio.sleep(1.0)  # both reads have ended
        assert placed() == 1  # the call left waiting beside the cancelled one, alone
        assert not isinstance(await case.call(trader), BaseException)
        assert placed() == 2
    with core_records() as records:
        asyncio.run(main())
    assert [m for level, m in records if level >= logging.WARNING] == []


def test_placements_one_after_another_naming_new_symbols_read_the_list_once_a_second_at_most(venues):
    """Each placement names another symbol the list lacks: a read answers every call of the second after it,
    so they are refused (nothing sent) at one list read a second at most, not one each."""
    case = next(c for c in LATE if c.kind == Exchange.BybitLinear and c.what == "placement")
    venue = Venue(venues, case)
    venue.list(late=False)
    count = 30

    async def main():
        trader = await Trader.connect(None, None, case.kind, Environment.Mainnet, False, exchange_keys=venue.keys)
        before, started = venue.requests(), time.monotonic()
        results = []
        for i in range(count):
            results += await asyncio.gather(
                trader.place_order(case.kind, Symbol(f"NEW{i}", "USDT"), OrderSide.Buy, OrderType.Limit,
                                   TimeInForce.GTC, 1.0, 100.0, False, False, False), return_exceptions=True)
        return results, venue.requests() - before, time.monotonic() - started

    results, reads, elapsed = asyncio.run(main())
    assert all(isinstance(r, errors.InvalidOrderError) for r in results), results
    assert 1 <= reads <= 1 + elapsed, (reads, elapsed)
    assert not [r for r in venues.requests if r[:3] == case.route]


# Calls reading rows (open orders, positions) whose replies name a symbol the list lacks, one kind a venue.
FAILING = [c for c in UNLISTED if (c.kind, c.what) in {
    (Exchange.GateIoLinear, "open orders"), (Exchange.BinanceInverse, "open orders"),
    (Exchange.BybitLinear, "positions"), (Exchange.MexcLinear, "positions"), (Exchange.BitmartLinear, "positions")}]


@pytest.mark.parametrize("status, cls", [(503, errors.ServiceUnavailableError), (429, errors.RateLimitError)],
                         ids=["503", "429"])
@pytest.mark.parametrize("case", FAILING, ids=[f"{c.kind!r} {c.what}" for c in FAILING])
def test_a_list_read_that_fails_at_once_answers_the_replies_arriving_after_it(venues, case, status, cls):
    """Fifty calls gathered; the list, read again for the first reply, fails at once: the replies arriving
    after that failure take it (each call fails with its class, naming the symbol) instead of reading the list
    again, one read a second at most."""
    venue = Venue(venues, case)
    venue.list(late=True)
    started = time.monotonic()
    results, reads, warnings = venue.run(lambda: venue.list(late=False, status=status), GATHERED)
    elapsed = time.monotonic() - started
    for r in results:
        assert isinstance(r, cls), r
        assert f"names {case.symbol}, which the instrument list lacks and could not be read again (" in str(r)
    assert 1 <= reads <= 1 + elapsed, (reads, elapsed)
    assert warnings == []


# ---- The order stream ------------------------------------------------------------------------
#
# Bybit's private order stream (the `live_venue` fakes) pushing the orders of a symbol the venue lists
# after `connect`: each push is delivered, whatever the list said when the first came.
NEW = Symbol("NEW", "USDT")


def pushed(order_id, status="New", **fields):
    return order_record(symbol="NEWUSDT", orderId=order_id, orderLinkId=f"link-{order_id}", price="1.05", qty="10",
                        orderStatus=status, **fields)


PART_FILLED = pushed("o-1", "PartiallyFilled", cumExecQty="4", avgPrice="1.05")


@dataclass
class Stream:
    what: str
    listing: object      # bybit -> None: what the venue's list does once the trader is connected
    reads: int           # list reads made in all
    placed: bool = False  # the trader places the order itself before the venue pushes it


STREAM = [
    Stream("listed since connect", lambda bybit: bybit.list_symbol("NEWUSDT"), 1),
    # The read the first push asks for fails; the one a second later brings it.
    Stream("503 at the first push", lambda bybit: (bybit.list_symbol("NEWUSDT"), bybit.fail_lists(503)), 2),
    # The venue pushes before its list shows the symbol: the read the first push asks for lacks it, the one a
    # second later brings it.
    Stream("pushed before the list shows it", lambda bybit: bybit.list_symbol_from("NEWUSDT", 2), 2),
    # The placement reads the list: the pushes of its order need no read.
    Stream("own placement", lambda bybit: bybit.list_symbol("NEWUSDT"), 1, placed=True),
]


@pytest.mark.parametrize("case", STREAM, ids=[c.what for c in STREAM])
def test_every_push_of_a_symbol_listed_after_connect_is_delivered(live_venue, case):
    """The order's pushes (new, then filled) both come, in order, with no WARNING naming the symbol."""
    bybit = live_venue.bybit

    async def main():
        trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                      exchange_keys=live_venue.keys_file())
        await trader.subscribe_order_update()
        before = bybit.list_reads()
        case.listing(bybit)
        order_id = "o-new"
        with core_records() as records:
            if case.placed:
                placed = await trader.place_order(Exchange.BybitLinear, NEW, OrderSide.Buy, OrderType.Limit,
                                                  TimeInForce.GTC, 10.5, 1.0512, False, False, False)
                order_id = placed.exchange_order_id
            live_venue.push_orders([pushed(order_id)])
            first = await asyncio.wait_for(trader.listen_order_update(), 20)
            live_venue.push_orders([pushed(order_id, "Filled", cumExecQty="10", avgPrice="1.05")])
            filled = await asyncio.wait_for(trader.listen_order_update(), 20)
        return first, filled, bybit.list_reads() - before, records

    first, filled, reads, records = asyncio.run(main())
    assert [(u.symbol.base, u.symbol.quote, u.status) for u in (first, filled)] == [
        ("NEW", "USDT", OrderStatus.Created), ("NEW", "USDT", OrderStatus.Filled)]
    assert first.exchange_order_id == filled.exchange_order_id
    assert reads == case.reads
    assert [m for level, m in records if level >= logging.WARNING and "NEWUSDT" in m] == []
    assert bybit.problems == [] and live_venue.private.problems == []


def test_a_push_whose_symbol_cannot_be_had_is_skipped_and_the_next_push_of_it_looks_again(live_venue):
    """The list read keeps failing while the first push's symbol is looked up again: that push is skipped
    with its WARNING. The symbol is not given up for good: once the list answers again, the next push of it
    is delivered."""
    import maranthex
    bybit = live_venue.bybit
    maranthex._set_order_lookup_retry(0.3, 2)

    def warned():
        maranthex._flush_logs()
        return capture.messages("maranthex.trader.exchange_trader", logging.WARNING)

    async def main():
        trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                      exchange_keys=live_venue.keys_file())
        await trader.subscribe_order_update()
        bybit.list_symbol("NEWUSDT")
        bybit.fail_lists(503, times=1000)
        live_venue.push_orders([pushed("o-1")])
        until = time.monotonic() + 20
        while not warned():
            assert time.monotonic() < until
            await asyncio.sleep(0.02)
        bybit.fail_lists(503, times=0)
        live_venue.push_orders([pushed("o-1", "Cancelled")])
        return await asyncio.wait_for(trader.listen_order_update(), 20)

    with captured() as capture:
        try:
            update = asyncio.run(main())
        finally:
            maranthex._set_order_lookup_retry(1.0, 5)
    skipped = warned()
    assert len(skipped) == 1 and skipped[0].startswith("Skipped pushed order o-1: "), skipped
    assert "which the instrument list lacks and could not be read again (" in skipped[0], skipped
    assert (update.exchange_order_id, update.status, update.symbol.base) == ("o-1", OrderStatus.Cancelled, "NEW")


# (case, what the list read does from the first push of the order on, whether that push is skipped before
# the stream drops, and how the fill reaches the stream and when the list heals): found at once, failing (503
# until the test lets it answer), or lagging (the venue's list shows the symbol only once the test lists it);
# the stream drops and the list heals once the resync after the reconnection has asked the venue about the
# order ("away"), or only once the resync's state of it was skipped too ("away, skipped again"); or the stream
# stays up and the venue pushes the fill, the list healing once that push was skipped too ("pushed, skipped"); or
# the stream drops and the resync's first read fails, the stream then staying up ("away, the resync failing once").
AWAY = [("symbol found at once", "listed", False, "away"),
        ("symbol found at once, the resync's read failing once", "listed", False, "away, the resync failing once"),
        ("first push waiting, list failing", "failing", False, "away"),
        ("first push skipped, list failing", "failing", True, "away"),
        ("first push skipped, list lagging", "lagging", True, "away"),
        ("stream drops while the first push waits, list failing until its fill is skipped",
         "failing", False, "away, skipped again"),
        ("stream drops while the first push waits, list lagging until its fill is skipped",
         "lagging", False, "away, skipped again"),
        ("no drop, fill pushed while the list fails", "failing", False, "pushed, skipped")]


@pytest.mark.parametrize("listing, skipped, fill", [a[1:] for a in AWAY], ids=[a[0] for a in AWAY])
def test_a_fill_while_the_stream_is_away_reaches_the_trader_whatever_its_first_push_waited_for(live_venue, listing,
                                                                                             skipped, fill):
    """The stream reconnects while the first push of an order waits for its symbol, or once that push was
    skipped (its symbol not had in time: the list read failing, or the venue's list showing it later), and the
    list goes on failing or lagging until the resync after the reconnection has asked the venue about that
    order: its fill, made while the stream was away and never pushed, is delivered once a list read shows the
    symbol, as it is for an order whose symbol was found at once. No WARNING but the skipped push's. The list
    may heal only once every state of the order the stream had was skipped (the resync's, or the fill the
    venue pushed while the stream stayed up): with nothing more pushed, the list is read again for the
    skipped order's symbol, and once it shows it the fill comes, with a WARNING for each skipped state. A
    resync whose read fails is made again while the stream stays up: the fill comes all the same, after the
    failure's WARNING."""
    bybit = live_venue.bybit
    listed = {"rows": []}
    bybit.list_orders(lambda query: list(listed["rows"]))
    skipped_again = fill in ("away, skipped again", "pushed, skipped")
    resync_fails = fill == "away, the resync failing once"
    if skipped or skipped_again:
        maranthex._set_order_lookup_retry(0.5, 5)  # a record waits 3 s at most for its symbol
    capture = Capture()
    logger = logging.getLogger("maranthex")
    level = logger.level
    logger.addHandler(capture)
    logger.setLevel(logging.INFO)  # the resync's line

    def messages(level):
        maranthex._flush_logs()
        return capture.messages("maranthex.trader.exchange_trader", level)

    def resynced():
        return [m for m in messages(logging.INFO) if m.startswith("Resynced ")]

    async def main():
        trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                      exchange_keys=live_venue.keys_file())
        await trader.subscribe_order_update()
        if listing != "lagging":
            bybit.list_symbol("NEWUSDT")
        if listing == "failing":
            bybit.fail_lists(503, times=1000)
        reads = bybit.list_reads()
        live_venue.push_orders([pushed("o-new")])
        until = time.monotonic() + 30
        updates = []
        if skipped:  # given up for want of its symbol
            while not messages(logging.WARNING):
                assert time.monotonic() < until
                await asyncio.sleep(0.02)
        elif listing != "listed":  # the push has come: its symbol's lookup read the list
            while bybit.list_reads() == reads:
                assert time.monotonic() < until
                await asyncio.sleep(0.02)
        else:
            updates.append(await asyncio.wait_for(trader.listen_order_update(), 20))
            assert updates[0].status == OrderStatus.Created
        # The order fills; the venue lists it filled.
        filled = pushed("o-new", "Filled", cumExecQty="10", avgPrice="1.05")
        listed["rows"] = [filled]
        if fill == "pushed, skipped":
            live_venue.push_orders([filled])
        else:  # ... while the stream is away, pushing nothing more
            if resync_fails:
                bybit.fail_next("/v5/order/realtime", 10016, "Server error")
            assert live_venue.stream.drop()
            while not resynced():
                assert time.monotonic() < until
                await asyncio.sleep(0.02)
        if skipped_again:  # both states skipped: the first push's, then the fill (the resync's, or pushed)
            while len(messages(logging.WARNING)) < 2:
                assert time.monotonic() < until
                await asyncio.sleep(0.02)
        if listing == "failing":
            bybit.fail_lists(503, times=0)
        elif listing == "lagging":
            bybit.list_symbol("NEWUSDT")
        while OrderStatus.Filled not in [u.status for u in updates] and time.monotonic() < until:
            try:
                updates.append(await asyncio.wait_for(trader.listen_order_update(), 0.5))
            except asyncio.TimeoutError:
                pass
        return updates

    try:
        updates = asyncio.run(main())
        warnings = messages(logging.WARNING)
    finally:
        logger.removeHandler(capture)
        logger.setLevel(level)
        maranthex._set_order_lookup_retry(1.0, 5)
    got = [(u.exchange_order_id, u.status) for u in updates]
    if skipped or skipped_again:
        assert got == [("o-new", OrderStatus.Filled)], got
        assert len(warnings) == 1 + skipped_again and all("o-new" in w for w in warnings), warnings
    else:
        # The push that waited may have been given up meanwhile (the list kept failing); the fill may not.
        assert got in ([("o-new", OrderStatus.Created), ("o-new", OrderStatus.Filled)],
                       [("o-new", OrderStatus.Filled)]), got
        assert len(warnings) <= (listing == "failing") + resync_fails, warnings
        if resync_fails:
            failed = "Failed to resync bybit_linear's orders after the reconnection"
            assert [w for w in warnings if w.startswith(failed)], warnings
    assert [u.symbol.base for u in updates] == ["NEW"] * len(updates)


# (case, whether another order of the symbol is pushed once the list answers again, whether the venue's first
# answer to the read of the skipped order's symbol is a failure, the push skipped, the venue's state of the
# order)
LATER = [("a push of another order of the symbol", True, False, pushed("o-1"), PART_FILLED),
         ("nothing more pushed", False, False, pushed("o-1"), PART_FILLED),
         ("nothing more pushed, its read failing once", False, True, pushed("o-1"), PART_FILLED),
         # The venue answered the read with its state from before the push it had sent.
         ("nothing more pushed, its read lagging the skipped push", False, False,
          dict(PART_FILLED, updatedTime="1700000007000"), pushed("o-1", updatedTime="1700000006000"))]


@pytest.mark.parametrize("push, read_fails, skipped, row", [c[1:] for c in LATER], ids=[c[0] for c in LATER])
def test_an_order_whose_push_was_skipped_comes_once_a_later_list_read_shows_its_symbol(live_venue, push, read_fails,
                                                                                     skipped, row):
    """The list read fails until an order's first push is skipped; the stream stays up and nothing more is
    pushed of that order. Once the list answers again, a read of it shows the symbol (a push of another order
    of the symbol, or the stream's own reads of the list again for the skipped order's symbol): the skipped
    order's state is read from the venue's orders of its symbol and delivered, once, or the skipped push
    itself where the venue's row is older than it. A read that fails is made again (its WARNING once)."""
    bybit = live_venue.bybit
    venue_orders = {"o-1": row}
    bybit.list_orders(lambda query: [dict(o) for i, o in venue_orders.items() if query.get("orderId") in (None, i)])
    maranthex._set_order_lookup_retry(0.5, 2)
    if read_fails:
        bybit.fail_next("/v5/order/realtime", 10016, "Server error")

    def warned():
        maranthex._flush_logs()
        return capture.messages("maranthex.trader.exchange_trader", logging.WARNING)

    async def main():
        trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                      exchange_keys=live_venue.keys_file())
        await trader.subscribe_order_update()
        bybit.list_symbol("NEWUSDT")
        bybit.fail_lists(503, times=1000)
        live_venue.push_orders([skipped])
        until = time.monotonic() + 20
        while not warned():
            assert time.monotonic() < until
            await asyncio.sleep(0.02)
        bybit.fail_lists(503, times=0)
        if push:
            live_venue.push_orders([pushed("o-2")])
        updates = [await asyncio.wait_for(trader.listen_order_update(), 30) for _ in range(1 + push)]
        try:  # nothing more comes
            updates.append(await asyncio.wait_for(trader.listen_order_update(), 1))
        except asyncio.TimeoutError:
            pass
        return updates

    with captured() as capture:
        try:
            updates = asyncio.run(main())
        finally:
            maranthex._set_order_lookup_retry(1.0, 5)
    got = [(u.exchange_order_id, u.status, u.filled_size) for u in updates]
    # The push of o-2 and the stream's own read of the list race to show the symbol: o-1 may come first.
    assert sorted(got, key=lambda g: g[0]) == [("o-1", OrderStatus.PartiallyFilled, 4.0)] + [
        ("o-2", OrderStatus.Created, 0.0)] * push, got
    asked = [r["query"] for r in bybit.requests if r["path"] == "/v5/order/realtime"]
    assert [(q.get("symbol"), q.get("orderId")) for q in asked] == [("NEWUSDT", None)] * (1 + read_fails), asked
    skipped = warned()
    assert len(skipped) == 1 + read_fails and skipped[0].startswith("Skipped pushed order o-1: "), skipped
    if read_fails:
        assert skipped[1].startswith("Failed to read bybit_linear's order o-1 once NEWUSDT was listed (asked again "
                                     "later): "), skipped


# (case, how many of the 20 skipped orders the venue has filled since: it lists only the open ones)
MANY = [("all still open", 0), ("two filled since", 2)]


@pytest.mark.parametrize("filled", [c[1] for c in MANY], ids=[c[0] for c in MANY])
def test_the_skipped_orders_of_a_symbol_are_read_with_one_read_of_its_orders(live_venue, filled):
    """Twenty orders of a symbol the list cannot show yet are pushed and skipped. Once a list read shows the
    symbol, one read of the symbol's open orders brings the state of each order still open; only an order the
    venue lists open no longer is read by its id."""
    bybit = live_venue.bybit
    ids = [f"o-{i:02}" for i in range(20)]
    venue_orders = {i: pushed(i, "PartiallyFilled", cumExecQty="4", avgPrice="1.05") for i in ids}
    for i in ids[:filled]:
        venue_orders[i] = pushed(i, "Filled", cumExecQty="10", avgPrice="1.05")

    def listing(query):
        if query.get("orderId"):
            return [dict(o) for i, o in venue_orders.items() if i == query["orderId"]]
        return [dict(o) for o in venue_orders.values() if o["orderStatus"] in ("New", "PartiallyFilled")]

    bybit.list_orders(listing)
    maranthex._set_order_lookup_retry(0.5, 2)

    def skipped():
        maranthex._flush_logs()
        return [m for m in capture.messages("maranthex.trader.exchange_trader", logging.WARNING)
                if m.startswith("Skipped pushed order ")]

    async def main():
        trader = await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                      exchange_keys=live_venue.keys_file())
        await trader.subscribe_order_update()
        bybit.list_symbol("NEWUSDT")
        bybit.fail_lists(503, times=1000)
        live_venue.push_orders([pushed(i) for i in ids])
        until = time.monotonic() + 30
        while len(skipped()) < len(ids):
            assert time.monotonic() < until
            await asyncio.sleep(0.02)
        bybit.fail_lists(503, times=0)
        return [await asyncio.wait_for(trader.listen_order_update(), 30) for _ in ids]

    with captured() as capture:
        try:
            updates = asyncio.run(main())
        finally:
            maranthex._set_order_lookup_retry(1.0, 5)
    got = sorted((u.exchange_order_id, u.status, u.filled_size) for u in updates)
    assert got == [(i, OrderStatus.Filled, 10.0) for i in ids[:filled]] + [
        (i, OrderStatus.PartiallyFilled, 4.0) for i in ids[filled:]], got
    asked = [(r["query"]["symbol"], r["query"].get("orderId")) for r in bybit.requests
             if r["path"] == "/v5/order/realtime"]
    assert asked == [("NEWUSDT", None)] + [("NEWUSDT", i) for i in ids[:filled]], asked


OPTIONS = os.path.join(ROOT, "qz-exchanges", "tests", "data", "bybit", "option_instruments.json")
LATE_OPTION = "ETH-26JUN26-16000-P"


@pytest.mark.parametrize("late, placed", [(False, True), (True, True), (True, False)],
                         ids=["listed at connect", "listed after connect", "listed after connect, pushed only"])
def test_the_pushes_of_an_order_on_an_option_are_delivered_whenever_it_was_listed(live_venue, monkeypatch, late,
                                                                                 placed):
    """Bybit names an option by its pair and option parameters, never by its text alone: a push of an option
    the venue lists after `connect` is delivered all the same, whether the trader placed that order itself
    (its placement read the list) or not (the push's lookup reads it)."""
    with open(OPTIONS) as f:
        options = json.load(f)
    shown = {"late": late}
    answer = fake_bybit._Handler.do_GET

    def do_get(handler):  # the option list, without the late option until it is listed
        if handler.path.startswith("/v5/market/instruments-info") and "category=option" in handler.path:
            body = json.loads(json.dumps(options))
            if shown["late"]:
                body["result"]["list"] = [r for r in body["result"]["list"] if r["symbol"] != LATE_OPTION]
            return handler._reply(200, body)
        return answer(handler)
    monkeypatch.setattr(fake_bybit._Handler, "do_GET", do_get)

    def option_push(order_id, symbol, status, **fields):
        return order_record(category="option", symbol=symbol, orderId=order_id, orderLinkId=f"link-{order_id}",
                            price="100", qty="1", orderStatus=status, **fields)

    async def main():
        trader = await Trader.connect(None, None, Exchange.BybitOption, Environment.Testnet, False,
                                      exchange_keys=live_venue.keys_file(exchange="bybit_option"))
        await trader.subscribe_order_update()
        # A push of an option listed at connect: the stream holds the list of the kind.
        live_venue.push_orders([option_push("o-listed", "BTC-30JUN25-100000-C", "New")], topic="order.option")
        assert (await asyncio.wait_for(trader.listen_order_update(), 20)).exchange_order_id == "o-listed"
        shown["late"] = False
        order_id = "o-late"
        if placed:
            placement = await trader.place_order(Exchange.BybitOption, Symbol("ETH", "USDT"), OrderSide.Sell,
                                                 OrderType.Limit, TimeInForce.GTC, 1.0, 100.0, False, False, False,
                                                 extra_params={"option_delivery_date": "1782460800000",
                                                               "option_price": "16000", "option_type": "Put"})
            order_id = placement.exchange_order_id
        live_venue.push_orders([option_push(order_id, LATE_OPTION, "New")], topic="order.option")
        live_venue.push_orders([option_push(order_id, LATE_OPTION, "Filled", cumExecQty="1", avgPrice="100")],
                               topic="order.option")
        updates, until = [], time.monotonic() + 20
        while len(updates) < 2 and time.monotonic() < until:
            try:
                updates.append(await asyncio.wait_for(trader.listen_order_update(), 0.5))
            except asyncio.TimeoutError:
                pass
        return order_id, updates

    order_id, updates = asyncio.run(main())
    assert [(u.exchange_order_id, u.symbol.base, u.status) for u in updates] == [
        (order_id, "ETH", OrderStatus.Created), (order_id, "ETH", OrderStatus.Filled)]
