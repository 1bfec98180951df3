"""OKX's private stream ("/ws/v5/private") as a venue mode of the WebSocket fake: the twin of
the C++ test kit's OkxPrivateScript (qz-exchanges/tests/okx/fake_okx_private.hpp).

    venue = OkxPrivate("key", "secret", "passphrase")
    srv = FakeWsServer(tls_dir=tmp, script=venue).start()
    ... MARANTHEX_ENDPOINTS = {"ws.okx.com": srv.base_url, ...}, SSL_CERT_FILE = srv.ca ...
    venue.wait_subscribed(srv, "positions:SWAP")
    venue.push(srv, "positions", "SWAP", [position_row("BTC-USDT-SWAP", "SWAP")])

The venue checks the login frame {"args":[{"apiKey","passphrase","sign","timestamp"}],"op":"login"}:
the key, the passphrase, the timestamp (epoch seconds as decimal text, within 30 s of now) and
the signature (Base64 HMAC-SHA256 of timestamp + "GET" + "/users/self/verify" under the
secret), and answers as OKX does:
    login        {"event":"login","code":"0","msg":"","connId":"..."}, or
                 {"event":"error","code":"6000x","msg":"...","connId":"..."}
    subscribe    {"event":"subscribe","arg":{<the argument>},"connId":"..."} per argument (also
                 unsubscribe); before a login or for a refused channel an "error" event
    "ping"       "pong"
It pushes {"arg":{"channel":..,"instType":..,"uid":..},"data":<rows>} to the logged-in sessions
subscribed to that channel and instrument type ("<channel>:<instType>"). Faults: refused
logins, refused channels, unanswered logins and subscriptions.
"""
from __future__ import annotations

import base64
import copy
import hashlib
import hmac
import json
import threading
import time

from tools.fake_ws.server import FakeWsServer, Frame, Script, venue_clock_ms

# A position row as OKX pushes it (numbers as strings).
_POSITION_ROW = {
    "adl": "1", "availPos": "1", "avgPx": "2566.31", "cTime": "1619507758793", "ccy": "ETH", "deltaBS": "",
    "deltaPA": "", "gammaBS": "", "gammaPA": "", "imr": "", "instId": "ETH-USD-210430", "instType": "FUTURES",
    "interest": "0", "idxPx": "2566.13", "last": "2566.22", "lever": "10", "liab": "", "liabCcy": "",
    "liqPx": "2352.8496681818233", "markPx": "2353.849", "margin": "0.0003896645377994", "mgnMode": "isolated",
    "mgnRatio": "11.731726509588816", "mmr": "0.0000311811092368", "notionalUsd": "2276.2546609009605",
    "optVal": "", "pTime": "1619507761462", "pendingCloseOrdLiabVal": "0.1", "pos": "1", "baseBorrowed": "",
    "baseInterest": "", "quoteBorrowed": "", "quoteInterest": "", "posCcy": "", "posId": "307173036051017730",
    "posSide": "long", "spotInUseAmt": "", "spotInUseCcy": "", "bizRefId": "", "bizRefType": "", "thetaBS": "",
    "thetaPA": "", "tradeId": "109844", "uTime": "1619507761462", "upl": "-0.0000009932766034",
    "uplRatio": "-0.0025490556801078", "uplRatioLastPx": "-0.0025490556801078", "vegaBS": "", "vegaPA": "",
    "closeOrderAlgo": [{"algoId": "123", "slTriggerPx": "123", "slTriggerPxType": "mark", "tpTriggerPx": "123",
                        "tpTriggerPxType": "mark", "closeFraction": "0.6"}],
}


def position_row(inst_id: str, inst_type: str = "SWAP", **fields) -> dict:
    """A pushed position row of `inst_id` with `fields` replaced (e.g. pos="-3", posSide="net"), of a
    change made now: its "uTime" and "pTime" from the venue's clock unless given."""
    row = copy.deepcopy(_POSITION_ROW)
    row["uTime"] = row["pTime"] = str(venue_clock_ms())
    row["instId"] = inst_id
    row["instType"] = inst_type
    row.update(fields)
    return row


def login_signature(secret: str, timestamp: str) -> str:
    mac = hmac.new(secret.encode(), (timestamp + "GET/users/self/verify").encode(), hashlib.sha256).digest()
    return base64.b64encode(mac).decode()


class OkxPrivate(Script):
    def __init__(self, key: str, secret: str, passphrase: str):
        self.key = key
        self.secret = secret
        self.passphrase = passphrase
        self._lock = threading.Lock()
        self._sessions: dict[int, dict] = {}
        self._refuse_logins: str | None = None
        self._refused_channels: dict[str, str] = {}
        self._silent_logins = False
        self._silent_subscriptions = False
        self._logins = 0
        self._pings = 0
        self._login_failures: list[str] = []
        self._login_frames: list[dict] = []
        self._subscribe_frames: dict[str, int] = {}
        self._unsubscribe_frames: dict[str, int] = {}

    # ---- faults ----------------------------------------------------------------------------

    def refuse_logins(self, refuse: bool = True, message: str = "Login failed.") -> None:
        """Logins that pass the checks are refused with `message` (code 60009); "{frame}" in it stands
        for the login frame as received (a venue quoting what it refused), and such a refusal is written
        with every "/" escaped ("\\/"), as JSON writers that escape the solidus do."""
        with self._lock:
            self._refuse_logins = message if refuse else None

    def refuse_channel(self, channel: str, message: str) -> None:
        with self._lock:
            self._refused_channels[channel] = message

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
    def pings(self) -> int:
        with self._lock:
            return self._pings

    @property
    def login_failures(self) -> list[str]:
        with self._lock:
            return list(self._login_failures)

    def subscriptions(self, session: int) -> set[str]:
        with self._lock:
            return set(self._sessions.get(session, {}).get("subscriptions", set()))

    def subscribe_frames(self, key: str) -> int:
        with self._lock:
            return self._subscribe_frames.get(key, 0)

    def unsubscribe_frames(self, key: str) -> int:
        with self._lock:
            return self._unsubscribe_frames.get(key, 0)

    def wait_subscribed(self, server: FakeWsServer, key: str, timeout: float = 10.0) -> bool:
        """Waits until a logged-in session is subscribed to `key` ("positions:SWAP")."""
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            with self._lock:
                if any(s["logged_in"] and key in s["subscriptions"] for s in self._sessions.values()):
                    return True
            time.sleep(0.005)
        return False

    # ---- pushes ----------------------------------------------------------------------------

    def push(self, server: FakeWsServer, channel: str, inst_type: str, data) -> int:
        """Sends a push of `channel` / `inst_type` with `data` (rows) to every open, logged-in
        session subscribed to it; returns how many sessions it went to."""
        key = f"{channel}:{inst_type}"
        with self._lock:
            to = [n for n, s in self._sessions.items() if s["logged_in"] and key in s["subscriptions"]]
        frame = json.dumps({"arg": {"channel": channel, "instType": inst_type, "uid": "77982378738415879"},
                            "data": data}, separators=(",", ":"))
        return sum(1 for n in to if server.send(Frame.text(frame), n))

    # ---- the venue -------------------------------------------------------------------------

    def on_open(self, session) -> None:
        with self._lock:
            self._sessions[session.number] = {"logged_in": False, "subscriptions": set()}

    def on_frame(self, session, frame) -> None:
        if frame.kind != "text":
            return
        conn_id = f"fake-conn-{session.number}"
        if frame.data == "ping":
            with self._lock:
                self._pings += 1
            session.send_text("pong")
            return
        try:
            msg = json.loads(frame.data)
        except ValueError:
            msg = None
        replies: list[dict] = []
        with self._lock:
            state = self._sessions.setdefault(session.number, {"logged_in": False, "subscriptions": set()})
            op = msg.get("op") if isinstance(msg, dict) else None
            if op == "login":
                replies = self._login(state, msg, conn_id)
            elif op in ("subscribe", "unsubscribe"):
                replies = self._subscription(state, msg, op, conn_id)
            else:
                replies = [_event("error", "60012", f"Invalid request: {frame.data}", conn_id)]
        for reply in replies:
            quoted = reply.pop("quoted", False)
            text = json.dumps(reply, separators=(",", ":"))
            session.send_text(text.replace("/", "\\/") if quoted else text)

    @property
    def login_frames(self) -> list[dict]:
        """Every login frame received, as read."""
        with self._lock:
            return list(self._login_frames)

    def _login(self, state: dict, msg: dict, conn_id: str) -> list[dict]:
        def refuse(code: str, message: str):
            self._login_failures.append(message)
            return [] if self._silent_logins else [_event("error", code, message, conn_id)]

        self._login_frames.append(msg)
        args = msg.get("args")
        if not isinstance(args, list) or len(args) != 1 or not isinstance(args[0], dict):
            return refuse("60002", "Login failed: args must hold one object")
        a = args[0]
        if a.get("apiKey") != self.key:
            return refuse("60005", "Invalid OK-ACCESS-KEY")
        if a.get("passphrase") != self.passphrase:
            return refuse("60024", "Wrong passphrase")
        ts = a.get("timestamp")
        if not isinstance(ts, str) or not ts.isdigit() or len(ts) > 12 or abs(int(ts) - time.time()) > 30:
            return refuse("60004", "Invalid timestamp")
        if a.get("sign") != login_signature(self.secret, ts):
            return refuse("60007", "Invalid sign")
        if self._refuse_logins is not None:
            if "{frame}" not in self._refuse_logins:
                return refuse("60009", self._refuse_logins)
            replies = refuse("60009", self._refuse_logins.replace("{frame}", json.dumps(msg, separators=(",", ":"))))
            for reply in replies:
                reply["quoted"] = True
            return replies
        state["logged_in"] = True
        self._logins += 1
        return [] if self._silent_logins else [_event("login", "0", "", conn_id)]

    def _subscription(self, state: dict, msg: dict, op: str, conn_id: str) -> list[dict]:
        subscribe = op == "subscribe"
        args = [a for a in msg.get("args") or [] if isinstance(a, dict)]
        keys = [f"{a.get('channel', '')}:{a.get('instType', '')}" for a in args]
        refusal, code = ("", "") if state["logged_in"] else ("Please log in", "60011")
        counts = self._subscribe_frames if subscribe else self._unsubscribe_frames
        for a, key in zip(args, keys):
            counts[key] = counts.get(key, 0) + 1
            if subscribe and not refusal and a.get("channel") in self._refused_channels:
                refusal, code = self._refused_channels[a.get("channel")], "60018"
        if refusal:
            return [] if self._silent_subscriptions else [_event("error", code, refusal, conn_id)]
        for key in keys:
            (state["subscriptions"].add if subscribe else state["subscriptions"].discard)(key)
        if self._silent_subscriptions:
            return []
        return [{"event": op, "arg": a, "connId": conn_id} for a in args]


def _event(name: str, code: str, msg: str, conn_id: str) -> dict:
    return {"event": name, "code": code, "msg": msg, "connId": conn_id}
