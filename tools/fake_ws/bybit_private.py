"""Bybit's V5 private stream ("/v5/private") as a venue mode of the Python WebSocket fake: the
twin of qz-core/testkit/fake_bybit_private.hpp, the venue of the private order stream and of
the position streams.

    venue = BybitPrivate(api_key="test-key", api_secret="test-secret")
    srv = FakeWsServer(tls_dir=tmp, script=venue).start()
    ... MARANTHEX_ENDPOINTS={"stream.bybit.com": srv.base_url}, SSL_CERT_FILE=srv.ca ...
    srv.send(Frame.text(order_push("order.linear", [order_record(orderStatus="Filled")])))
    venue.wait_subscribed("position")
    venue.push(srv, "position", [position_row("BTCUSDT", "linear")])   # to subscribed sessions

Every login frame {"args":[key, expiry, signature],"op":"auth"} is checked: the key, the expiry
in the form `expiry` names ("integer", as the order stream writes it, "quoted", as the position
streams do, or "either") and less than a minute ahead, and the lowercase hex HMAC-SHA256 of
"GET/realtime<expiry>" under the secret. A failed check is kept in `problems` and refused in the
venue's words. Replies have the recorded shapes:
    auth         {"op":"auth","success":true|false,"retCode":0|...,"retMsg":"...","connId":"..."}
    subscribe    {"success":true|false,"ret_msg":"...","conn_id":"...","req_id":<echoed>,"op":"subscribe"}
                 (also unsubscribe; "req_id" only when the frame had one; before a login:
                 "Request not authorized")
    ping         {"req_id":"","op":"pong","args":["<ms>"],"conn_id":"..."}
Faults: refused logins, subscriptions or topics, connections or subscriptions left unanswered,
subscriptions whose answer is held until the test lets it go (`hold_subscriptions`: a call
cancelled while the venue holds its frame). Pushes carry numbers as strings, as the venue sends
them.
"""
from __future__ import annotations

import copy
import hashlib
import hmac
import json
import threading
import time

from tools.fake_ws.server import FakeWsServer, Frame, Script, venue_clock_ms

ALWAYS = 1 << 62  # a fault count that never runs out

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


def _now_ms() -> int:
    return int(time.time() * 1000)


def _compact(value) -> str:
    return json.dumps(value, separators=(",", ":"))


def position_row(symbol: str, category: str | None = "linear", **fields) -> dict:
    """A pushed position row of `symbol` (no "category" key when it is None), of a change made now:
    its "updatedTime" and "seq" from the venue's clock unless given."""
    row = copy.deepcopy(_POSITION_ROW)
    now = venue_clock_ms()
    row["updatedTime"], row["seq"] = str(now), now
    row["symbol"] = symbol
    if category is None:
        del row["category"]
    else:
        row["category"] = category
    row.update(fields)
    return row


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
    """A push of `records` on `topic` (any topic: orders, executions, positions)."""
    return _compact({"id": push_id, "topic": topic, "creationTime": _now_ms(), "data": records})


class _Session:
    def __init__(self):
        self.logged_in = False
        self.silent = False
        self.topics: set[str] = set()


class BybitPrivate(Script):
    def __init__(self, api_key: str = "test-key", api_secret: str = "test-secret", expiry: str = "integer"):
        if expiry not in ("integer", "quoted", "either"):
            raise ValueError(f"expiry must be 'integer', 'quoted' or 'either', not {expiry!r}")
        self.api_key = api_key
        self.api_secret = api_secret
        self.expiry = expiry
        self._lock = threading.Lock()
        self._sessions: dict[int, _Session] = {}
        self._refuse_logins = 0
        self._login_refusal = "Invalid apikey"
        self._refuse_subscriptions = 0
        self._subscription_refusal = "Invalid topic"
        self._refused_topics: dict[str, str] = {}
        self._silence = 0
        self._silent_subscriptions = 0
        self._holding: set[str] = set()
        self._held: list[tuple[object, _Session, list[str], dict]] = []  # (session, state, topics, answer)
        self._held_count = 0  # frames held so far
        self._changes = threading.Condition(self._lock)
        self._pushes = 0
        # What the fake saw (read them through the properties).
        self._logins = 0
        self._good_logins = 0
        self._login_frames: list[dict] = []
        self._pings = 0
        self._problems: list[str] = []
        self._subscriptions: list[list[str]] = []
        self._unsubscriptions: list[list[str]] = []

    # ---- faults ----------------------------------------------------------------------------

    def refuse_logins(self, n: int = ALWAYS, reason: str = "Invalid apikey") -> None:
        """The next `n` logins that pass the checks are refused with `reason` (retCode 10003); "{frame}"
        in it stands for the login frame as received (a venue quoting what it refused)."""
        with self._lock:
            self._refuse_logins, self._login_refusal = n, reason

    def refuse_subscriptions(self, n: int = ALWAYS, reason: str = "Invalid topic") -> None:
        """The next `n` subscription frames of a logged-in session are refused with `reason`."""
        with self._lock:
            self._refuse_subscriptions, self._subscription_refusal = n, reason

    def refuse_topic(self, topic: str, reason: str) -> None:
        """Every later subscription of `topic` is refused with `reason`."""
        with self._lock:
            self._refused_topics[topic] = reason

    def silence_connections(self, n: int = ALWAYS) -> None:
        """The next `n` connections that log in get no answer to anything (the login included)."""
        with self._lock:
            self._silence = n

    def silence_subscriptions(self, n: int = ALWAYS) -> None:
        """The next `n` (un)subscription frames take effect but get no answer."""
        with self._lock:
            self._silent_subscriptions = n

    def hold_subscriptions(self, topic: str) -> None:
        """From now on a subscription frame naming `topic` is held: neither answered nor in effect
        until `release_subscriptions` (the venue slow to answer, for as long as the test wants)."""
        with self._lock:
            self._holding.add(topic)

    def release_subscriptions(self) -> int:
        """Stops holding; the frames held so far take effect and are answered, in arrival order.
        Returns how many there were."""
        with self._lock:
            self._holding.clear()
            held, self._held = self._held, []
            for _, state, topics, _ in held:
                state.topics.update(topics)
        for session, _, _, answer in held:
            session.send_text(_compact(answer))
        return len(held)

    def wait_held(self, count: int, timeout: float = 10.0) -> bool:
        """Waits until `count` subscription frames have been held since the fake began."""
        with self._changes:
            return self._changes.wait_for(lambda: self._held_count >= count, timeout)

    # ---- records ---------------------------------------------------------------------------

    def _read(self, f):
        with self._lock:
            return f()

    logins = property(lambda self: self._read(lambda: self._logins), doc="login frames received (good or not)")
    good_logins = property(lambda self: self._read(lambda: self._good_logins), doc="logins that passed every check")
    pings = property(lambda self: self._read(lambda: self._pings), doc="heartbeat frames received")
    problems = property(lambda self: self._read(lambda: list(self._problems)),
                        doc="every failed check and unexpected frame")
    subscriptions = property(lambda self: self._read(lambda: [list(t) for t in self._subscriptions]),
                             doc="the topics of each subscription frame, in arrival order")
    held = property(lambda self: self._read(lambda: self._held_count),
                    doc="subscription frames held so far (see `hold_subscriptions`)")
    unsubscriptions = property(lambda self: self._read(lambda: [list(t) for t in self._unsubscriptions]),
                               doc="the topics of each unsubscription frame, in arrival order")

    def subscribe_frames(self, topic: str) -> int:
        return sum(1 for t in self.subscriptions if topic in t)

    def unsubscribe_frames(self, topic: str) -> int:
        return sum(1 for t in self.unsubscriptions if topic in t)

    def topics(self, connection: int) -> set[str]:
        """The topics a connection (by its number) is subscribed to now."""
        with self._lock:
            session = self._sessions.get(connection)
            return set(session.topics) if session else set()

    def wait_subscribed(self, topic: str, timeout: float = 10.0) -> bool:
        """Waits until a logged-in session is subscribed to `topic` (polls: this record changes
        after the server's own event for the frame)."""
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            with self._lock:
                if any(s.logged_in and topic in s.topics for s in self._sessions.values()):
                    return True
            time.sleep(0.005)
        return False

    # ---- pushes ----------------------------------------------------------------------------

    def push(self, server: FakeWsServer, topic: str, data: list) -> int:
        """Sends a push of `topic` with `data` (records) to every open, logged-in session
        subscribed to it; returns how many sessions it went to."""
        with self._lock:
            self._pushes += 1
            to = [n for n, s in self._sessions.items() if s.logged_in and topic in s.topics]
            frame = order_push(topic, data, f"fake-push-{self._pushes}")
        return sum(1 for n in to if server.send(Frame.text(frame), n))

    # ---- the venue -------------------------------------------------------------------------

    def on_open(self, session) -> None:
        with self._lock:
            self._sessions[session.number] = _Session()
            if session.path.split("?", 1)[0] != "/v5/private":
                self._problems.append("connected to " + session.path)

    def on_frame(self, session, frame) -> None:
        if frame.kind != "text":
            return
        try:
            msg = json.loads(frame.data)
        except ValueError:
            msg = None
        op = msg.get("op") if isinstance(msg, dict) else None
        conn_id = f"fake-conn-{session.number}"
        with self._lock:
            state = self._sessions.setdefault(session.number, _Session())
            if op == "auth":
                reply = self._login(state, msg, conn_id)
            elif state.silent:
                reply = None
            elif op == "ping":
                self._pings += 1
                reply = {"req_id": msg.get("req_id", ""), "op": "pong", "args": [str(_now_ms())], "conn_id": conn_id}
            elif op in ("subscribe", "unsubscribe"):
                reply = self._subscription(session, state, msg, op, conn_id)
            else:
                self._problems.append("unexpected frame: " + str(frame.data))
                reply = {"success": False, "ret_msg": f"error:unknown op {op}", "conn_id": conn_id, "op": op}
        if reply is not None:
            session.send_text(_compact(reply))

    def _check_login(self, msg: dict) -> tuple[int, str, str] | None:
        """(code, the venue's words, the fake's account) of a failed check."""
        args = msg.get("args")
        if not isinstance(args, list) or len(args) != 3:
            return 10001, "Params Error: auth args", "login args are not [key, expiry, signature]"
        key, expiry, signature = args
        if key != self.api_key:
            return 10003, "Invalid apikey", "login with another key"
        integer = isinstance(expiry, int) and not isinstance(expiry, bool) and expiry >= 0
        quoted = isinstance(expiry, str) and expiry.isdigit() and expiry.isascii() and len(expiry) < 20
        if (integer and self.expiry != "quoted") or (quoted and self.expiry != "integer"):
            expiry_text = str(expiry)
        elif self.expiry == "quoted":
            return 10001, "Params Error: expires must be a quoted number", "login expiry is not a quoted number"
        elif self.expiry == "integer":
            return 10001, "Params Error: expires must be an integer", "login expiry is not a JSON integer"
        else:
            return 10001, "Params Error: expires", "login expiry is not a number"
        if not _now_ms() < int(expiry_text) <= _now_ms() + 60000:
            return 10002, "Request expired", f"login expiry {expiry_text} is not within a minute ahead"
        expected = hmac.new(self.api_secret.encode(), f"GET/realtime{expiry_text}".encode(), hashlib.sha256).hexdigest()
        if signature != expected:
            return 10004, "error sign!", "login signature does not match"
        return None

    @property
    def login_frames(self) -> list[dict]:
        """Every login frame received, as read."""
        with self._lock:
            return list(self._login_frames)

    def _login(self, state: _Session, msg: dict, conn_id: str) -> dict | None:
        def answer(success: bool, code: int, message: str) -> dict:
            return {"op": "auth", "success": success, "retCode": code, "retMsg": message, "connId": conn_id}

        self._logins += 1
        self._login_frames.append(msg)
        failed = self._check_login(msg)
        if failed:
            code, refusal, problem = failed
            self._problems.append(problem)
            return answer(False, code, refusal)
        self._good_logins += 1
        if self._silence > 0:
            self._silence -= 1
            state.silent = True
            return None
        if self._refuse_logins > 0:
            self._refuse_logins -= 1
            return answer(False, 10003, self._login_refusal.replace("{frame}", _compact(msg)))
        state.logged_in = True
        return answer(True, 0, "")

    def _subscription(self, session, state: _Session, msg: dict, op: str, conn_id: str) -> dict | None:
        subscribe = op == "subscribe"
        topics = [t if isinstance(t, str) else _compact(t) for t in msg.get("args") or []]
        (self._subscriptions if subscribe else self._unsubscriptions).append(topics)
        refusal = ""
        if not state.logged_in:
            refusal = "Request not authorized"
        elif subscribe and self._refuse_subscriptions > 0:
            self._refuse_subscriptions -= 1
            refusal = self._subscription_refusal
        elif subscribe:
            refusal = next((self._refused_topics[t] for t in topics if t in self._refused_topics), "")
        held = subscribe and not refusal and any(t in self._holding for t in topics)
        if not refusal and not held:
            for t in topics:
                (state.topics.add if subscribe else state.topics.discard)(t)
        if self._silent_subscriptions > 0:
            self._silent_subscriptions -= 1
            return None
        reply = {"success": not refusal, "ret_msg": refusal, "conn_id": conn_id}
        if "req_id" in msg:
            reply["req_id"] = msg["req_id"]
        reply["op"] = op
        if held:
            self._held.append((session, state, topics, reply))
            self._held_count += 1
            self._changes.notify_all()
            return None
        return reply
