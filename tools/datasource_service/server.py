"""HTTP and WebSocket front of the local historical-data service (one port for both).

HTTP (keys "topics", "count", "start"; headers "x-maranthex-api-key", "x-maranthex-api-secret"):
    GET /historical_candles_normalized?topics=["candles-1m-BTC/USD-bybit"]&count=1000&start=<ms>
    GET /historical_data_normalized?topics=["a|XRPUSDT|indicator/funding_ohlc?interval=h8&..."]
  A reply is a JSON object from each requested topic (the text exactly as asked) to its rows.
  Errors come in the service's two forms: {"_error": "..."} (unknown topic: 404, refused
  credentials: 401) and ["..."] (unreadable request: 400).
  For tests:
    GET /_stats   what the service has seen (requests with the feed's clock then, subscriptions,
                  connections, pongs, close frames).
    GET /_fail/<status>/<object|array|text|html>/<endpoint>   answers with that status and an
        error body of that form (text and html: a plain-text body, an HTML page, as a proxy in
        front of the service sends).
    GET /_redirect/<host:port>/<endpoint>?<query>   answers 307 to http://<host:port>/<endpoint>.

WebSocket, path /ws: the first text message subscribes:
    {"api_key": "...", "api_secret": "...", "topics": ["candles-1m-BTC/USD-bybit", ...]}
  then the service replays the subscribed candles as a live feed, each candle at its close (so
  across topics in close order, at the same close the shorter interval first: the 10:00 candle
  of a 1h topic after the 10:55 one of a 5m topic): an opening row with "confirm": "false" (when
  partial rows are on) and the closed row with "confirm": "true", each sent as the text frame
  [topic, row]; the rows of subscribed data topics are sent as they are, at their start. An
  unknown topic gets the
  error frame {"_error": "Unknown topic: ..."}; an unreadable subscription gets ["..."].
  A handshake on another path is answered 404 with a text body; /ws/reject/<status> answers
  with that status.

  With `ws_live` the feed is the service's present, as a live service's is: its `clock` is the
  close of the latest candle the feed has sent (before the first: the start of the feed's first
  candle, `ws_from`, or halfway through the first candle topic asked for), history pages of
  every topic hold only the candles closed by then, and a new connection goes on with the
  candles that close after it (`ws_resume`, on by default in this mode) instead of replaying
  from the start. Tests reach in through the service object: `advance` (candles that close while
  nobody listens), `move_to` (the present), `refuse_handshakes`, `refuse_subscriptions`
  (answered with an error message), `history_down` (True: 503; "page": a proxy's 502 page;
  "portal": a captive portal's login page under 200; a status: that status with the service's
  error body, 429 and 503 with "Retry-After: 30"; "drop": the connection closed without a reply; "hang": no reply
  until `history_down` is set otherwise, then the connection closed without one), `history_until` (history pages end there: a history that
  lags the feed), `history_closed_by` (history pages hold only the candles closed by then,
  whatever the feed sends after: a history that stops while the feed goes on), the open
  `sessions` (`freeze`, `silence`, `drop`),
  `Options.ws_script`, called after each closed candle a session sends, `Options.ws_resume_sent`
  (a new connection goes on after the last candle sent, not after the present), `Options.ws_skip`,
  which leaves a candle out of the stream (it still closes), `Options.ws_wait`, which holds
  each row until it is due on a present the caller moves, and `Options.ws_confirm` (false: the
  candles go without "confirm", as from a service that flags no close). `Options.clock_offset` sets the
  service's clock that far ahead of the present the caller moves (negative: behind; `move_to`,
  `own_time`), and `Options.history_lag` makes history pages hold only the candles closed that
  long before the clock (a history that lags its stream).
"""

from __future__ import annotations

import base64
import bisect
import hashlib
import json
import socket
import struct
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from .data import Store, TopicError, dump

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_PAGE = 1000


class Options:
    def __init__(self, **kw):
        self.api_key: str | None = kw.get("api_key")
        self.api_secret: str | None = kw.get("api_secret")
        self.ws_interval: float = kw.get("ws_interval", 1.0)
        self.ws_partials: bool = kw.get("ws_partials", True)
        self.ws_close_after: int = kw.get("ws_close_after", 0)
        self.ws_ping_every: int = kw.get("ws_ping_every", 0)
        self.ws_from: int | None = kw.get("ws_from")
        self.ws_extra_topics: list = kw.get("ws_extra_topics") or []
        self.verbose: bool = kw.get("verbose", False)
        # Called with (topic, row) for each closed candle sent on the WebSocket.
        self.on_candle = kw.get("on_candle")
        # The feed is the service's present (see the module's text).
        self.ws_live: bool = kw.get("ws_live", False)
        # With ws_live: a new connection goes on after the last candle sent (else it replays from
        # ws_from).
        resume = kw.get("ws_resume")
        self.ws_resume: bool = self.ws_live if resume is None else resume
        # Called with (session, sent, topic, row) after each closed candle a session sends.
        self.ws_script = kw.get("ws_script")
        # Called with (topic, row) before each closed candle a session would send: true leaves it
        # out of the stream.
        self.ws_skip = kw.get("ws_skip")
        # Called with (session, moment) before each row a session sends (a candle at its close, a
        # data row at its start) in place of the ws_interval pause: it returns once the row is
        # due, false when the session is to send no more (a feed on a present the caller moves).
        self.ws_wait = kw.get("ws_wait")
        # False: the candle rows go without "confirm" (a service that flags neither open nor closed).
        self.ws_confirm: bool = kw.get("ws_confirm", True)
        # With ws_live and ws_resume: a new connection goes on after the last candle the feed sent
        # rather than after the present (a feed that lags its present sends what it owes).
        self.ws_resume_sent: bool = kw.get("ws_resume_sent", False)
        # With ws_live: how far the service's clock runs ahead of the present the caller moves (ms;
        # negative: behind), and how long after their close candles reach its history (ms).
        self.clock_offset: int = kw.get("clock_offset", 0)
        self.history_lag: int = kw.get("history_lag", 0)
        # A reply to a windowed data topic (one carrying "start_time=") holds at most this many of
        # its rows, the earliest (a service that caps its replies below a page's rows); 0: all.
        self.data_reply_cap: int = kw.get("data_reply_cap", 0)


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.subscriptions = []
        self.connections = 0
        # For each connection, how many history requests came before it.
        self.requests_before = []
        self.pongs = []
        self.closes = 0  # close frames the clients sent

    def snapshot(self) -> dict:
        with self.lock:
            return {
                "requests": list(self.requests),
                "subscriptions": list(self.subscriptions),
                "connections": self.connections,
                "requests_before": list(self.requests_before),
                "pongs": list(self.pongs),
                "closes": self.closes,
            }


class Service(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, store: Store, options: Options):
        super().__init__(addr, Handler)
        self.store = store
        self.options = options
        self.stats = Stats()
        self.feed_lock = threading.Lock()
        # With ws_live: the close of the latest candle the feed has sent (history holds the
        # candles closed by then).
        self.clock: int | None = options.ws_from if options.ws_live and options.ws_from is not None else None
        self.sent_clock: int | None = self.clock  # the close of the latest candle the feed sent
        self.sessions: list = []  # the open WebSocket sessions
        self.refuse_handshakes = 0  # the next this many handshakes are answered 503
        # The next this many subscriptions are answered with the error message {"_error": text}
        # (as after an expired session); the connection stays, pings answered.
        self.refuse_subscriptions = 0
        self.subscription_refusal = "Subscription expired"
        # Candle history answered 503 while set ("page": 502 with a proxy's HTML page; "portal":
        # 200 with a captive portal's login page; a status: that status with the service's error
        # body; "drop": the connection closed unanswered; "hang": no reply while so).
        self.history_down: bool | str | int = False
        self.history_until: int | None = None  # candle history ends at this start while set
        self.history_closed_by: int | None = None  # and holds no candle that closes after this while set

    def handle_error(self, request, client_address) -> None:
        """A client that reset or dropped its connection (a download that stopped paging, a run
        that ended) is nothing to tell; any other failure prints its traceback as before."""
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError, ConnectionAbortedError)):
            return
        super().handle_error(request, client_address)

    # ---- the live feed's present -----------------------------------------------------------

    def clock_for(self, topic: str) -> int | None:
        """The feed's clock (ws_live), set on first use: halfway through `topic`'s candles."""
        with self.feed_lock:
            if self.clock is None and self.options.ws_live:
                starts = self.store.candle_series(topic).starts
                self.clock = starts[len(starts) // 2] if starts else 0
            return self.clock

    def _move_clock(self, to: int) -> None:
        with self.feed_lock:
            if self.options.ws_live and (self.clock is None or to > self.clock):
                self.clock = to

    def own_time(self, present: int) -> int:
        """The service's time at the caller's `present` (its clock is `clock_offset` ahead)."""
        return present + self.options.clock_offset

    def move_to(self, present: int) -> None:
        """The present (ws_live) moves on to `present` (the service's clock to `own_time` of it):
        history holds the candles closed by then (`history_lag` before)."""
        self._move_clock(self.own_time(present))

    def closing(self, close: int) -> None:
        """The feed is about to send a candle that closes at `close`."""
        self._move_clock(close)
        with self.feed_lock:
            self.sent_clock = close if self.sent_clock is None else max(self.sent_clock, close)

    def advance(self, topic: str, candles: int) -> int:
        """Lets `candles` candles of `topic` close while nobody listens; the new clock."""
        clock = self.clock_for(topic)
        series = self.store.candle_series(topic)
        i = bisect.bisect_right(series.starts, clock - series.interval_ms)
        self._move_clock(series.starts[min(i + candles, len(series.starts)) - 1] + series.interval_ms)
        return self.clock

    def open_sessions(self) -> list:
        with self.feed_lock:
            return list(self.sessions)


_dump = dump


def _reply_text(reply: dict) -> bytes:
    """The reply object {topic: rows} from the rows' ready JSON texts: the same bytes as
    json.dumps of the rows themselves."""
    parts = []
    for topic, texts in reply.items():
        parts.append(_dump(topic) + b":[" + b",".join(texts) + b"]")
    return b"{" + b",".join(parts) + b"}"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: Service

    def log_message(self, fmt, *args):
        if self.server.options.verbose:
            sys.stderr.write("datasource_service: " + (fmt % args) + "\n")

    # ---- HTTP ------------------------------------------------------------------------------

    def _reply(self, status: int, body: bytes, ctype="application/json", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        # Head and body in one write: written apart, the body would wait for the client's
        # (delayed) acknowledgement of the head, some 40 ms for a reply of a few rows.
        self._headers_buffer.append(b"\r\n")
        self._headers_buffer.append(body)
        self.flush_headers()

    def do_GET(self):
        url = urlsplit(self.path)
        if self.headers.get("Upgrade", "").lower() == "websocket":
            return self._websocket(url.path)
        query = parse_qs(url.query, keep_blank_values=True)
        if url.path == "/_stats":
            return self._reply(200, _dump(self.server.stats.snapshot()))
        if url.path.startswith("/_fail/"):
            parts = url.path.split("/")
            status = int(parts[2]) if len(parts) > 3 and parts[2].isdigit() else 500
            text = f"failure with status {status}"
            form = parts[3] if len(parts) > 3 else "object"
            if form == "text":
                return self._reply(status, text.encode(), "text/plain")
            if form == "html":
                page = f"<html><head><title>{status}</title></head><body>{text}</body></html>"
                return self._reply(status, page.encode(), "text/html")
            body = [text] if form == "array" else {"_error": text, "status": status}
            return self._reply(status, _dump(body))
        if url.path.startswith("/_redirect/"):
            parts = url.path.split("/", 3)
            target = f"http://{parts[2]}/{parts[3] if len(parts) > 3 else ''}"
            if url.query:
                target += "?" + url.query
            self.send_response(307)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path not in ("/historical_candles_normalized", "/historical_data_normalized"):
            return self._reply(404, _dump({"_error": f"No such endpoint: {url.path}"}))
        with self.server.stats.lock:
            self.server.stats.requests.append(
                {"path": url.path, "query": {k: v[0] for k, v in query.items()},
                 "api_key": self.headers.get("x-maranthex-api-key"), "clock": self.server.clock})
        refused = self._check_credentials(self.headers.get("x-maranthex-api-key"),
                                          self.headers.get("x-maranthex-api-secret"))
        if refused:
            return self._reply(401, _dump({"_error": refused}))
        try:
            topics = json.loads(query["topics"][0])
            if not isinstance(topics, list) or not all(isinstance(t, str) for t in topics):
                raise ValueError
        except (KeyError, ValueError):
            return self._reply(400, _dump(["\"topics\" must be a JSON array of topic texts"]))
        store = self.server.store
        reply = {}
        try:
            if url.path == "/historical_candles_normalized":
                try:
                    count = int(query["count"][0])
                    start = int(query["start"][0]) if "start" in query else int(time.time() * 1000)
                except (KeyError, ValueError):
                    return self._reply(400, _dump(["\"count\" and \"start\" must be integers"]))
                if not 0 < count <= MAX_PAGE:
                    return self._reply(400, _dump([f"\"count\" must be between 1 and {MAX_PAGE}"]))
                down = self.server.history_down
                if down == "page":
                    page = b"<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>"
                    return self._reply(502, page, "text/html")
                if down == "portal":
                    page = b"<html><head><title>Sign in to the network</title></head><body>Accept</body></html>"
                    return self._reply(200, page, "text/html")
                if down == "drop":
                    self.close_connection = True
                    return
                if down == "hang":
                    # No reply while it hangs; then the connection is closed without one.
                    while self.server.history_down == "hang":
                        time.sleep(0.02)
                    self.close_connection = True
                    return
                if down == 429:
                    return self._reply(429, _dump({"_error": "too many requests"}), headers=[("Retry-After", "30")])
                if down == 503:
                    return self._reply(503, _dump({"_error": "history unavailable"}), headers=[("Retry-After", "30")])
                if down:
                    return self._reply(503 if down is True else down, _dump({"_error": "history unavailable"}))
                for t in topics:
                    # The candles closed by the clock (the history's lag before it), none after
                    # `history_closed_by`.
                    clock = self.server.clock_for(t)
                    if clock is not None and self.server.history_closed_by is not None:
                        clock = min(clock, self.server.history_closed_by)
                    lag = self.server.options.history_lag
                    at = start if clock is None else min(start, clock - lag - store.candle_series(t).interval_ms)
                    if self.server.history_until is not None:
                        at = min(at, self.server.history_until)
                    reply[t] = store.candle_page_texts(t, at, count)
            else:
                cap = self.server.options.data_reply_cap
                for t in topics:
                    texts = store.data_texts(t)
                    reply[t] = texts[:cap] if cap and "start_time=" in t else texts
        except TopicError as e:
            return self._reply(404, _dump({"_error": str(e)}))
        return self._reply(200, _reply_text(reply))

    def _check_credentials(self, key, secret) -> str | None:
        if key is None or secret is None:
            return "Missing credentials"
        o = self.server.options
        if (o.api_key is not None and key != o.api_key) or (o.api_secret is not None and secret != o.api_secret):
            return "Invalid api key or secret"
        return None

    # ---- WebSocket -------------------------------------------------------------------------

    def _websocket(self, path: str):
        if path.startswith("/ws/reject/"):
            try:
                status = int(path.rsplit("/", 1)[1])
            except ValueError:
                status = 400
            body = b"rejected by request"
            self._reply(status, body, "text/plain")
            self.close_connection = True
            return
        if path != "/ws":
            self._reply(404, f"no websocket endpoint at {path}".encode(), "text/plain")
            self.close_connection = True
            return
        key = self.headers.get("Sec-WebSocket-Key")
        if not key:
            self._reply(400, b"missing Sec-WebSocket-Key", "text/plain")
            self.close_connection = True
            return
        with self.server.feed_lock:
            refused = self.server.refuse_handshakes > 0
            if refused:
                self.server.refuse_handshakes -= 1
        if refused:
            self._reply(503, b"the service is away", "text/plain")
            self.close_connection = True
            return
        # Counted before the client can learn of it: what it asks after the handshake comes after
        # `requests_before` (a thread that answered the handshake may run on only later).
        with self.server.stats.lock:
            self.server.stats.connections += 1
            self.server.stats.requests_before.append(len(self.server.stats.requests))
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        WsSession(self).run()


class WsClosed(Exception):
    pass


class WsSession:
    """One subscription connection: a reader thread for the client's frames, this thread for
    the replay."""

    def __init__(self, handler: Handler):
        self.h = handler
        self.server = handler.server
        self.opt = handler.server.options
        self.sock: socket.socket = handler.connection
        self.wlock = threading.Lock()
        self.cond = threading.Condition()
        self.subscription = None
        self.closed = False
        self.close_sent = False
        self.closed_at: float | None = None  # when the connection was found gone (time.time())
        self.frozen = False  # sends nothing and answers nothing: a half-open connection
        self.quiet = False   # sends no more rows, still answers pings

    # faults (for tests) ------------------------------------------------------------------

    def freeze(self) -> None:
        """From now on nothing more is sent, pings included, as over a half-open connection."""
        with self.cond:
            self.frozen = True
            self.cond.notify_all()

    def silence(self) -> None:
        """From now on no more rows are sent; pings are still answered."""
        with self.cond:
            self.quiet = True
            self.cond.notify_all()

    def drop(self) -> None:
        """Ends the connection without a close frame."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # frames ------------------------------------------------------------------------------

    def send(self, opcode: int, payload: bytes = b""):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack("!H", n)
        else:
            head += bytes([127]) + struct.pack("!Q", n)
        with self.wlock:
            if self.close_sent:
                raise WsClosed()
            if opcode == 0x8:
                self.close_sent = True
            try:
                self.sock.sendall(head + payload)
            except OSError:
                raise WsClosed() from None

    def send_json(self, value):
        self.send(0x1, _dump(value))

    def _read_exact(self, n: int) -> bytes:
        buf = b""
        while len(buf) < n:
            chunk = self.h.rfile.read(n - len(buf))
            if not chunk:
                raise WsClosed()
            buf += chunk
        return buf

    def _read_frame(self):
        b0, b1 = self._read_exact(2)
        opcode = b0 & 0x0F
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._read_exact(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read_exact(8))[0]
        mask = self._read_exact(4) if b1 & 0x80 else None
        payload = self._read_exact(n)
        if mask:
            payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
        return opcode, payload

    def _reader(self):
        try:
            while True:
                opcode, payload = self._read_frame()
                if self.frozen:
                    continue
                if opcode == 0x9:
                    self.send(0xA, payload)
                elif opcode == 0xA:
                    with self.server.stats.lock:
                        self.server.stats.pongs.append(payload.decode("utf-8", "replace"))
                elif opcode == 0x8:
                    with self.server.stats.lock:
                        self.server.stats.closes += 1
                    try:
                        self.send(0x8, payload[:2])
                    except WsClosed:
                        pass
                    break
                elif opcode in (0x1, 0x2):
                    self._on_message(payload)
        except (WsClosed, OSError, ValueError):
            pass
        with self.cond:
            self.closed = True
            self.closed_at = time.time()
            self.cond.notify_all()

    def _on_message(self, payload: bytes):
        try:
            sub = json.loads(payload)
            if not (isinstance(sub, dict) and isinstance(sub.get("api_key"), str)
                    and isinstance(sub.get("api_secret"), str) and isinstance(sub.get("topics"), list)
                    and all(isinstance(t, str) for t in sub["topics"])):
                raise ValueError
        except ValueError:
            self.send_json(["invalid subscription message"])
            return
        with self.server.stats.lock:
            self.server.stats.subscriptions.append({"api_key": sub["api_key"], "topics": sub["topics"]})
        with self.cond:
            self.subscription = sub
            self.cond.notify_all()

    # replay ------------------------------------------------------------------------------

    def _wait(self, seconds: float) -> bool:
        """Waits; False once the connection is gone (or it is to send no more rows)."""
        with self.cond:
            if not self.closed and seconds > 0:
                self.cond.wait(seconds)
            return not (self.closed or self.frozen or self.quiet)

    def run(self):
        reader = threading.Thread(target=self._reader, daemon=True)
        reader.start()
        with self.server.feed_lock:
            self.server.sessions.append(self)
        try:
            with self.cond:
                while self.subscription is None and not self.closed:
                    self.cond.wait()
                sub = self.subscription
            if sub is None:
                return
            refused = self.h._check_credentials(sub["api_key"], sub["api_secret"])
            with self.server.feed_lock:
                if not refused and self.server.refuse_subscriptions > 0:
                    self.server.refuse_subscriptions -= 1
                    refused = self.server.subscription_refusal
            if refused:
                self.send_json({"_error": refused})
            else:
                self._replay(sub["topics"])
            # Idle until the client goes.
            with self.cond:
                while not self.closed:
                    self.cond.wait(3600)
        except WsClosed:
            pass
        finally:
            with self.server.feed_lock:
                self.server.sessions.remove(self)
            reader.join(timeout=5)
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _replay(self, topics):
        streams = []
        for t in list(topics) + [t for t in self.opt.ws_extra_topics if t not in topics]:
            try:
                if t.split("-")[0] == "candles":
                    series = self.server.store.candle_series(t)
                    rows, length = series.rows, series.interval_ms
                else:
                    rows, length = self.server.store.data_rows(t), 0
            except TopicError as e:
                self.send_json({"_error": f"Unknown topic: {t} ({e})"})
                continue
            streams.append((t, rows, length))
        candles = [t for t, _, length in streams if length]
        resume = self.server.clock_for(candles[0]) if self.opt.ws_live and self.opt.ws_resume and candles else None
        if resume is not None and self.opt.ws_resume_sent and self.server.sent_clock is not None:
            resume = self.server.sent_clock
        first = self.opt.ws_from

        def due(start: int, length: int) -> bool:
            if resume is not None:
                return start + length > resume  # not sent yet: on after the latest candle sent
            return first is None or start >= first

        # Each row when it becomes known (a candle at its close), the shorter interval first.
        events = sorted(((int(r["start"]) + length, length, i, t, r) for i, (t, rows, length) in enumerate(streams)
                         for r in rows if due(int(r["start"]), length)),
                        key=lambda e: (e[0], e[1], e[2]))
        sent = 0
        for close, length, _, topic, row in events:
            if self.opt.ws_wait is not None:
                if not self.opt.ws_wait(self, close):
                    return
            elif not self._wait(self.opt.ws_interval):
                return
            if not length:
                self.send_json([topic, row])
                continue
            if self.opt.ws_skip and self.opt.ws_skip(topic, row):
                self.server.closing(close)
                continue
            if self.opt.ws_partials:
                o = row["open"]
                partial = {"start": row["start"], "open": o, "high": o, "low": o, "close": o, "volume": "0"}
                if self.opt.ws_confirm:
                    partial["confirm"] = "false"
                self.send_json([topic, partial])
            closed = dict(row)
            if self.opt.ws_confirm:
                closed["confirm"] = "true"
            self.server.closing(close)
            self.send_json([topic, closed])
            if self.opt.on_candle:
                self.opt.on_candle(topic, closed)
            sent += 1
            if self.opt.ws_script:
                self.opt.ws_script(self, sent, topic, closed)
            if self.opt.ws_ping_every and sent % self.opt.ws_ping_every == 0:
                self.send(0x9, b"hb")
            if self.opt.ws_close_after and sent >= self.opt.ws_close_after:
                self.send(0x8, struct.pack("!H", 1000) + b"replay segment over")
                return
