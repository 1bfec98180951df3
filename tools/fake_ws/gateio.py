"""Gate.io's private futures streams ("/v4/ws/usdt", "/v4/ws/btc") as a venue mode of the WebSocket
fake: the twin of the C++ test kit's GateIoPrivateScript (qz-exchanges/tests/gateio/fake_gateio_private.hpp).

    venue = GateIoPrivate("key", "secret", "1666")
    srv = FakeWsServer(tls_dir=tmp, script=venue).start()
    ... MARANTHEX_ENDPOINTS = {"fx-ws.gateio.ws": srv.base_url, ...}, SSL_CERT_FILE = srv.ca ...
    venue.wait_subscribed(srv, "futures.positions")
    venue.push(srv, "futures.positions", [position_row("XRP_USDT", size=3)])

Every subscription must carry Gate.io's auth object: the known KEY, method "api_key", and SIGN =
hex HMAC-SHA512(secret, "channel=<channel>&event=subscribe&time=<time>") with "time" in whole
seconds within a minute of now; a position subscription must name the account's user id first
([user, contract]). The replies are Gate.io's:
    {"time":..,"time_ms":..,"channel":<channel>,"event":"subscribe","payload":[..],"error":null,
     "result":{"status":"success"}}
    {"time":..,"time_ms":..,"channel":<channel>,"event":"subscribe","error":{"code":4,
     "message":"..."},"result":null}                                 (refused; code 2 for arguments)
the same for "unsubscribe", and "futures.pong" to "futures.ping"; `refuse_channel` makes later
subscriptions of a channel refused (code 2). Pushes
({"time":..,"channel":..,"event":"update","result":[rows]}) go to the sessions subscribed to the
push's channel.
"""
from __future__ import annotations

import hashlib
import hmac
import json
import time

from tools.fake_ws.server import FakeWsServer, Script, Subscribers, json_object, venue_clock_ms

# A position row as Gate.io pushes it on "futures.positions".
_POSITION_ROW = {
    "contract": "BTC_USDT", "cross_leverage_limit": 0, "entry_price": 40000.36666661111,
    "history_pnl": -0.000108569505, "history_point": 0, "last_close_pnl": -0.000050123368, "leverage": 0,
    "leverage_max": 100, "liq_price": 0.1, "maintenance_rate": 0.005, "margin": 49.999890611186, "mode": "single",
    "realised_pnl": -1.25e-8, "realised_point": 0, "risk_limit": 100, "size": "3", "time": 1628736848,
    "time_ms": 1628736848321, "user": "1666", "update_id": 170919,
}


def position_row(contract: str, **fields) -> dict:
    """A pushed position row of `contract` with `fields` replaced (e.g. size=-3, mode="dual_short"), of a
    change made now: its "time", "time_ms" and "update_id" from the venue's clock unless given."""
    now = venue_clock_ms()
    return {**_POSITION_ROW, "time": now // 1000, "time_ms": now, "update_id": now, "contract": contract, **fields}


def subscription_signature(secret: str, channel: str, t: str) -> str:
    return hmac.new(secret.encode(), f"channel={channel}&event=subscribe&time={t}".encode(),
                    hashlib.sha512).hexdigest()


def _reply(channel: str, event: str, error, result, payload=None) -> str:
    ms = int(time.time() * 1000)
    r = {"time": ms // 1000, "time_ms": ms, "channel": channel, "event": event}
    if payload is not None:
        r["payload"] = payload
    r.update(error=error, result=result)
    return json.dumps(r, separators=(",", ":"))


class GateIoPrivate(Script):
    def __init__(self, key: str, secret: str, user: str):
        self.key, self.secret, self.user = key, secret, user
        self.subscribers = Subscribers()
        self._refused: dict[str, str] = {}

    def refuse_channel(self, channel: str, message: str) -> None:
        """Later subscriptions of `channel` are refused with code 2 and `message`."""
        self._refused = {**self._refused, channel: message}

    def wait_subscribed(self, server: FakeWsServer, channel: str, timeout: float = 10.0) -> bool:
        return self.subscribers.wait_subscribed(channel, timeout)

    def push(self, server: FakeWsServer, channel: str, rows: list) -> int:
        """Sends an update of `rows` to every session subscribed to `channel`; how many it went to."""
        ms = int(time.time() * 1000)
        return self.subscribers.push(server, channel, json.dumps(
            {"time": ms // 1000, "time_ms": ms, "channel": channel, "event": "update", "result": rows},
            separators=(",", ":")))

    def on_open(self, session) -> None:
        self.subscribers.open(session.number)

    def on_frame(self, session, frame) -> None:
        v = json_object(frame)
        if v is None:
            return
        channel, event = v.get("channel", ""), v.get("event", "")
        if channel in ("futures.ping", "options.ping"):
            session.send_text(_reply(channel.split(".")[0] + ".pong", "", None, None))
            return
        if event == "unsubscribe":
            self.subscribers.discard(session.number, channel)
            session.send_text(_reply(channel, event, None, {"status": "success"}))
            return
        if event != "subscribe":
            return
        payload = v.get("payload", [])
        refusal = self._refusal(v, channel, payload)
        if refusal:
            session.send_text(_reply(channel, event, refusal, None))
            return
        self.subscribers.add(session.number, channel)
        session.send_text(_reply(channel, event, None, {"status": "success"}, payload))

    def _refusal(self, v: dict, channel: str, payload):
        auth = v.get("auth")
        if not isinstance(auth, dict) or auth.get("method") != "api_key" or auth.get("KEY") != self.key:
            return {"code": 4, "message": "invalid key"}
        t = v.get("time")
        if not isinstance(t, int) or abs(t - int(time.time())) > 60:
            return {"code": 4, "message": "request expired"}
        if auth.get("SIGN") != subscription_signature(self.secret, channel, str(t)):
            return {"code": 4, "message": "signature mismatch"}
        if channel == "futures.positions" and not (isinstance(payload, list) and len(payload) == 2
                                                   and payload[0] == self.user):
            return {"code": 2, "message": "invalid argument: payload must be [user id, contract]"}
        if channel in self._refused:
            return {"code": 2, "message": self._refused[channel]}
        return None
