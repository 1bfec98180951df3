"""Bybit's private stream as a venue mode of the Python WebSocket fake: the twin of
qz-core/testkit/fake_bybit_private.hpp.

    venue = BybitPrivate(api_key="test-key", api_secret="test-secret")
    srv = FakeWsServer(tls_dir=tmp, script=venue).start()
    ... MARANTHEX_ENDPOINTS={"stream.bybit.com": srv.base_url}, SSL_CERT_FILE=srv.ca ...
    srv.send(Frame.text(order_push("order.linear", [order_record(order_status="Filled")])))

Every login frame {"args":[key, expiry, signature],"op":"auth"} is checked: the key, an expiry
that is a JSON integer less than a minute ahead, and the lowercase hex HMAC-SHA256 of
"GET/realtime<expiry>" under the secret; a failed check is answered with success false and kept
in `problems`. Subscriptions are answered (success false before a good login or when refused),
heartbeats {"op":"ping"} get {"op":"pong","args":[<ms>]}. Pushes carry numbers as strings.
"""
from __future__ import annotations

import hashlib
import hmac
import json
import threading
import time

from tools.fake_ws.server import Frame, Script


def _now_ms() -> int:
    return int(time.time() * 1000)


def order_record(**fields) -> dict:
    """One order record as the venue pushes it; keyword arguments replace its members."""
    record = {
        "category": "linear", "symbol": "BTCUSDT", "orderId": "order-1", "orderLinkId": "link-1",
        "side": "Buy", "orderType": "Limit", "cancelType": "UNKNOWN", "price": "30000", "qty": "0.010",
        "orderIv": "", "timeInForce": "GTC", "orderStatus": "New", "lastPriceOnCreated": "",
        "reduceOnly": False, "leavesQty": "", "leavesValue": "", "cumExecQty": "0", "cumExecValue": "0",
        "avgPrice": "", "blockTradeId": "", "positionIdx": 0, "cumExecFee": "0",
        "createdTime": "1700000000000", "updatedTime": "1700000005000", "rejectReason": "EC_NoError",
        "stopOrderType": "", "tpslMode": "", "triggerPrice": "", "takeProfit": "", "stopLoss": "",
        "tpTriggerBy": "", "slTriggerBy": "", "tpLimitPrice": "", "slLimitPrice": "", "triggerDirection": 0,
        "triggerBy": "", "closeOnTrigger": False, "placeType": "", "smpType": "None", "smpGroup": 0,
        "smpOrderId": "", "feeCurrency": "", "createType": "CreateByUser",
    }
    record.update(fields)
    return record


def order_push(topic: str, records: list[dict], push_id: str = "push-1") -> str:
    return json.dumps({"id": push_id, "topic": topic, "creationTime": _now_ms(), "data": records},
                      separators=(",", ":"))


class BybitPrivate(Script):
    def __init__(self, api_key: str = "test-key", api_secret: str = "test-secret"):
        self.api_key = api_key
        self.api_secret = api_secret
        self._lock = threading.Lock()
        self.logins = 0
        self.good_logins = 0
        self.pings = 0
        self.problems: list[str] = []
        self.subscriptions: list[list[str]] = []
        self._refuse_logins = 0
        self._refuse_subscriptions = 0
        self._logged_in: set[int] = set()

    def refuse_logins(self, n: int) -> None:
        with self._lock:
            self._refuse_logins = n

    def refuse_subscriptions(self, n: int) -> None:
        with self._lock:
            self._refuse_subscriptions = n

    @staticmethod
    def _reply(session, op: str, success: bool, message: str) -> None:
        session.send_text(json.dumps({"success": success, "ret_msg": message, "conn_id": f"fake-conn-{session.number}",
                                      "req_id": "", "op": op}, separators=(",", ":")))

    def on_open(self, session):
        if session.path != "/v5/private":
            with self._lock:
                self.problems.append("connected to " + session.path)

    def _check_login(self, doc) -> str | None:
        args = doc.get("args")
        if not isinstance(args, list) or len(args) != 3:
            return "login args are not [key, expiry, signature]"
        key, expiry, signature = args
        if key != self.api_key:
            return "login with another key"
        if isinstance(expiry, bool) or not isinstance(expiry, int):
            return "login expiry is not a JSON integer"
        if not _now_ms() < expiry <= _now_ms() + 60000:
            return f"login expiry {expiry} is not within a minute ahead"
        expected = hmac.new(self.api_secret.encode(), f"GET/realtime{expiry}".encode(), hashlib.sha256).hexdigest()
        if signature != expected:
            return "login signature does not match"
        return None

    def on_frame(self, session, frame):
        if frame.kind != "text":
            return
        try:
            doc = json.loads(frame.data)
        except ValueError:
            doc = None
        op = doc.get("op") if isinstance(doc, dict) else None
        with self._lock:
            if op == "auth":
                self.logins += 1
                problem = self._check_login(doc)
                if problem:
                    self.problems.append(problem)
                    self._reply(session, "auth", False, "Invalid apikey")
                elif self._refuse_logins > 0:
                    self._refuse_logins -= 1
                    self.good_logins += 1
                    self._reply(session, "auth", False, "Invalid apikey")
                else:
                    self.good_logins += 1
                    self._logged_in.add(session.number)
                    self._reply(session, "auth", True, "")
            elif op == "subscribe":
                self.subscriptions.append(list(doc.get("args") or []))
                if session.number not in self._logged_in:
                    self._reply(session, "subscribe", False, "Request not authorized")
                elif self._refuse_subscriptions > 0:
                    self._refuse_subscriptions -= 1
                    self._reply(session, "subscribe", False, "Invalid topic")
                else:
                    self._reply(session, "subscribe", True, "")
            elif op == "ping":
                self.pings += 1
                session.send_text(json.dumps({"req_id": "", "op": "pong", "args": [str(_now_ms())],
                                              "conn_id": f"fake-conn-{session.number}"}, separators=(",", ":")))
            else:
                self.problems.append("unexpected frame: " + str(frame.data))
