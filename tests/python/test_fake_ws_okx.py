"""The OKX private-stream mode of the WebSocket fake (tools/fake_ws/okx.py): login check,
replies, heartbeat, pushes and faults, exercised with a plain WebSocket client over TLS."""
import json
import ssl
import time

import pytest
from websockets.sync.client import connect as ws_connect


def connect(url, **kwargs):
    # A generous opening bound: a loaded machine can take seconds to finish the TLS handshake.
    kwargs.setdefault("open_timeout", 60)
    return ws_connect(url, **kwargs)

from tools.fake_ws.okx import OkxPrivate, login_signature, position_row
from tools.fake_ws.server import FakeWsServer

KEY, SECRET, PASSPHRASE = "key-1", "secret-1", "phrase 1"
SWAP = '{"args":[{"channel":"positions","instType":"SWAP"}],"op":"%s"}'


def login_frame(key=KEY, secret=SECRET, passphrase=PASSPHRASE, timestamp=None):
    ts = timestamp if timestamp is not None else str(int(time.time()))
    return json.dumps({"args": [{"apiKey": key, "passphrase": passphrase, "sign": login_signature(secret, ts),
                                 "timestamp": ts}], "op": "login"})


@pytest.fixture
def venue(tmp_path):
    script = OkxPrivate(KEY, SECRET, PASSPHRASE)
    with FakeWsServer(tls_dir=str(tmp_path), script=script) as srv:
        ctx = ssl.create_default_context(cafile=srv.ca)
        yield script, srv, ctx


def ask(ws, frame):
    ws.send(frame)
    reply = ws.recv(timeout=5)
    return reply if reply == "pong" else json.loads(reply)


def test_login_subscription_ping_and_pushes_to_subscribed_sessions(venue):
    script, srv, ctx = venue
    with connect(srv.url("/ws/v5/private"), ssl=ctx) as ws, connect(srv.url("/ws/v5/private"), ssl=ctx) as other:
        assert ask(ws, SWAP % "subscribe") == {"event": "error", "code": "60011", "msg": "Please log in",
                                               "connId": "fake-conn-1"}
        assert ask(ws, login_frame()) == {"event": "login", "code": "0", "msg": "", "connId": "fake-conn-1"}
        assert ask(ws, SWAP % "subscribe") == {"event": "subscribe",
                                               "arg": {"channel": "positions", "instType": "SWAP"},
                                               "connId": "fake-conn-1"}
        assert ask(ws, "ping") == "pong"
        assert ask(other, login_frame())["event"] == "login"

        rows = [position_row("BTC-USDT-SWAP", pos="-3", posSide="net"), position_row("BTC-USD-SWAP")]
        assert script.push(srv, "positions", "SWAP", rows) == 1  # only the subscribed session
        assert script.push(srv, "positions", "OPTION", rows) == 0
        push = json.loads(ws.recv(timeout=5))
        assert push["arg"]["channel"] == "positions" and push["arg"]["instType"] == "SWAP"
        assert push["data"] == rows

        assert ask(ws, SWAP % "unsubscribe")["event"] == "unsubscribe"
        assert script.subscriptions(1) == set()
    assert (script.logins, script.pings) == (2, 1)
    assert (script.subscribe_frames("positions:SWAP"), script.unsubscribe_frames("positions:SWAP")) == (2, 1)


# The frames are made when the test runs: a timestamp taken when the tests are collected may be
# stale by then.
@pytest.mark.parametrize("wrong, code, refusal", [
    ({"key": "other"}, "60005", "Invalid OK-ACCESS-KEY"),
    ({"passphrase": "other"}, "60024", "Wrong passphrase"),
    ({"secret": "wrong"}, "60007", "Invalid sign"),
    ({"timestamp": "1000"}, "60004", "Invalid timestamp"),
])
def test_bad_logins_are_refused_with_okxs_words(venue, wrong, code, refusal):
    script, srv, ctx = venue
    with connect(srv.url("/ws/v5/private"), ssl=ctx) as ws:
        reply = ask(ws, login_frame(**wrong))
        assert (reply["event"], reply["code"], reply["msg"]) == ("error", code, refusal)
    assert script.login_failures == [refusal]
    assert script.logins == 0


def test_refused_logins_and_channels(venue):
    script, srv, ctx = venue
    script.refuse_logins(True, "Login failed.")
    with connect(srv.url("/ws/v5/private"), ssl=ctx) as ws:
        assert ask(ws, login_frame())["code"] == "60009"
        script.refuse_logins(False)
        assert ask(ws, login_frame())["event"] == "login"
        script.refuse_channel("positions", "Wrong URL or channel:positions")
        assert ask(ws, SWAP % "subscribe") == {"event": "error", "code": "60018",
                                               "msg": "Wrong URL or channel:positions", "connId": "fake-conn-1"}
    assert script.subscriptions(1) == set()
