"""The local historical-data service: its page reading, data windows, error forms and feed."""

import base64
import json
import os
import socket
import struct
import sys
import threading
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tools.datasource_service.data import Store  # noqa: E402
from tools.datasource_service.server import Options, Service  # noqa: E402

DATA = str(ROOT / "examples" / "data")
BTC = "candles-1m-BTC/USD-bybit"
JAN10 = 1_641_772_800_000
MINUTE = 60_000
HOUR = 60 * MINUTE
HEADERS = {"x-maranthex-api-key": "k", "x-maranthex-api-secret": "s"}


@pytest.fixture(scope="module")
def store():
    return Store(DATA)


@pytest.fixture()
def service():
    svc = Service(("127.0.0.1", 0), Store(DATA), Options(ws_interval=0.001, ws_partials=False, ws_close_after=2))
    t = threading.Thread(target=svc.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    t.start()
    yield svc
    svc.shutdown()
    svc.server_close()


def get(svc, path, query, headers=HEADERS):
    port = svc.server_address[1]
    url = f"http://127.0.0.1:{port}{path}?" + urllib.parse.urlencode(query)
    req = urllib.request.Request(url, headers=headers)
    try:
        with urllib.request.urlopen(req) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def test_candle_page_holds_count_rows_at_or_before_start(store):
    rows = store.candle_page(BTC, JAN10 + 30_000, 3)
    assert [int(r["start"]) for r in rows] == [JAN10 - 2 * MINUTE, JAN10 - MINUTE, JAN10]
    assert all(isinstance(v, str) for r in rows for v in r.values())
    assert store.candle_page(BTC, 1_600_000_000_000, 10) == []


def test_longer_intervals_are_made_from_shorter_candles(store):
    hour = store.candle_page("candles-1h-BTC/USD-bybit", JAN10, 1)[0]
    minutes = store.candle_page(BTC, JAN10 + 59 * MINUTE, 60)
    assert hour["start"] == str(JAN10)
    assert hour["open"] == minutes[0]["open"] and hour["close"] == minutes[-1]["close"]
    assert float(hour["high"]) == max(float(m["high"]) for m in minutes)


def test_data_window_is_half_open(store):
    topic = "a|XRPUSDT|indicator/funding_ohlc?interval=h8&start_time={}&end_time={}|Normalized"
    rows = store.data_rows(topic.format(1_637_193_600_000, 1_637_222_400_007))
    assert [r["start"] for r in rows] == ["1637193600017"]
    assert len(store.data_rows("a|XRPUSDT|funding_rate?symbol=XRP/USDT")) == 91


def test_http_reply_is_keyed_by_the_exact_topic_and_errors_have_two_forms(service):
    topic = "candles-1m-BTC/USD-by+bit"
    status, body = get(service, "/historical_candles_normalized",
                       {"topics": json.dumps([topic]), "count": 2, "start": JAN10})
    assert status == 200 and list(body) == [topic] and len(body[topic]) == 2
    status, body = get(service, "/historical_candles_normalized",
                       {"topics": json.dumps(["candles-1m-ETH/USD-x"]), "count": 2, "start": JAN10})
    assert status == 404 and "_error" in body
    status, body = get(service, "/historical_candles_normalized", {"topics": "nope", "count": 2, "start": JAN10})
    assert status == 400 and isinstance(body, list) and len(body) == 1
    status, body = get(service, "/historical_data_normalized", {"topics": json.dumps(["a|b|c"])}, headers={})
    assert status == 401 and body == {"_error": "Missing credentials"}


@pytest.mark.parametrize("sent", [b"", b"GET /historical_candles_normalized?count=2"],
                         ids=["nothing sent", "half a request"])
def test_a_client_that_resets_its_connection_is_passed_over_quietly(service, capsys, sent):
    # A download that stops paging resets its kept-alive connection: no traceback on stderr.
    met, handled = [], threading.Event()
    original = service.handle_error

    def handle_error(request, address):
        met.append(sys.exc_info()[0])
        original(request, address)
        handled.set()

    service.handle_error = handle_error
    s = socket.create_connection(("127.0.0.1", service.server_address[1]), timeout=10)
    s.sendall(sent)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # closed with a reset
    s.close()
    assert handled.wait(30)
    assert met == [ConnectionResetError]
    assert capsys.readouterr().err == ""


def _ws_frame(opcode, payload):
    mask = os.urandom(4)
    head = bytes([0x80 | opcode, 0x80 | len(payload)]) if len(payload) < 126 else \
        bytes([0x80 | opcode, 0x80 | 126]) + struct.pack("!H", len(payload))
    return head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload))


def _read_frame(f):
    b0, b1 = f.read(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", f.read(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", f.read(8))[0]
    return b0 & 0x0F, f.read(n)


def _ws_open(port):
    """A WebSocket client connection to the service: the socket and its reader, past the upgrade."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    f = s.makefile("rb")
    assert f.readline().startswith(b"HTTP/1.1 101")
    while f.readline() not in (b"\r\n", b""):
        pass
    return s, f


def test_websocket_replays_closed_candles_then_closes(service):
    port = service.server_address[1]
    s, f = _ws_open(port)
    sub = {"api_key": "k", "api_secret": "s", "topics": [BTC, "candles-1m-DOGE/USD-x"]}
    s.sendall(_ws_frame(0x1, json.dumps(sub).encode()))
    frames = [_read_frame(f) for _ in range(4)]
    s.close()
    assert frames[0][0] == 0x1 and "_error" in json.loads(frames[0][1])
    rows = [json.loads(p) for _, p in frames[1:3]]
    assert [r[0] for r in rows] == [BTC, BTC]
    assert [r[1]["confirm"] for r in rows] == ["true", "true"]
    assert int(rows[1][1]["start"]) - int(rows[0][1]["start"]) == MINUTE
    assert frames[3][0] == 0x8  # close after two candles


def test_a_live_feed_sends_each_candle_at_its_close_and_its_history_holds_closed_candles():
    five, hour = "candles-5m-XRP/USDT-bybit", "candles-1h-XRP/USDT-bybit"
    at = 1_637_229_000_000  # 2021-11-18 09:50 UTC: the feed's present
    svc = Service(("127.0.0.1", 0), Store(DATA), Options(ws_interval=0.001, ws_partials=False, ws_live=True,
                                                         ws_from=at, ws_close_after=4))
    threading.Thread(target=svc.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    try:
        def newest(topic):
            status, body = get(svc, "/historical_candles_normalized",
                               {"topics": json.dumps([topic]), "count": 1, "start": at + 10 * HOUR})
            assert status == 200
            return int(body[topic][-1]["start"])

        # At 09:50 the 09:00 hour is still forming: the history ends with the 08:00 one.
        assert (newest(five), newest(hour)) == (at - 5 * MINUTE, at - 110 * MINUTE)
        port = svc.server_address[1]
        s, f = _ws_open(port)
        s.sendall(_ws_frame(0x1, json.dumps({"api_key": "k", "api_secret": "s", "topics": [hour, five]}).encode()))
        sent = [json.loads(_read_frame(f)[1]) for _ in range(4)]
        s.close()
        # Each at its close: the 09:00 hour with the 09:55 five minutes (the shorter first); the
        # feed ends after the 10:00 five minutes, whose close is its clock.
        assert [(t, int(r["start"])) for t, r in sent] == [
            (five, at), (five, at + 5 * MINUTE), (hour, at - 50 * MINUTE), (five, at + 10 * MINUTE)]
        assert newest(hour) == at - 50 * MINUTE
    finally:
        svc.shutdown()
        svc.server_close()
