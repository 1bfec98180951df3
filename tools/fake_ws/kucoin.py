"""KuCoin's private futures stream as a venue mode of the WebSocket fake: the twin of the C++ test
kit's KucoinPrivateScript (qz-exchanges/tests/kucoin/fake_kucoin.hpp).

    venue = KucoinPrivate()
    srv = FakeWsServer(tls_dir=tmp, script=venue).start()
    ... the REST fake answers POST /api/v1/bullet-private with venue.bullet() (a token this venue
    issued, its instance server "wss://ws-api-futures.kucoin.com/"); MARANTHEX_ENDPOINTS =
    {"ws-api-futures.kucoin.com": srv.base_url, ...}, SSL_CERT_FILE = srv.ca ...
    venue.wait_subscribed(srv, "/contract/positionAll")
    venue.push(srv, "/contract/positionAll", position_row("ETHUSDTM", currentQty=3, positionSide="LONG"))

A connection must name a token the venue issued and a 32-hex-digit connectId in its query
("?token=..&connectId=.."): it is welcomed ({"id":<connectId>,"type":"welcome"}), else sent an
"error" frame (401, "token is invalid") and closed with 1008. Unlike KuCoin (and the C++ twin), a
token may be used by any number of connections, since the REST fake answers every token request
alike. Subscriptions ({"id","type":"subscribe","topic","privateChannel":true}) are acknowledged
({"id","type":"ack"}); a position topic without "privateChannel", or one `refuse_topic` named, is
refused (an "error" frame);
{"type":"ping"} is answered by a "pong". Pushes go to the sessions subscribed to the topic.
"""
from __future__ import annotations

import json
import re
import threading
from urllib.parse import parse_qs, urlsplit

from tools.fake_ws.server import FakeWsServer, Frame, Script, Subscribers, json_object, venue_clock_ms

# A position row as KuCoin pushes it (subject "position.change").
_POSITION_ROW = {
    "symbol": "XBTUSDTM", "maintMarginReq": 0.005, "riskLimit": 500000, "realLeverage": 4.9685590767,
    "crossMode": False, "delevPercentage": 0.10, "openingTimestamp": 1731916913097, "autoDeposit": True,
    "currentTimestamp": 1731924561514, "currentQty": 1, "currentCost": 91.5306, "currentComm": 0.09179284,
    "unrealisedCost": 91.6945, "realisedCost": -0.07210716, "isOpen": True, "markPrice": 91839.79,
    "markValue": 91.83979, "posCost": 91.6945, "posCross": 0, "posInit": 18.3389, "posComm": 0.06602004,
    "posLoss": 0, "posMargin": 18.40492004, "posFunding": 0, "posMaint": 0.5634627025, "maintMargin": 18.55021004,
    "avgEntryPrice": 91694.5, "liquidationPrice": 73853.0426625, "bankruptPrice": 73355.6, "settleCurrency": "USDT",
    "changeReason": "positionChange", "riskLimitLevel": 2, "realisedGrossCost": -0.1639, "realisedGrossPnl": 0.1639,
    "realisedPnl": 0.07210716, "unrealisedPnl": 0.14529, "unrealisedPnlPcnt": 0.0016, "unrealisedRoePcnt": 0.0079,
    "leverage": 4.9685590767, "marginMode": "ISOLATED", "positionSide": "BOTH",
}

_CONNECT_ID = re.compile(r"^[0-9a-f]{32}$")


def position_row(symbol: str, **fields) -> dict:
    """A pushed position row of `symbol` with `fields` replaced ("isOpen" follows "currentQty"), of a
    change made now: its "currentTimestamp" from the venue's clock unless given."""
    row = {**_POSITION_ROW, "currentTimestamp": venue_clock_ms(), "symbol": symbol, **fields}
    if "isOpen" not in fields:
        row["isOpen"] = row["currentQty"] != 0
    return row


class KucoinPrivate(Script):
    def __init__(self, endpoint: str = "wss://ws-api-futures.kucoin.com/"):
        self.endpoint = endpoint
        self._lock = threading.Lock()
        self._tokens: list[str] = []
        self._refused = 0
        self._refused_topics: dict[str, str] = {}
        self.subscribers = Subscribers()

    def refuse_topic(self, topic: str, why: str) -> None:
        """Later subscriptions of `topic` are refused with an "error" frame carrying `why`."""
        with self._lock:
            self._refused_topics[topic] = why

    def bullet(self) -> dict:
        """The reply of a token request: a new token, and this venue as its instance server."""
        with self._lock:
            token = f"tk{len(self._tokens) + 1}+A/b.c_d-E=="
            self._tokens.append(token)
        return {"code": "200000", "data": {"token": token, "instanceServers": [
            {"endpoint": self.endpoint, "encrypt": True, "protocol": "websocket", "pingInterval": 18000,
             "pingTimeout": 10000}]}}

    @property
    def refused(self) -> int:
        with self._lock:
            return self._refused

    def wait_subscribed(self, server: FakeWsServer, topic: str, timeout: float = 10.0) -> bool:
        return self.subscribers.wait_subscribed(topic, timeout)

    def push(self, server: FakeWsServer, topic: str, row: dict) -> int:
        """Sends `row` as a "position.change" message of `topic` to every session subscribed to it."""
        return self.subscribers.push(server, topic, json.dumps(
            {"topic": topic, "type": "message", "data": row, "subject": "position.change",
             "userId": "633559791e1cbc0001f319bc", "channelType": "private"}, separators=(",", ":")))

    def on_open(self, session) -> None:
        query = parse_qs(urlsplit(session.path).query)
        token = (query.get("token") or [""])[0]
        connect_id = (query.get("connectId") or [""])[0]
        with self._lock:
            admitted = token in self._tokens and _CONNECT_ID.match(connect_id) is not None
            if not admitted:
                self._refused += 1
        if not admitted:
            session.send_text(json.dumps({"id": connect_id, "type": "error", "code": 401, "data": "token is invalid"}))
            session.send(Frame.close(1008))
            return
        self.subscribers.open(session.number)
        session.send_text(json.dumps({"id": connect_id, "type": "welcome"}))

    def on_frame(self, session, frame) -> None:
        v = json_object(frame)
        if v is None:
            return
        kind, frame_id = v.get("type"), str(v.get("id", ""))
        if kind == "ping":
            session.send_text(json.dumps({"id": frame_id, "type": "pong", "timestamp": 1700000000000000}))
            return
        if kind not in ("subscribe", "unsubscribe"):
            return
        topic = v.get("topic", "")
        with self._lock:
            why = self._refused_topics.get(topic)
        if why is None and topic.startswith("/contract/position") and v.get("privateChannel") is not True:
            why = "private channel required"
        if kind == "unsubscribe":
            self.subscribers.discard(session.number, topic)
        elif why is not None:
            session.send_text(json.dumps({"id": frame_id, "type": "error", "code": 404, "data": why}))
            return
        else:
            self.subscribers.add(session.number, topic)
        session.send_text(json.dumps({"id": frame_id, "type": "ack"}))
