"""The WebSocket fake venue of the Python tests (tools/fake_ws): what later live-trading tests
rely on, exercised with a plain WebSocket client."""
import ssl

import pytest
from websockets.exceptions import ConnectionClosed, InvalidStatus
from websockets.sync.client import connect as ws_connect


def connect(url, **kwargs):
    # A generous opening bound: a loaded machine can take seconds to finish the TLS handshake.
    kwargs.setdefault("open_timeout", 60)
    return ws_connect(url, **kwargs)

from tools.fake_ws.server import FakeWsServer, Frame, Script


class Echo(Script):
    """A tiny venue mode: answers "sub:<topic>" with "ok:<topic>" and greets every connection."""

    def on_open(self, session):
        session.send_text(f"hello {session.number} {session.path}")

    def on_frame(self, session, frame):
        if frame.kind == "text" and frame.data.startswith("sub:"):
            session.send_text("ok:" + frame.data[4:])


@pytest.fixture
def fake():
    with FakeWsServer(script=Echo()) as srv:
        yield srv


def test_records_every_frame_in_order_and_answers_through_the_script(fake):
    with connect(fake.url("/ws/key123?x=1")) as ws:
        assert ws.recv(timeout=5) == "hello 1 /ws/key123?x=1"
        ws.send("sub:orders")
        assert ws.recv(timeout=5) == "ok:orders"
        ws.send(b"\x00\x01")
        ws.ping(b"p1").wait(5)
        ws.pong(b"p2")
        fake.send(Frame.text("pushed"))
        assert ws.recv(timeout=5) == "pushed"
    assert fake.wait_for(lambda s: s.open_connections == 0)
    frames = fake.frames(1)
    assert frames == [Frame.text("sub:orders"), Frame.binary(b"\x00\x01"), Frame.ping(b"p1"), Frame.pong(b"p2"),
                      Frame.close(1000, "")]
    assert fake.targets == ["/ws/key123?x=1"]
    assert fake.upgrades == 1


def test_refused_and_rejected_connections_are_counted(fake):
    fake.refuse_connections(1)
    with pytest.raises(Exception):
        connect(fake.url(), open_timeout=5)
    fake.reject_upgrades(1, 403, "go away")
    with pytest.raises(InvalidStatus) as e:
        connect(fake.url(), open_timeout=5)
    assert e.value.response.status_code == 403
    assert e.value.response.body == b"go away"
    with connect(fake.url()) as ws:
        assert ws.recv(timeout=5).startswith("hello 1")
    assert fake.connections_accepted == 3
    assert fake.upgrades == 1


def test_pings_closes_drops_and_paused_reading(fake):
    with connect(fake.url()) as ws:
        ws.recv(timeout=5)
        fake.pause_reading(True)
        ws.send("while paused")
        assert not fake.wait_for(lambda s: s.texts() == ["while paused"], timeout=0.2)
        fake.pause_reading(False)
        assert fake.wait_for(lambda s: s.texts() == ["while paused"])
        fake.send(Frame.ping(b"abc"))
        assert fake.wait_for(lambda s: Frame.pong(b"abc") in s.frames())  # the client library answers
        fake.send(Frame.close(4001, "bye"))
        with pytest.raises(ConnectionClosed) as closed:
            ws.recv(timeout=5)
        assert closed.value.rcvd.code == 4001
    with connect(fake.url()) as ws:
        ws.recv(timeout=5)
        fake.drop()
        with pytest.raises(ConnectionClosed) as dropped:
            ws.recv(timeout=5)
        assert dropped.value.rcvd is None  # no close frame came


def test_a_close_at_a_request_takes_the_place_of_the_scripts_answer_as_many_times_as_asked(fake):
    fake.close_at("sub:", 1, 1011, "try later")
    with connect(fake.url()) as ws:
        ws.recv(timeout=5)
        ws.send("hello")  # not a match: the script sees it
        ws.send("sub:orders")
        with pytest.raises(ConnectionClosed) as closed:
            ws.recv(timeout=5)
        assert (closed.value.rcvd.code, closed.value.rcvd.reason) == (1011, "try later")
    with connect(fake.url()) as ws:  # the rule is used up
        ws.recv(timeout=5)
        ws.send("sub:orders")
        assert ws.recv(timeout=5) == "ok:orders"
    assert fake.texts() == ["hello", "sub:orders", "sub:orders"]


def test_tls_with_the_test_ca(tmp_path):
    with FakeWsServer(tls_dir=str(tmp_path), script=Echo()) as srv:
        ctx = ssl.create_default_context(cafile=srv.ca)
        with connect(srv.url("/v5/private"), ssl=ctx) as ws:
            assert ws.recv(timeout=5) == "hello 1 /v5/private"
        strict = ssl.create_default_context()  # the system roots do not know the test CA
        with pytest.raises(ssl.SSLError):
            connect(srv.url(), ssl=strict, open_timeout=5)


def test_bybit_private_mode_checks_the_login_and_answers_subscriptions_and_pings():
    import hashlib
    import hmac
    import json
    import time

    from tools.fake_ws.bybit_private import BybitPrivate, order_push, order_record

    venue = BybitPrivate(api_key="k", api_secret="s")
    with FakeWsServer(script=venue) as srv, connect(srv.url("/v5/private")) as ws:
        expires = int(time.time() * 1000) + 10000
        signature = hmac.new(b"s", f"GET/realtime{expires}".encode(), hashlib.sha256).hexdigest()
        ws.send(json.dumps({"args": ["k", expires, signature], "op": "auth"}))
        assert json.loads(ws.recv(timeout=5))["success"] is True
        ws.send('{"args":["order.linear"],"op":"subscribe"}')
        assert json.loads(ws.recv(timeout=5))["success"] is True
        ws.send('{"op":"ping"}')
        assert json.loads(ws.recv(timeout=5))["op"] == "pong"
        ws.send(json.dumps({"args": ["k", str(expires), signature], "op": "auth"}))  # a quoted expiry
        assert json.loads(ws.recv(timeout=5))["success"] is False
        srv.send(Frame.text(order_push("order.linear", [order_record(orderStatus="Filled")])))
        pushed = json.loads(ws.recv(timeout=5))
        assert pushed["topic"] == "order.linear" and pushed["data"][0]["orderStatus"] == "Filled"
    assert venue.good_logins == 1 and venue.logins == 2 and venue.pings == 1
    assert venue.subscriptions == [["order.linear"]]
    assert venue.problems == ["login expiry is not a JSON integer"]
