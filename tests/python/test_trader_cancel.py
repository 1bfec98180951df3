"""A cancellation is done only on the venue's own success reply naming the order asked for:
`Trader.cancel_order` returns on the venue's documented reply (the cancelled order's record or
its ids; Bitmart's bare confirmation and Paradigm's 204, which name no order). A 2xx reply that
does not read (an HTML page, `{}`, no body, a 204 where the venue sends a record), names another
order, an id of "" or 0, or names the order in a state other than cancelled (still open, ended
otherwise) came after the request reached the venue, which may have acted: UnknownOutcomeError,
sent once. A reply naming the order as filled is the venue's word that it can no longer be
cancelled: OrderCompletedError; the venue's refusal raises its ExchangeError class. A reply naming a
contract listed since `connect` is read with the instrument list read again. The venues are the
loopback fake of test_trader_kinds, serving the recorded replies of the connector tests."""
import asyncio
import copy
from dataclasses import dataclass, field, replace

import pytest

from maranthex import errors
from maranthex.models import Environment, Exchange, Symbol
from maranthex.trader import Trader
from test_trader_cancel_all import CANCEL_ALL, MALFORMED, reply_of
from test_trader_kinds import KINDS, credentials_file, recorded, venues  # noqa: F401  (the fixture)


@dataclass
class Cancel:
    route: tuple            # (host, method, path) of the cancellation
    success: object         # the venue's documented reply: a recorded file, a JSON value, or (bytes, status)
    order: str              # the exchange order id asked for (the one the documented reply names)
    name: tuple = None      # where the reply names the order (`at`); None: the reply names no order
    pair: Symbol = Symbol("BTC", "USDT")
    extra: dict = None
    listing: list = None    # what the kind lists on connecting, where the reply's instrument needs more
    # (client order id, route, where the reply names it[, the route's reply where it is not `success`]) of a
    # cancellation by client id
    client: tuple = None
    done: list = field(default_factory=list)      # (what, reply): also the venue's success naming the order
    not_done: list = field(default_factory=list)  # (what, reply) that reads but is not the venue's success
    completed: list = field(default_factory=list)  # (what, reply) naming the order filled: OrderCompletedError
    refused: list = field(default_factory=list)   # (what, reply, class, code): the venue's refusal, its class kept
    # (host, path, the list without the reply's contract): the kind's instrument list on connecting, before the
    # contract the reply names was listed (`listing` lists it)
    late: tuple = None


BTC_USD = Symbol("BTC", "USD")


def at(*path):
    """The place of an id in a reply: a key or a list index at each step."""
    return path


def naming(reply, path, value):
    """A copy of `reply` with `value` at `path`."""
    reply = copy.deepcopy(reply)
    node = reply
    for step in path[:-1]:
        node = node[step]
    node[path[-1]] = value
    return reply


def named(reply, path, default):
    """The id at `path` of `reply`, or `default` where the reply has none."""
    try:
        for step in path:
            reply = reply[step]
    except (KeyError, IndexError):
        return default
    return reply


def documented(case):
    """A copy of the case's documented reply."""
    return recorded(case.success) if isinstance(case.success, str) else copy.deepcopy(case.success)


def stated(case, path, not_done=(), completed=()):
    """`case` with its documented reply answering the order in other states (the value at `path`): each of
    `not_done` leaves the outcome unknown, each of `completed` says the order was filled."""
    reply = documented(case)
    return replace(case, not_done=case.not_done + [(f"{path[-1]} {v!r}", naming(reply, path, v)) for v in not_done],
                   completed=case.completed + [(f"{path[-1]} {v!r}", naming(reply, path, v)) for v in completed])


def without(reply, path):
    """A copy of `reply` without the member at `path`."""
    reply = copy.deepcopy(reply)
    node = reply
    for step in path[:-1]:
        node = node[step]
    del node[path[-1]]
    return reply


def binance(case):
    """A Binance kind whose cancellation reply is the order with its status: CANCELED is done, FILLED the
    venue's word that it was filled, any other state or none unknown; the order id as the number's own text
    reads as the number, another text ("04", "+4") names no order."""
    case = stated(case, at("status"), ["NEW", "PARTIALLY_FILLED", "REJECTED", "EXPIRED"], ["FILLED"])
    reply = documented(case)
    return replace(case, done=case.done + [("orderId as its text", naming(reply, at("orderId"), case.order))],
                   not_done=case.not_done + [(f"orderId {t!r}", naming(reply, at("orderId"), t))
                                             for t in ("0" + case.order, "+" + case.order)]
                   + [("no status", without(reply, at("status")))])


def with_contract(listing, rows, template, name, **changes):
    """A recorded instrument list with one more row, made from `template`'s and named `name`."""
    reply = recorded(listing)
    listed = rows(reply)
    listed.append({**next(r for r in listed if r["name"] == template), "name": name, **changes})
    return reply


BINANCE_SPOT = binance(Cancel(("api.binance.com", "DELETE", "/api/v3/order"), "binance/spot/cancel_order_response.json",
                              "4", at("orderId"),
                              client=("myOrder1", ("api.binance.com", "DELETE", "/api/v3/order"),
                                      at("origClientOrderId"))))
BINANCE_MARGIN_REPLY = {**recorded("binance/spot/cancel_order_response.json"), "isIsolated": False}
BINANCE_FUTURES = Cancel(("fapi.binance.com", "DELETE", "/fapi/v1/order"), "binance/usdm/order_cancel.json",
                         "283194212", at("orderId"),
                         client=("myOrder1", ("fapi.binance.com", "DELETE", "/fapi/v1/order"), at("clientOrderId")))
BYBIT_ROUTE = ("api.bybit.com", "POST", "/v5/order/cancel")
BYBIT = Cancel(BYBIT_ROUTE, "bybit/order_cancel.json", "1321003749386327552", at("result", "orderId"),
               client=("spot-test-postonly", BYBIT_ROUTE, at("result", "orderLinkId")))
OKX_ROUTE = ("www.okx.com", "POST", "/api/v5/trade/cancel-order")
# OKX: the envelope's code 0 and the element's sCode 0 both; OKX's own keys only.
OKX_DONE = recorded("okx/trade_cancel_order.json")
OKX_ELEMENT = OKX_DONE["data"][0]
OKX = Cancel(OKX_ROUTE, "okx/trade_cancel_order.json", "12345689", at("data", 0, "ordId"),
             client=("oktswap6", OKX_ROUTE, at("data", 0, "clOrdId")),
             not_done=[(f'code "{c}", sCode "0"', {**OKX_DONE, "code": c, "msg": "failed"}) for c in ("1", "2")]
             + [('"order_id" without "ordId"',
                 {**OKX_DONE, "data": [{**{k: v for k, v in OKX_ELEMENT.items() if k != "ordId"},
                                        "order_id": "12345689"}]})],
             refused=[('sCode "51400" beside "code": "0"',
                       {**OKX_DONE, "data": [{**OKX_ELEMENT, "code": "0", "sCode": "51400",
                                              "sMsg": "Cancellation failed as the order has been filled"}]},
                       errors.ExchangeError, 51400)])
# KuCoin's client-order routes answer with the order's clientOid.
KUCOIN_SPOT = Cancel(("api.kucoin.com", "DELETE", "/api/v1/orders/5bd6e9286d99522a52e458de"),
                     "kucoin/spot_cancel_order.docexample.json", "5bd6e9286d99522a52e458de",
                     at("data", "cancelledOrderIds", 0),
                     client=("myOid", ("api.kucoin.com", "DELETE", "/api/v1/order/client-order/myOid"),
                             at("data", "clientOid"),
                             {"code": "200000", "data": {"cancelledOrderId": "5bd6e9286d99522a52e458de",
                                                         "clientOid": "myOid"}}))
KUCOIN_FUTURES = Cancel(("api-futures.kucoin.com", "DELETE", "/api/v1/orders/235303670076489728"),
                        "kucoin/futures_cancel_order.vendordoc.json", "235303670076489728",
                        at("data", "cancelledOrderIds", 0),
                        client=("myOid", ("api-futures.kucoin.com", "DELETE", "/api/v1/orders/client-order/myOid"),
                                at("data", "clientOid"), {"code": "200000", "data": {"clientOid": "myOid"}}))
# Gate.io's cancellation reply is the order: done where it finished as cancelled; Gate.io's own examples
# (spot, options) show a filled order, the venue's word that it can no longer be cancelled.
GATE_SPOT_EXAMPLE = recorded("gateio/spot_cancel_order.docexample.json")
GATE_SPOT = Cancel(("api.gateio.ws", "DELETE", "/api/v4/spot/orders/1852454420"),
                   {**GATE_SPOT_EXAMPLE, "status": "cancelled", "finish_as": "cancelled"}, "1852454420", at("id"),
                   client=("t-abc123", ("api.gateio.ws", "DELETE", "/api/v4/spot/orders/t-abc123"), at("text")),
                   not_done=[('status "open"', {**GATE_SPOT_EXAMPLE, "status": "open", "finish_as": "open"}),
                             ('finish_as "ioc"', {**GATE_SPOT_EXAMPLE, "status": "closed", "finish_as": "ioc"})],
                   completed=[("the example: closed, filled", GATE_SPOT_EXAMPLE)])
# The documented replies name contracts the recorded lists leave out: the lists carry them too.
GATE_FUTURES_LIST = with_contract("gateio/futures_usdt_contracts.trimmed.json", lambda r: r, "XRP_USDT", "BTC_USDT")
GATE_FUTURES = stated(Cancel(("fx-api.gateio.ws", "DELETE", "/api/v4/futures/usdt/orders/15675394"),
                             "gateio/futures_usdt_cancel_order.docexample.json", "15675394", at("id"),
                             listing=[("fx-api.gateio.ws", "/api/v4/futures/usdt/contracts", GATE_FUTURES_LIST)],
                             late=("fx-api.gateio.ws", "/api/v4/futures/usdt/contracts",
                                   recorded("gateio/futures_usdt_contracts.trimmed.json")),
                             client=("t-my-custom-id",
                                     ("fx-api.gateio.ws", "DELETE", "/api/v4/futures/usdt/orders/t-my-custom-id"),
                                     at("text"))),
                      at("finish_as"), ["liquidated", None], ["filled"])
GATE_FUTURES = stated(GATE_FUTURES, at("status"), ["open"])
# MEXC futures: {"success": true, ...} whose entry for the order has errorCode 0.
MEXC_CONTRACT_DONE = recorded("mexc/contract_order_cancel.vendordoc.json")
MEXC_ENTRY = MEXC_CONTRACT_DONE["data"][2]
MEXC_CONTRACT = Cancel(("api.mexc.com", "POST", "/api/v1/private/order/cancel"),
                       "mexc/contract_order_cancel.vendordoc.json", "108886241042563584", at("data", 2, "orderId"),
                       not_done=[("an entry without errorCode", {**MEXC_CONTRACT_DONE,
                                                                  "data": [{"orderId": MEXC_ENTRY["orderId"]}]}),
                                 ("errorCode null",
                                  {**MEXC_CONTRACT_DONE, "data": [{**MEXC_ENTRY, "errorCode": None}]}),
                                 ('no "success"', {k: v for k, v in MEXC_CONTRACT_DONE.items() if k != "success"})])
BITMART_CONTRACT = Cancel(("api-cloud-v2.bitmart.com", "POST", "/contract/private/cancel-order"),
                          "bitmart/contract_cancel_order.docexample.json", "1", at("data", "order_id"))
BITMART_SPOT_DONE = recorded("bitmart/spot_v3_cancel_order.recorded.json")
BINANCE_OPTION_CANCEL = recorded("binance/options/order_cancel.vendordoc.json")
GATE_OPTION_EXAMPLE = recorded("gateio/options_cancel_order.docexample.json")
GMEX_DONE = recorded("gmex/rest_OrderDel.vendordoc.json")
ZOOMEX = Cancel(("openapi.zoomex.com", "POST", "/private/v1/order/cancel/usdt"), "zoomex/v1_order_cancel.json",
                "e3f7662b-8b84-4b93-a2e6-2b3a8c6d6b1a", at("result", "order_id"))

CANCEL = {
    Exchange.BinanceSpot: BINANCE_SPOT,
    Exchange.BinanceSpotMargin: binance(Cancel(("api.binance.com", "DELETE", "/sapi/v1/margin/order"),
                                               BINANCE_MARGIN_REPLY, "4", at("orderId"))),
    Exchange.BinanceLinear: binance(BINANCE_FUTURES),
    Exchange.BinanceInverse: binance(replace(BINANCE_FUTURES, route=("dapi.binance.com", "DELETE", "/dapi/v1/order"),
                                             success="binance/coinm/order_cancel.json", pair=BTC_USD, client=None)),
    # The venue's documented form: its cancellation reply is the order with "status": "ACCEPTED" (the
    # cancellation taken); the order cancelled ("CANCELLED", the options' word, or "CANCELED" as the other
    # markets write it) is done too.
    Exchange.BinanceOption: binance(Cancel(("eapi.binance.com", "DELETE", "/eapi/v1/order"),
                                           "binance/options/order_cancel.vendordoc.json", "4611875134427365377",
                                           at("orderId"),
                                           extra={"option_delivery_date": "1660521600000", "option_price": "50000",
                                                  "option_type": "call"},
                                           done=[(f"status {s!r}", {**BINANCE_OPTION_CANCEL, "status": s})
                                                 for s in ("CANCELLED", "CANCELED")])),
    Exchange.BybitLinear: replace(BYBIT, pair=Symbol("ETH", "USDT")),
    Exchange.BybitInverse: replace(BYBIT, pair=BTC_USD, client=None),
    Exchange.BybitSpot: BYBIT,
    Exchange.BybitSpotMargin: replace(BYBIT, client=None),
    Exchange.BybitOption: replace(BYBIT, extra={"option_delivery_date": "240329", "option_price": "70000",
                                                "option_type": "C"}, client=None),
    # Copy trading answers in the same envelope with the order's ids.
    Exchange.BybitCopyTrade: replace(BYBIT, route=("api.bybit.com", "POST",
                                                   "/contract/v3/private/copytrading/order/cancel"), client=None),
    Exchange.OkxSpot: replace(OKX, pair=BTC_USD),
    Exchange.OkxSpotMargin: replace(OKX, pair=BTC_USD, client=None),
    Exchange.OkxLinear: OKX,
    Exchange.OkxInverse: replace(OKX, pair=BTC_USD, client=None),
    Exchange.OkxOption: replace(OKX, pair=BTC_USD, extra={"option_delivery_date": "1735257600000",
                                                          "option_price": "100000", "option_type": "call"},
                                client=None),
    Exchange.KucoinSpot: KUCOIN_SPOT,
    Exchange.KucoinSpotMargin: KUCOIN_SPOT,
    Exchange.KucoinLinear: KUCOIN_FUTURES,
    Exchange.KucoinInverse: replace(KUCOIN_FUTURES, pair=BTC_USD),
    Exchange.GateIoSpot: GATE_SPOT,
    Exchange.GateIoSpotMargin: replace(GATE_SPOT, client=None),
    Exchange.GateIoLinear: GATE_FUTURES,
    Exchange.GateIoInverse: replace(GATE_FUTURES,
                                    route=("fx-api.gateio.ws", "DELETE", "/api/v4/futures/btc/orders/15675394"),
                                    listing=[("fx-api.gateio.ws", "/api/v4/futures/btc/contracts", GATE_FUTURES_LIST)],
                                    late=("fx-api.gateio.ws", "/api/v4/futures/btc/contracts", GATE_FUTURES.late[2]),
                                    client=None),
    Exchange.GateIoOption: Cancel(("fx-api.gateio.ws", "DELETE", "/api/v4/options/orders/2"),
                                  {**GATE_OPTION_EXAMPLE, "finish_as": "cancelled"}, "2", at("id"),
                                  listing=[("fx-api.gateio.ws", "/api/v4/options/contracts", with_contract(
                                      "gateio/options_contracts.docexample.json", lambda r: r,
                                      "BTC_USDT-20211130-65000-C", "BTC_USDT-20210916-5000-C"))],
                                  not_done=[('status "open"', {**GATE_OPTION_EXAMPLE, "status": "open",
                                                               "finish_as": None})],
                                  completed=[("the example: finished, filled", GATE_OPTION_EXAMPLE)]),
    Exchange.ZoomexLinear: ZOOMEX,
    Exchange.ZoomexInverse: replace(ZOOMEX, route=("openapi.zoomex.com", "POST", "/private/v1/order/cancel/inverse"),
                                    pair=BTC_USD),
    Exchange.MexcLinear: MEXC_CONTRACT,
    Exchange.MexcInverse: replace(MEXC_CONTRACT, pair=BTC_USD),
    # A partly filled order whose rest is cancelled is cancelled too.
    Exchange.MexcSpot: stated(Cancel(("api.mexc.com", "DELETE", "/api/v3/order"),
                                     "mexc/spot_v3_cancel_order.vendordoc.json", "4", at("orderId"),
                                     pair=Symbol("BROCK", "USDT"),
                                     client=("myOrder1", ("api.mexc.com", "DELETE", "/api/v3/order"),
                                             at("origClientOrderId")),
                                     done=[('status "PARTIALLY_CANCELED"',
                                            naming(recorded("mexc/spot_v3_cancel_order.vendordoc.json"), at("status"),
                                                   "PARTIALLY_CANCELED"))]),
                              at("status"), ["NEW", "PARTIALLY_FILLED"], ["FILLED"]),
    # Bitmart's documented futures reply is `data {}`; an order id it carries must be the order's.
    Exchange.BitmartLinear: BITMART_CONTRACT,
    Exchange.BitmartInverse: replace(BITMART_CONTRACT, pair=BTC_USD),
    # Bitmart spot's confirmation and Paradigm's 204 name no order; Bitmart's `"result": false` is its word
    # that it did not cancel the order.
    Exchange.BitmartSpot: Cancel(("api-cloud.bitmart.com", "POST", "/spot/v3/cancel_order"),
                                 "bitmart/spot_v3_cancel_order.recorded.json", "1",
                                 not_done=[("data {}", {**BITMART_SPOT_DONE, "data": {}}),
                                           ('"result": "true"', {**BITMART_SPOT_DONE, "data": {"result": "true"}}),
                                           ("another order's id", {**BITMART_SPOT_DONE,
                                                                   "data": {"result": True, "order_id": "999"}})],
                                 refused=[('"result": false', {**BITMART_SPOT_DONE, "data": {"result": False}},
                                           errors.ExchangeError, None)]),
    # GMEX's reply is the order, closed (Status 4) without an error (ErrTxt "NOERROR").
    Exchange.GmexSpot: Cancel(("api-trade.gmex.io", "POST", "/api/open/exchange/cancelEntrust"),
                              "gmex/rest_OrderDel.vendordoc.json", "01CY1X0RRRK6G77QTMVDFB5FE7", at("data", "OrdId"),
                              extra={"side": "buy"},
                              not_done=[(f"Status {n}", naming(GMEX_DONE, at("data", "Status"), n)) for n in (1, 2)]
                              + [('ErrTxt "ERROR"', naming(GMEX_DONE, at("data", "ErrTxt"), "ERROR"))]),
    Exchange.ParadigmFutureSpreadDashboard: Cancel(("api.fs.prod.paradigm.co", "DELETE", "/v1/fs/orders/o_1"),
                                                   (b"", 204), "o_1", not_done=[("[]", [])]),
}


def another(order):
    """An id of another order, in the form of `order`'s (a number where the venue writes one)."""
    if isinstance(order, int):
        return order + 1
    return str(int(order) + 1) if order.isdigit() else order + "-other"


def test_every_kind_that_cancels_has_a_row():
    assert set(CANCEL) == set(Exchange)


def cancelling(venues, kind, case, route):
    """A function sending one cancellation of `kind` (by exchange or client id) answered `body`."""
    row = KINDS[kind]
    venues.clear()
    for host, path, listing in case.listing or row.listing:
        venues.serve(host, "GET", path, recorded(listing) if isinstance(listing, str) else listing)
    keys = credentials_file(venues.folder, kind, row)

    def cancel(body, status=200, connected=None, **order_id):
        """`connected`: what the venue does once the trader is connected, before the cancellation."""
        venues.serve(*route, body, status=status)

        async def main():
            trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
            if connected:
                connected()
            return await trader.cancel_order(kind, case.pair, extra_params=case.extra, **order_id)

        before = sum(1 for r in venues.requests if r[:3] == route)
        try:
            return asyncio.run(main())
        finally:
            # Sent once: a request that may have acted is never sent again.
            assert sum(1 for r in venues.requests if r[:3] == route) == before + 1

    return cancel


@pytest.mark.parametrize("kind", list(CANCEL), ids=repr)
def test_a_cancellation_is_done_only_on_the_venues_reply_naming_the_order(venues, kind):
    case = CANCEL[kind]
    cancel = cancelling(venues, kind, case, case.route)
    success, status = reply_of(case.success)

    done = cancel(success, status, exchange_order_id=case.order)
    assert (done.exchange, done.exchange_order_id) == (kind, case.order)
    for what, body in case.done:
        done = cancel(body, exchange_order_id=case.order)
        assert (done.exchange, done.exchange_order_id) == (kind, case.order), what

    hostile = [(what, body, 200) for what, body in MALFORMED + case.not_done]
    if status != 204:
        hostile.append(("204 without a body", b"", 204))
    if case.name:
        reply = documented(case)
        for what, value in [("another order", another(named(reply, case.name, case.order))), ('""', ""), ("0", 0)]:
            hostile.append((what, naming(reply, case.name, value), 200))
    truncated = success[:len(success) // 2] if success else b'{"id": "'
    for what, body, code in hostile:
        with pytest.raises(errors.UnknownOutcomeError) as unknown:
            cancel(truncated if body is None else body, code, exchange_order_id=case.order)
        assert (unknown.value.kind, unknown.value.code) == ("UnknownOutcome", None), what
        text = str(unknown.value)
        assert "unknown outcome of cancel_order: the venue answered " in text, what
        assert text.endswith("the order may have been cancelled: check open orders Code None"), what

    # The order named as filled: the venue's word that it can no longer be cancelled.
    for what, body in case.completed:
        with pytest.raises(errors.OrderCompletedError) as completed:
            cancel(body, exchange_order_id=case.order)
        assert (completed.value.kind, completed.value.code) == ("OrderCompleted", None), what
        assert f"cancel_order: the order {case.order} was not cancelled: the venue answered it with " in str(
            completed.value), what

    # The venue's refusal (under 200, as its cancel-all's) raises its own class, with its code.
    refusals = [(what, body, cls, code) for what, body, cls, code in case.refused]
    if kind in CANCEL_ALL:
        refusals.append(("the cancel-all's refusal", *CANCEL_ALL[kind].refusal))
    for what, body, cls, code in refusals:
        with pytest.raises(errors.ExchangeError) as refused:
            cancel(body, exchange_order_id=case.order)
        assert (type(refused.value), refused.value.code) == (cls, code), what


def test_a_204_carrying_a_body_is_done_and_its_connection_is_not_used_again(venues):
    """Paradigm's 204 with stray bytes after its head: the status is the venue's success, and the connection,
    whose next reply could be read from those bytes, is closed. The cancellations after it on the same
    trader read their own replies (each sent once: a reply misread there would leave their outcome
    unknown)."""
    kind = Exchange.ParadigmFutureSpreadDashboard
    case = CANCEL[kind]
    row = KINDS[kind]
    venues.clear()
    for host, path, listing in row.listing:
        venues.serve(host, "GET", path, recorded(listing) if isinstance(listing, str) else listing)
    venues.serve(*case.route, b'{"id": "o_1", "state": "CLOSED"}', status=204)
    keys = credentials_file(venues.folder, kind, row)

    async def main():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        return [await trader.cancel_order(kind, case.pair, exchange_order_id=case.order) for _ in range(4)]

    done = asyncio.run(main())
    assert [(d.exchange, d.exchange_order_id) for d in done] == [(kind, case.order)] * 4
    assert sum(1 for r in venues.requests if r[:3] == case.route) == 4


@pytest.mark.parametrize("kind", [k for k, c in CANCEL.items() if c.client], ids=repr)
def test_a_cancellation_by_client_order_id_is_done_only_on_a_reply_naming_that_id(venues, kind):
    """By the client order id its reply carries: another id, "" or none where the venue's reply carries one
    is no word on the order; nor is a reply whose exchange order id names no order ("", 0)."""
    case = CANCEL[kind]
    client, route, name = case.client[:3]
    reply = copy.deepcopy(case.client[3]) if len(case.client) > 3 else documented(case)
    cancel = cancelling(venues, kind, case, route)

    done = cancel(reply, client_order_id=client)
    assert done.client_order_id == client
    hostile = [naming(reply, name, value) for value in [client + "-other", ""]] + [without(reply, name)]
    if case.name and named(reply, case.name, None) is not None:
        hostile += [naming(reply, case.name, value) for value in ["", 0]]
    for body in hostile:
        with pytest.raises(errors.UnknownOutcomeError, match="unknown outcome of cancel_order: the venue answered "):
            cancel(body, client_order_id=client)


@pytest.mark.parametrize("kind", [k for k, c in CANCEL.items() if c.late], ids=repr)
def test_a_cancellation_naming_a_contract_listed_since_connect_reads_the_list_again(venues, kind):
    """The reply names a contract the list read on connecting lacks: read again, the list holds it and the
    cancellation is done. A contract the venue still does not list, or a list that cannot be read again,
    leaves the outcome unknown: an UnknownOutcomeError naming the contract, the cancellation sent once."""
    case = CANCEL[kind]
    host, path, before = case.late
    listed = next(reply for h, p, reply in case.listing if (h, p) == (host, path))
    cancel = cancelling(venues, kind, replace(case, listing=[(host, path, before)]), case.route)
    success, status = reply_of(case.success)
    contract = documented(case)["contract"]

    def lists():
        return sum(1 for r in venues.requests if r[:3] == (host, "GET", path))

    done = cancel(success, status, connected=lambda: venues.serve(host, "GET", path, listed),
                  exchange_order_id=case.order)
    assert (done.exchange, done.exchange_order_id) == (kind, case.order)
    assert lists() == 2  # on connecting, and once for the contract

    for what, connected, said in [
        ("still unlisted", None, f"naming the contract {contract}, which the venue does not list"),
        ("the list down", lambda: venues.serve(host, "GET", path, b"<html>down</html>", status=503),
         f"naming the contract {contract}, which the instrument list lacks and could not be read again ("),
    ]:
        venues.serve(host, "GET", path, before)
        with pytest.raises(errors.UnknownOutcomeError) as unknown:
            cancel(success, status, connected=connected, exchange_order_id=case.order)
        text = str(unknown.value)
        assert f"unknown outcome of cancel_order: the venue answered 200 {said}" in text, what
        assert text.endswith("the order may have been cancelled: check open orders Code None"), what
