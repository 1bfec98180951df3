"""Bybit's V5 private stream ("/v5/private") as a venue mode of the WebSocket fake: the twin of
qz-core/testkit's BybitPrivateScript (bybit_private.hpp).

    venue = BybitPrivate("key", "secret")
    srv = FakeWsServer(tls_dir=tmp, script=venue).start()
    ... MARANTHEX_ENDPOINTS = {"stream-testnet.bybit.com": srv.base_url, ...}, SSL_CERT_FILE = srv.ca ...
    venue.wait_subscribed(srv, "position")
    venue.push(srv, "position", [position_row("BTCUSDT", "linear")])

The venue checks the login frame {"args":[key, expires, signature],"op":"auth"}: the key, the
expiry (a quoted decimal text of epoch milliseconds, or a JSON integer with
`expiry_quoted=False`; not in the past) and the signature (hex HMAC-SHA256 of "GET/realtime" +
expires under the secret), and answers as the venue does:
    auth         {"op":"auth","success":true|false,"retCode":0|...,"retMsg":"...","connId":"..."}
    subscribe    {"success":true|false,"ret_msg":"...","conn_id":"...","req_id":<echoed>,"op":"subscribe"}
                 (also for unsubscribe; before a login: "Request not authorized")
    ping         {"req_id":"","op":"pong","args":["<ms>"],"conn_id":"..."}
It pushes {"id":..,"topic":..,"creationTime":..,"data":<rows>} to the logged-in sessions that
subscribed the topic. Faults: refused logins, refused topics, unanswered logins and
subscriptions.
"""
from __future__ import annotations

import copy
import hashlib
import hmac
import json
import threading
import time

from tools.fake_ws.server import FakeWsServer, Frame, Script

# A position row as the venue pushes it (numbers as strings).
_POSITION_ROW = {
    "positionIdx": 0, "tradeMode": 0, "riskId": 11, "riskLimitValue": "900000", "symbol": "ETHUSDT",
    "side": "Sell", "size": "0.01", "entryPrice": "3641.075", "sessionAvgPrice": "", "leverage": "30",
    "positionValue": "36.42075", "positionBalance": "0", "markPrice": "3641.33", "positionIM": "1.23480936",
    "positionMM": "0.20281586", "takeProfit": "0", "stopLoss": "0", "trailingStop": "0",
    "unrealisedPnl": "-0.00255", "cumRealisedPnl": "-25.06579337", "curRealisedPnl": "0.0094814",
    "createdTime": "1730805600084", "updatedTime": "1762199125472", "tpslMode": "Full",
    "liqPrice": "51764.83003276", "bustPrice": "", "category": "linear", "positionStatus": "Normal",
    "adlRankIndicator": 2, "autoAddMargin": 0, "seq": 325852190774, "isReduceOnly": False,
}


def position_row(symbol: str, category: str | None = "linear", **fields) -> dict:
    """A pushed position row of `symbol` (no "category" key when it is None)."""
    row = copy.deepcopy(_POSITION_ROW)
    row["symbol"] = symbol
    if category is None:
        del row["category"]
    else:
        row["category"] = category
    row.update(fields)
    return row


def _now_ms() -> int:
    return int(time.time() * 1000)


class BybitPrivate(Script):
    def __init__(self, key: str, secret: str, expiry_quoted: bool = True):
        self.key = key
        self.secret = secret
        self.expiry_quoted = expiry_quoted
        self._lock = threading.Lock()
        self._sessions: dict[int, dict] = {}
        self._refuse_logins: str | None = None
        self._refused_topics: dict[str, str] = {}
        self._silent_logins = False
        self._silent_subscriptions = False
        self._logins = 0
        self._login_failures: list[str] = []
        self._subscribe_frames: dict[str, int] = {}
        self._unsubscribe_frames: dict[str, int] = {}
        self._pushes = 0

    # ---- faults ----------------------------------------------------------------------------

    def refuse_logins(self, refuse: bool = True, message: str = "Invalid apikey") -> None:
        with self._lock:
            self._refuse_logins = message if refuse else None

    def refuse_topic(self, topic: str, message: str) -> None:
        with self._lock:
            self._refused_topics[topic] = message

    def stay_silent(self, logins: bool, subscriptions: bool) -> None:
        with self._lock:
            self._silent_logins = logins
            self._silent_subscriptions = subscriptions

    # ---- records ---------------------------------------------------------------------------

    @property
    def logins(self) -> int:
        with self._lock:
            return self._logins

    @property
    def login_failures(self) -> list[str]:
        with self._lock:
            return list(self._login_failures)

    def topics(self, session: int) -> set[str]:
        with self._lock:
            return set(self._sessions.get(session, {}).get("topics", set()))

    def subscribe_frames(self, topic: str) -> int:
        with self._lock:
            return self._subscribe_frames.get(topic, 0)

    def unsubscribe_frames(self, topic: str) -> int:
        with self._lock:
            return self._unsubscribe_frames.get(topic, 0)

    def wait_subscribed(self, server: FakeWsServer, topic: str, timeout: float = 10.0) -> bool:
        """Waits until a logged-in session is subscribed to `topic` (polls: this record changes
        after the server's own event for the frame)."""
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            with self._lock:
                if any(s["logged_in"] and topic in s["topics"] for s in self._sessions.values()):
                    return True
            time.sleep(0.005)
        return False

    # ---- pushes ----------------------------------------------------------------------------

    def push(self, server: FakeWsServer, topic: str, data) -> int:
        """Sends a push of `topic` with `data` (rows) to every open, logged-in session subscribed
        to it; returns how many sessions it went to."""
        with self._lock:
            self._pushes += 1
            to = [n for n, s in self._sessions.items() if s["logged_in"] and topic in s["topics"]]
            frame = json.dumps({"id": f"fake-push-{self._pushes}", "topic": topic, "creationTime": _now_ms(),
                                "data": data}, separators=(",", ":"))
        return sum(1 for n in to if server.send(Frame.text(frame), n))

    # ---- the venue -------------------------------------------------------------------------

    def on_open(self, session) -> None:
        with self._lock:
            self._sessions[session.number] = {"logged_in": False, "topics": set()}

    def on_frame(self, session, frame) -> None:
        if frame.kind != "text":
            return
        try:
            msg = json.loads(frame.data)
        except ValueError:
            return
        if not isinstance(msg, dict):
            return
        op = msg.get("op")
        conn_id = f"fake-conn-{session.number}"
        with self._lock:
            state = self._sessions.setdefault(session.number, {"logged_in": False, "topics": set()})
            if op == "auth":
                reply = self._auth(state, msg, conn_id)
            elif op == "ping":
                reply = {"req_id": msg.get("req_id", ""), "op": "pong", "args": [str(_now_ms())], "conn_id": conn_id}
            elif op in ("subscribe", "unsubscribe"):
                reply = self._subscription(state, msg, op, conn_id)
            else:
                reply = {"success": False, "ret_msg": f"error:unknown op {op}", "conn_id": conn_id, "op": op}
        if reply is not None:
            session.send_text(json.dumps(reply, separators=(",", ":")))

    def _auth(self, state: dict, msg: dict, conn_id: str) -> dict | None:
        def refuse(code: int, message: str):
            self._login_failures.append(message)
            if self._silent_logins:
                return None
            return {"op": "auth", "success": False, "retCode": code, "retMsg": message, "connId": conn_id}

        args = msg.get("args")
        if not isinstance(args, list) or len(args) != 3:
            return refuse(10001, "Params Error: auth args")
        key, expires, signature = args
        if key != self.key:
            return refuse(10003, "Invalid apikey")
        if self.expiry_quoted and isinstance(expires, str) and expires.isdigit() and len(expires) < 20:
            expires_text = expires
        elif not self.expiry_quoted and isinstance(expires, int) and not isinstance(expires, bool) and expires >= 0:
            expires_text = str(expires)
        else:
            return refuse(10001, "Params Error: expires must be " +
                          ("a quoted number" if self.expiry_quoted else "an integer"))
        if int(expires_text) < _now_ms():
            return refuse(10002, "Request expired")
        expected = hmac.new(self.secret.encode(), ("GET/realtime" + expires_text).encode(), hashlib.sha256).hexdigest()
        if signature != expected:
            return refuse(10004, "error sign!")
        if self._refuse_logins is not None:
            return refuse(10003, self._refuse_logins)
        state["logged_in"] = True
        self._logins += 1
        if self._silent_logins:
            return None
        return {"op": "auth", "success": True, "retCode": 0, "retMsg": "", "connId": conn_id}

    def _subscription(self, state: dict, msg: dict, op: str, conn_id: str) -> dict | None:
        subscribe = op == "subscribe"
        topics = [t for t in msg.get("args") or [] if isinstance(t, str)]
        refusal = "" if state["logged_in"] else "Request not authorized"
        counts = self._subscribe_frames if subscribe else self._unsubscribe_frames
        for t in topics:
            counts[t] = counts.get(t, 0) + 1
            if subscribe and not refusal and t in self._refused_topics:
                refusal = self._refused_topics[t]
        if not refusal:
            for t in topics:
                (state["topics"].add if subscribe else state["topics"].discard)(t)
        if self._silent_subscriptions:
            return None
        reply = {"success": not refusal, "ret_msg": refusal, "conn_id": conn_id}
        if "req_id" in msg:
            reply["req_id"] = msg["req_id"]
        reply["op"] = op
        return reply
