"""Every venue's REST hosts on one loopback HTTPS server, for tests that reach each exchange kind's
client through the factory.

    venues = FakeVenues(folder).serve_in_thread()
    os.environ["MARANTHEX_ENDPOINTS"] = venues.endpoints()   # every venue host -> this server
    os.environ["SSL_CERT_FILE"] = venues.ca
    venues.serve("api.mexc.com", "GET", "/api/v3/exchangeInfo", body)   # a scripted reply
    venues.serve(host, "GET", path, body, delay=0.5)   # the same, answered half a second late
    venues.serve(host, "GET", path, lambda headers, query, body: b"...")   # made of each request
    held = venues.hold(host, "GET", path)   # its requests wait; held.set() answers them as it stands then
    ...
    venues.requests   # [(host, method, path, query)], in arrival order
    venues.bodies     # [(host, method, path, body)], the same requests with the bytes of their bodies

Each venue host is served under a path prefix of its own (https://127.0.0.1:PORT/<host>/...), so
a request names the host it was meant for. A route without a scripted reply is answered with
a 503 maintenance page, as a venue in maintenance sends; `cut` reads a request and closes the
connection unanswered; `serve_raw` answers with bytes written as they are (an interim reply
before the reply, bytes past it). Nothing is signed or checked here: the venues' own fakes in
the C++ tests do that.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from tools.fake_bybit.server import make_ca_and_cert

# The REST hosts of every venue on its main network.
HOSTS = [
    "api.binance.com", "fapi.binance.com", "dapi.binance.com", "eapi.binance.com",
    "api.bybit.com",
    "www.okx.com",
    "api.kucoin.com", "api-futures.kucoin.com",
    "api.gateio.ws", "fx-api.gateio.ws",
    "openapi.zoomex.com",
    "api.mexc.com",
    "api-cloud.bitmart.com", "api-cloud-v2.bitmart.com",
    "api-trade.gmex.io",
    "api.fs.prod.paradigm.co",
]

MAINTENANCE = (503, "text/html", b"<html><body>Down for maintenance</body></html>", {}, 0)
RAW = "raw"  # the status of a route answered with bytes written as they are


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # a reply's head and body go out at once

    def setup(self):
        super().setup()
        # The TLS handshake is made here, in the connection's own thread (not in the accepting one,
        # where many connections opened at once would wait for each other's).
        try:
            self.connection.do_handshake()
        except (OSError, ValueError):
            self.close_connection = True

    def log_message(self, fmt, *args):
        pass

    def _answer(self):
        url = urlsplit(self.path)
        host, _, path = url.path.lstrip("/").partition("/")
        path = "/" + path
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        srv = self.server
        with srv.lock:
            srv.requests.append((host, self.command, path, url.query))
            srv.bodies.append((host, self.command, path, body))
            status, kind, data, headers, delay = srv.routes.get((host, self.command, path), srv.default)
            held = srv.holds.get((host, self.command, path))
        if held is not None:  # answered once let go, with the route as it stands then
            held.wait(60)
            with srv.lock:
                status, kind, data, headers, delay = srv.routes.get((host, self.command, path), srv.default)
        if delay:
            time.sleep(delay)
        if status is None:  # a cut: the request was read, no reply comes
            self.close_connection = True
            return
        if callable(data):  # a reply made of the request: its headers, query text and body
            data = data(dict(self.headers.items()), url.query, body)
        if status == RAW:  # the bytes as they are, a number of seconds waited between two pieces
            for piece in data:
                if isinstance(piece, bytes):
                    self.wfile.write(piece)
                    self.wfile.flush()
                else:
                    time.sleep(piece)
            return
        try:
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            for name, value in headers.items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            if held is None:
                raise
            self.close_connection = True  # its caller left while it was held

    do_GET = do_POST = do_DELETE = do_PUT = _answer


class _Server(ThreadingHTTPServer):
    # Many connections opened at once (calls gathered on a client) wait in the listening queue
    # instead of being refused, which a client would retry only a second later.
    request_queue_size = 256

    def handle_error(self, request, client_address) -> None:
        # A client that left before its answer (a test ended while a delayed reply was held) is
        # nothing to tell; any other failure prints its traceback as before.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


class FakeVenues:
    def __init__(self, folder: str):
        self.ca, cert, key = make_ca_and_cert(folder)
        self.httpd = _Server(("127.0.0.1", 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.lock = threading.Lock()
        self.httpd.requests = []
        self.httpd.bodies = []
        self.httpd.routes = {}
        self.httpd.holds = {}
        self.httpd.default = MAINTENANCE
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True, do_handshake_on_connect=False)
        self.url = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        self._thread = None

    @property
    def requests(self) -> list:
        with self.httpd.lock:
            return list(self.httpd.requests)

    @property
    def bodies(self) -> list:
        with self.httpd.lock:
            return list(self.httpd.bodies)

    def endpoints(self) -> str:
        """The MARANTHEX_ENDPOINTS value that sends every venue host here."""
        return json.dumps({host: f"{self.url}/{host}" for host in HOSTS})

    def serve(self, host: str, method: str, path: str, body, status: int = 200, headers: dict | None = None,
              delay: float = 0) -> None:
        """Answers `method path` on `host` with `body` (a JSON value, bytes sent as they are, or a function
        of the request's headers, query text and body giving those bytes), `delay` seconds after the
        request was read."""
        data = body if isinstance(body, bytes) or callable(body) else json.dumps(body).encode()
        with self.httpd.lock:
            self.httpd.routes[(host, method, path)] = (status, "application/json", data, dict(headers or {}), delay)

    def hold(self, host: str, method: str, path: str) -> threading.Event:
        """Holds the requests of `method path` on `host` (each recorded as it comes) until the event
        returned is set: each is then answered with the route as it stands then (at most a minute
        later, whatever happens)."""
        held = threading.Event()
        with self.httpd.lock:
            self.httpd.holds[(host, method, path)] = held
        return held

    def cut(self, host: str, method: str, path: str) -> None:
        """Reads `method path` on `host` and closes the connection without a reply."""
        with self.httpd.lock:
            self.httpd.routes[(host, method, path)] = (None, "", b"", {}, 0)

    def serve_raw(self, host: str, method: str, path: str, *pieces) -> None:
        """Answers `method path` on `host` with `pieces` of bytes written as they are, one after the
        other (a number between two: the seconds waited before the next), and keeps the connection
        open."""
        with self.httpd.lock:
            self.httpd.routes[(host, method, path)] = (RAW, "", pieces, {}, 0)

    def serve_file(self, host: str, method: str, path: str, file: str) -> None:
        with open(file, "rb") as f:
            self.serve(host, method, path, f.read())

    def clear(self) -> None:
        with self.httpd.lock:
            self.httpd.requests.clear()
            self.httpd.bodies.clear()
            self.httpd.routes.clear()
            for held in self.httpd.holds.values():
                held.set()
            self.httpd.holds.clear()

    def serve_in_thread(self):
        self._thread = threading.Thread(target=lambda: self.httpd.serve_forever(poll_interval=0.2), daemon=True)
        self._thread.start()
        return self

    def close(self):
        with self.httpd.lock:
            for held in self.httpd.holds.values():
                held.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def keys_file(folder: str, name: str, credentials: list) -> str:
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        json.dump(credentials, f)
    return path
