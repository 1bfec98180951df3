"""A cancel-all is a kill switch: `Trader.cancel_all_orders` returns only on the venue's own success
reply (its envelope's success code, or the documented success shape: a list of the cancelled orders,
a confirmation, Paradigm's 204). A reply under 200 that says nothing (an HTML page, `{}`, no body, a
cut text) came after the request reached the venue, which may have acted: UnknownOutcomeError,
never done. The venue's refusal raises with its code. The venues are the loopback fake of
test_trader_kinds, serving the recorded success replies of the connector tests."""
import asyncio
import json
from dataclasses import dataclass, field, replace

import pytest

from maranthex import errors
from maranthex.models import Environment, Exchange, Symbol
from maranthex.trader import Trader
from test_trader_kinds import KINDS, credentials_file, recorded, venues  # noqa: F401  (the fixture)


@dataclass
class CancelAll:
    route: tuple            # (host, method, path) of the venue's cancel-all
    success: object         # the venue's success reply: a recorded file, a JSON value, or (bytes, status)
    refusal: tuple          # (reply, class, code) of a refusal the venue sends under 200
    pair: Symbol = Symbol("BTC", "USDT")
    extra: dict = field(default=None)
    not_done: list = field(default_factory=list)  # (what, reply) that is the envelope's success with a result
                                                   # that is not (Bybit's "success" "0")
    unread: str = "without its success reply"     # how the unknown outcome of a malformed reply says it


BTC_USD = Symbol("BTC", "USD")
BINANCE_FUTURES_DONE = {"code": 200, "msg": "The operation of cancel all open order is done."}
BINANCE_UNKNOWN_ORDER = ({"code": -2011, "msg": "Unknown order sent."}, errors.OrderNotFoundError, -2011)
KUCOIN_REFUSAL = ({"code": "400100", "msg": "Parameter Error"}, errors.ExchangeError, 400100)
GATE_REFUSAL = ({"label": "INVALID_PARAM_VALUE", "message": "Invalid contract"}, errors.UnviableParameterError, None)
MEXC_CONTRACT_REFUSAL = ({"success": False, "code": 1001, "message": "Contract does not exist"},
                         errors.InvalidOrderError, 1001)
BITMART_REFUSAL = ({"code": 40012, "message": "Contract is not exist", "trace": "t", "data": {}}, errors.ExchangeError,
                   40012)
GATE_OPTION = {"option_delivery_date": "1638259200000", "option_price": "65000", "option_type": "call"}

BINANCE_SPOT = CancelAll(("api.binance.com", "DELETE", "/api/v3/openOrders"),
                         "binance/spot/cancel_open_orders_response.json", BINANCE_UNKNOWN_ORDER)
BINANCE_FUTURES = CancelAll(("fapi.binance.com", "DELETE", "/fapi/v1/allOpenOrders"), BINANCE_FUTURES_DONE,
                            BINANCE_UNKNOWN_ORDER)
KUCOIN_SPOT = CancelAll(("api.kucoin.com", "DELETE", "/api/v1/orders"), "kucoin/spot_cancel_all_orders.docexample.json",
                        KUCOIN_REFUSAL)
KUCOIN_FUTURES = CancelAll(("api-futures.kucoin.com", "DELETE", "/api/v1/orders"),
                           "kucoin/futures_cancel_all_orders.docexample.json", KUCOIN_REFUSAL)
GATE_SPOT = CancelAll(("api.gateio.ws", "DELETE", "/api/v4/spot/orders"),
                      "gateio/spot_cancel_all_orders.docexample.json", GATE_REFUSAL)
MEXC_CONTRACT = CancelAll(("api.mexc.com", "POST", "/api/v1/private/order/cancel_all"),
                          "mexc/contract_order_cancel_all.docexample.json", MEXC_CONTRACT_REFUSAL)
BYBIT_DONE = recorded("bybit/order_cancel_all.json")
BYBIT = CancelAll(("api.bybit.com", "POST", "/v5/order/cancel-all"), "bybit/order_cancel_all.json",
                  ({"retCode": 10001, "retMsg": "params error", "result": {}, "retExtInfo": {}, "time": 1},
                   errors.ExchangeError, 10001),
                  not_done=[('"success": "0"', {**BYBIT_DONE, "result": {**BYBIT_DONE["result"], "success": "0"}}),
                            ("result null", {**BYBIT_DONE, "result": None}),
                            ("no list", {**BYBIT_DONE, "result": {"success": "1"}}),
                            ("a list of ids", {**BYBIT_DONE, "result": {"list": ["1616024329462743808"],
                                                                         "success": "1"}})],
                  # Bybit's own check reads every reply first.
                  unread="with a reply that does not read")
BITMART_CONTRACT = CancelAll(("api-cloud-v2.bitmart.com", "POST", "/contract/private/cancel-orders"),
                             "bitmart/contract_cancel_orders.docexample.json", BITMART_REFUSAL)

CANCEL_ALL = {
    Exchange.BinanceSpot: BINANCE_SPOT,
    Exchange.BinanceSpotMargin: replace(BINANCE_SPOT,
                                        route=("api.binance.com", "DELETE", "/sapi/v1/margin/openOrders")),
    Exchange.BinanceLinear: BINANCE_FUTURES,
    Exchange.BinanceInverse: replace(BINANCE_FUTURES, route=("dapi.binance.com", "DELETE", "/dapi/v1/allOpenOrders"),
                                     pair=BTC_USD),
    Exchange.BinanceOption: CancelAll(("eapi.binance.com", "DELETE", "/eapi/v1/allOpenOrders"),
                                      {"code": 0, "msg": "success"}, BINANCE_UNKNOWN_ORDER),
    Exchange.KucoinSpot: KUCOIN_SPOT,
    Exchange.KucoinSpotMargin: KUCOIN_SPOT,
    Exchange.KucoinLinear: KUCOIN_FUTURES,
    Exchange.KucoinInverse: replace(KUCOIN_FUTURES, pair=BTC_USD),
    Exchange.GateIoLinear: CancelAll(("fx-api.gateio.ws", "DELETE", "/api/v4/futures/usdt/orders"),
                                     "gateio/futures_usdt_cancel_all_orders.docexample.json", GATE_REFUSAL),
    Exchange.GateIoSpot: GATE_SPOT,
    Exchange.GateIoSpotMargin: GATE_SPOT,
    Exchange.GateIoOption: CancelAll(("fx-api.gateio.ws", "DELETE", "/api/v4/options/orders"),
                                     "gateio/options_cancel_all_orders.docexample.json", GATE_REFUSAL,
                                     extra=GATE_OPTION),
    Exchange.MexcLinear: MEXC_CONTRACT,
    Exchange.MexcInverse: replace(MEXC_CONTRACT, pair=BTC_USD),
    Exchange.MexcSpot: CancelAll(("api.mexc.com", "DELETE", "/api/v3/openOrders"),
                                 "mexc/spot_v3_cancel_open_orders.vendordoc.json",
                                 ({"code": -2011, "msg": "Unknown order sent."}, errors.OrderNotFoundError, -2011)),
    Exchange.BitmartLinear: BITMART_CONTRACT,
    Exchange.BitmartInverse: replace(BITMART_CONTRACT, pair=BTC_USD),
    Exchange.BitmartSpot: CancelAll(("api-cloud.bitmart.com", "POST", "/spot/v4/cancel_all"),
                                    "bitmart/spot_cancel_all.docexample.json", BITMART_REFUSAL),
    Exchange.BybitLinear: replace(BYBIT, pair=Symbol("ETH", "USDT")),
    Exchange.BybitInverse: replace(BYBIT, pair=BTC_USD),
    Exchange.BybitSpot: BYBIT,
    Exchange.BybitSpotMargin: BYBIT,
    Exchange.BybitOption: replace(BYBIT, extra={"option_delivery_date": "240329", "option_price": "70000",
                                                "option_type": "C"}),
    # Paradigm answers 204 without a body; its refusals come as {"code", "message"}, and one
    # under 200 is no success either.
    Exchange.ParadigmFutureSpreadDashboard: CancelAll(
        ("api.fs.prod.paradigm.co", "DELETE", "/v1/fs/orders"), (b"", 204),
        ({"code": 4001, "message": "Invalid request"}, errors.UnknownOutcomeError, None)),
}

# Replies under 200 that are not the venue's success; the truncated one is the start of the
# kind's own success reply.
MALFORMED = [("an HTML page", b"<html><body><h1>200 OK</h1></body></html>"), ("{}", b"{}"), ("no body", b""),
             ("truncated JSON", None)]
# Lists that hold no order records: not the documented list of the cancelled orders.
NOT_ORDERS = [("[1, 2]", [1, 2]), ('["x"]', ["x"]), ("[null]", [None]), ("[{}]", [{}]), ("[[...]]", [[{"id": "1"}]])]
LIST_KINDS = [Exchange.BinanceSpot, Exchange.BinanceSpotMargin, Exchange.GateIoSpot, Exchange.GateIoSpotMargin,
              Exchange.GateIoLinear, Exchange.GateIoOption, Exchange.MexcSpot]


def reply_of(success):
    """(bytes, status) of a success reply as CANCEL_ALL gives it."""
    if isinstance(success, tuple):
        return success
    body = recorded(success) if isinstance(success, str) else success
    return json.dumps(body).encode(), 200


@pytest.mark.parametrize("kind", list(CANCEL_ALL), ids=repr)
def test_a_cancel_all_is_done_only_on_the_venues_success_reply(venues, kind):
    row, case = KINDS[kind], CANCEL_ALL[kind]
    venues.clear()
    for host, path, listing in row.listing:
        venues.serve(host, "GET", path, recorded(listing) if isinstance(listing, str) else listing)
    keys = credentials_file(venues.folder, kind, row)
    host, method, path = case.route
    success, status = reply_of(case.success)
    truncated = success[:len(success) // 2] if success else b'{"results": ['

    async def cancel_all(body, status=200):
        venues.serve(host, method, path, body, status=status)
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        return await trader.cancel_all_orders(case.pair, extra_params=case.extra)

    def sent():
        return sum(1 for r in venues.requests if r[:3] == case.route)

    assert asyncio.run(cancel_all(success, status)) is None
    assert sent() == 1

    for what, body in MALFORMED + case.not_done + (NOT_ORDERS if kind in LIST_KINDS else []):
        before = sent()
        with pytest.raises(errors.UnknownOutcomeError) as unknown:
            asyncio.run(cancel_all(truncated if body is None else body))
        assert (unknown.value.kind, unknown.value.code) == ("UnknownOutcome", None), what
        text = str(unknown.value)
        said = case.unread if (what, body) in MALFORMED else "without its success reply"
        assert f"unknown outcome of cancel_all_orders: the venue answered 200 {said}" in text, what
        assert text.endswith("the orders may have been cancelled: check open orders Code None"), what
        assert sent() == before + 1, what  # sent once: a request that may have acted is never sent again

    body, cls, code = case.refusal
    with pytest.raises(errors.ExchangeError) as refused:
        asyncio.run(cancel_all(body))
    assert (type(refused.value), refused.value.code) == (cls, code)


GATE_SPOT_ROW = recorded("gateio/spot_cancel_all_orders.docexample.json")[0]
NOT_CANCELLED = {**GATE_SPOT_ROW, "id": "1852454421", "succeeded": False, "label": "ORDER_NOT_FOUND",
                 "message": "Order not found"}


@pytest.mark.parametrize("kind", [Exchange.GateIoSpot, Exchange.GateIoSpotMargin], ids=repr)
@pytest.mark.parametrize("rows, raised, said", [
    ([NOT_CANCELLED], errors.ExchangeError,
     "cancel_all_orders: the venue refused 1 of 1 orders: 1852454421 (ORDER_NOT_FOUND: Order not found)"),
    ([GATE_SPOT_ROW, NOT_CANCELLED, {**NOT_CANCELLED, "id": "7", "label": None, "message": ""}],
     errors.ExchangeError, "cancel_all_orders: the venue refused 2 of 3 orders: 1852454421 (ORDER_NOT_FOUND: Order "
                           "not found), 7"),
    # A verdict that is no boolean is not the venue's reply: what became of the orders is unknown.
    ([{**GATE_SPOT_ROW, "succeeded": "true"}], errors.UnknownOutcomeError,
     "unknown outcome of cancel_all_orders: the venue answered 200 without its success reply"),
    ([{**GATE_SPOT_ROW, "succeeded": None}], errors.UnknownOutcomeError,
     "unknown outcome of cancel_all_orders: the venue answered 200 without its success reply"),
], ids=["one not cancelled", "two of three not cancelled", "verdict as text", "verdict null"])
def test_a_gate_spot_cancel_all_fails_when_a_row_says_its_order_was_not_cancelled(venues, kind, rows, raised, said):
    row, case = KINDS[kind], CANCEL_ALL[kind]
    venues.clear()
    for host, path, listing in row.listing:
        venues.serve(host, "GET", path, recorded(listing) if isinstance(listing, str) else listing)
    keys = credentials_file(venues.folder, kind, row)
    venues.serve(*case.route, rows)

    async def cancel_all():
        trader = await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=keys)
        return await trader.cancel_all_orders(case.pair)

    with pytest.raises(errors.ExchangeError) as failed:
        asyncio.run(cancel_all())
    assert type(failed.value) is raised
    assert failed.value.code is None
    assert said in str(failed.value)
    # Futures rows carry no verdict: the same list without it is done.
    venues.serve(*case.route, [{k: v for k, v in r.items() if k not in ("succeeded", "label", "message")}
                               for r in rows])
    assert asyncio.run(cancel_all()) is None
