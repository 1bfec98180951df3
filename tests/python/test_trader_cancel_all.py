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

    for what, body in MALFORMED:
        before = sent()
        with pytest.raises(errors.UnknownOutcomeError) as unknown:
            asyncio.run(cancel_all(truncated if body is None else body))
        assert (unknown.value.kind, unknown.value.code) == ("UnknownOutcome", None), what
        text = str(unknown.value)
        assert "unknown outcome of cancel_all_orders: the venue answered 200 without its success reply" in text, what
        assert text.endswith("the orders may have been cancelled: check open orders Code None"), what
        assert sent() == before + 1, what  # sent once: a request that may have acted is never sent again

    body, cls, code = case.refusal
    with pytest.raises(errors.ExchangeError) as refused:
        asyncio.run(cancel_all(body))
    assert (type(refused.value), refused.value.code) == (cls, code)
