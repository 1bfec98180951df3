"""The Binance user-data mode of the WebSocket fake (tools/fake_ws/binance.py): streams named by
a listen key, refused unknown keys, pushes to the open streams."""
import json
import ssl

import pytest
from websockets.exceptions import ConnectionClosed
from websockets.sync.client import connect as ws_connect


def connect(url, **kwargs):
    # A generous opening bound: a loaded machine can take seconds to finish the TLS handshake.
    kwargs.setdefault("open_timeout", 60)
    return ws_connect(url, **kwargs)

from tools.fake_ws.binance import BinanceUserData
from tools.fake_ws.server import FakeWsServer

ACCOUNT_UPDATE = {"e": "ACCOUNT_UPDATE", "E": 1, "a": {"m": "ORDER", "B": [], "P": []}}


@pytest.fixture
def venue(tmp_path):
    script = BinanceUserData()
    with FakeWsServer(tls_dir=str(tmp_path), script=script) as srv:
        yield script, srv, ssl.create_default_context(cafile=srv.ca)


def test_streams_with_issued_keys_get_the_pushes(venue):
    script, srv, ctx = venue
    futures_key, option_key = script.issue_key(), script.issue_key()
    assert futures_key != option_key and len(futures_key) == 64 and futures_key.isalnum()
    with connect(srv.url(f"/ws/{futures_key}"), ssl=ctx) as a, connect(srv.url(f"/eoptions/ws/{option_key}"), ssl=ctx) as b:
        assert srv.wait_for(lambda s: len(script.accepted_keys) == 2)
        assert script.push(srv, ACCOUNT_UPDATE) == 2
        assert json.loads(a.recv(timeout=5)) == ACCOUNT_UPDATE
        assert json.loads(b.recv(timeout=5)) == ACCOUNT_UPDATE
        script.revoke(option_key)
        assert script.push(srv, ACCOUNT_UPDATE) == 1
    assert script.accepted_keys == [futures_key, option_key]
    assert script.issued == 2


@pytest.mark.parametrize("target", ["/ws/never-issued", "/v5/private", "/ws/"])
def test_unknown_keys_are_closed_at_once(venue, target):
    script, srv, ctx = venue
    with connect(srv.url(target), ssl=ctx) as ws:
        with pytest.raises(ConnectionClosed) as closed:
            ws.recv(timeout=5)
    assert closed.value.rcvd.code == 1008 and closed.value.rcvd.reason == "Invalid listen key"
    assert script.refused == 1 and script.accepted_keys == []
