"""The Bybit private-stream mode of the WebSocket fake (tools/fake_ws/bybit_private.py), which the
live tests use as the venue of the order and position streams: login check, replies, pushes and faults,
exercised with a plain WebSocket client over TLS."""
import hashlib
import hmac
import json
import ssl
import time

import pytest
from websockets.sync.client import connect as ws_connect


def connect(url, **kwargs):
    # A generous opening bound: a loaded machine can take seconds to finish the TLS handshake.
    kwargs.setdefault("open_timeout", 60)
    return ws_connect(url, **kwargs)

from tools.fake_ws.bybit_private import BybitPrivate, position_row
from tools.fake_ws.server import FakeWsServer

KEY, SECRET = "key-1", "secret-1"


def login_frame(key=KEY, secret=SECRET, quoted=True, expires=None):
    expires = expires if expires is not None else int(time.time() * 1000) + 10000
    signature = hmac.new(secret.encode(), f"GET/realtime{expires}".encode(), hashlib.sha256).hexdigest()
    return json.dumps({"args": [key, str(expires) if quoted else expires, signature], "op": "auth"})


@pytest.fixture
def venue(tmp_path):
    script = BybitPrivate(KEY, SECRET, expiry="quoted")
    with FakeWsServer(tls_dir=str(tmp_path), script=script) as srv:
        ctx = ssl.create_default_context(cafile=srv.ca)
        yield script, srv, ctx


def ask(ws, frame):
    ws.send(frame)
    return json.loads(ws.recv(timeout=5))


def test_login_subscription_ping_and_pushes_to_subscribed_sessions(venue):
    script, srv, ctx = venue
    with connect(srv.url("/v5/private"), ssl=ctx) as ws, connect(srv.url("/v5/private"), ssl=ctx) as other:
        # Before a login, subscriptions are refused.
        early = ask(ws, '{"args":["position"],"op":"subscribe","req_id":"position"}')
        assert early == {"success": False, "ret_msg": "Request not authorized", "conn_id": "fake-conn-1",
                         "req_id": "position", "op": "subscribe"}
        assert ask(ws, login_frame()) == {"op": "auth", "success": True, "retCode": 0, "retMsg": "",
                                          "connId": "fake-conn-1"}
        ack = ask(ws, '{"args":["position"],"op":"subscribe","req_id":"position"}')
        assert ack["success"] is True and ack["req_id"] == "position" and ack["op"] == "subscribe"
        pong = ask(ws, '{"op":"ping"}')
        assert pong["op"] == "pong" and pong["args"][0].isdigit()
        assert ask(other, login_frame())["success"] is True

        rows = [position_row("ETHUSDT", "linear"), position_row("BTCUSD", "inverse"), position_row("BTCUSDT", None)]
        assert script.push(srv, "position", rows) == 1  # only the subscribed session
        push = json.loads(ws.recv(timeout=5))
        assert push["topic"] == "position" and push["data"] == rows
        assert "category" not in push["data"][2]
        assert isinstance(push["creationTime"], int)

        assert ask(ws, '{"args":["position"],"op":"unsubscribe","req_id":"position"}')["success"] is True
        assert script.topics(1) == set()
        assert script.push(srv, "position", rows) == 0
    assert (script.logins, script.good_logins, script.problems) == (2, 2, [])
    assert (script.subscribe_frames("position"), script.unsubscribe_frames("position")) == (2, 1)


# The frames are made when each case runs: an expiry made at collection may have passed by then.
@pytest.mark.parametrize("frame_args, refusal", [
    ({"key": "other"}, "Invalid apikey"),
    ({"secret": "wrong"}, "error sign!"),
    ({"quoted": False}, "Params Error: expires must be a quoted number"),
    ({"expires": 1000}, "Request expired"),
])
def test_bad_logins_are_refused_with_the_venues_words(venue, frame_args, refusal):
    script, srv, ctx = venue
    with connect(srv.url("/v5/private"), ssl=ctx) as ws:
        reply = ask(ws, login_frame(**frame_args))
        assert (reply["op"], reply["success"], reply["retMsg"]) == ("auth", False, refusal)
    assert (script.logins, script.good_logins, len(script.problems)) == (1, 0, 1)


def test_faults_refused_logins_and_topics_and_silence(venue):
    script, srv, ctx = venue
    script.refuse_logins(1, "Account frozen")
    with connect(srv.url("/v5/private"), ssl=ctx) as ws:
        assert ask(ws, login_frame())["retMsg"] == "Account frozen"
    script.refuse_topic("position", "Invalid topic: position")
    with connect(srv.url("/v5/private"), ssl=ctx) as ws:
        assert ask(ws, login_frame())["success"] is True
        refused = ask(ws, '{"args":["position"],"op":"subscribe"}')
        assert (refused["success"], refused["ret_msg"], "req_id" in refused) == (False, "Invalid topic: position", False)
        script.silence_subscriptions(1)
        ws.send('{"args":["order"],"op":"subscribe","req_id":"order"}')
        assert ask(ws, '{"op":"ping"}')["op"] == "pong"  # nothing came for the subscription
        assert script.wait_subscribed("order")


@pytest.mark.parametrize("expiry, integer, quoted", [
    ("integer", None, "Params Error: expires must be an integer"),
    ("quoted", "Params Error: expires must be a quoted number", None),
    ("either", None, None),
])
def test_the_expiry_form_the_venue_expects(tmp_path, expiry, integer, quoted):
    script = BybitPrivate(KEY, SECRET, expiry=expiry)
    with FakeWsServer(tls_dir=str(tmp_path), script=script) as srv:
        ctx = ssl.create_default_context(cafile=srv.ca)
        with connect(srv.url("/v5/private"), ssl=ctx) as ws:
            for frame, refusal in ((login_frame(quoted=False), integer), (login_frame(quoted=True), quoted)):
                reply = ask(ws, frame)
                assert (reply["success"], reply["retMsg"]) == (refusal is None, refusal or "")
