"""The fake Bybit server: a test CA, a loopback HTTPS server, the linear instrument list and,
with an API key, the signed order and account routes of the V5 interface.

Signed routes check "X-BAPI-API-KEY" and "X-BAPI-SIGN" (lowercase hex HMAC-SHA256 of timestamp,
key, receive window and the query or body as sent); a failed check is answered with retCode
10004 and kept in `problems`. Orders and cancellations are recorded in `orders` / `cancels`;
`fail_next(path, code, message)` answers the next call of a route with an error; open orders,
positions and balances come from the venue replies in `data/`. The instrument list can fail its
next reads (`fail_lists`) and show a symbol from a later read on (`list_symbol_from`), and counts
its reads (`list_reads`). The signed reads of a route can be held (`hold`) until let go, each then
answered with the account as it stands.
"""
import datetime
import hashlib
import hmac
import ipaddress
import json
import os
import ssl
import threading
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

_clock_lock = threading.Lock()
_clock_last = 0


def venue_clock_ms() -> int:
    """Now in milliseconds, later than every earlier call's: what a row is stamped with as read."""
    global _clock_last
    with _clock_lock:
        _clock_last = max(int(datetime.datetime.now().timestamp() * 1000), _clock_last + 1)
        return _clock_last


def make_ca_and_cert(folder: str) -> tuple[str, str, str]:
    """Writes ca.pem, server.pem and server.key (for 127.0.0.1 and localhost) into `folder`."""
    os.makedirs(folder, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "maranthex test CA")])
    ca = (
        x509.CertificateBuilder()
        .subject_name(ca_name)
        .issuer_name(ca_name)
        .public_key(ca_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(
            x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                          data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                          encipher_only=False, decipher_only=False),
            critical=True,
        )
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
        .issuer_name(ca_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(
            x509.SubjectAlternativeName([x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
            critical=False,
        )
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    ca_path = os.path.join(folder, "ca.pem")
    cert_path = os.path.join(folder, "server.pem")
    key_path = os.path.join(folder, "server.key")
    with open(ca_path, "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return ca_path, cert_path, key_path


def split_symbol(symbol: str) -> tuple[str, str]:
    for quote in ("USDT", "USDC", "USD"):
        if symbol.endswith(quote) and len(symbol) > len(quote):
            return symbol[: -len(quote)], quote
    return symbol, ""


def instrument(symbol: str) -> dict:
    base, quote = split_symbol(symbol)
    return {
        "symbol": symbol,
        "contractType": "LinearPerpetual",
        "status": "Trading",
        "baseCoin": base,
        "quoteCoin": quote,
        "launchTime": "1585526400000",
        "deliveryTime": "0",
        "deliveryFeeRate": "",
        "priceScale": "4",
        "leverageFilter": {"minLeverage": "1", "maxLeverage": "100.00", "leverageStep": "0.01"},
        "priceFilter": {"minPrice": "0.0001", "maxPrice": "1999999.0", "tickSize": "0.0001"},
        "lotSizeFilter": {"maxOrderQty": "1000000.000", "minOrderQty": "0.001", "qtyStep": "0.001",
                          "postOnlyMaxOrderQty": "1000000.000", "maxMktOrderQty": "1000000.000",
                          "minNotionalValue": "5"},
        "unifiedMarginTrade": True,
        "fundingInterval": 480,
        "settleCoin": quote,
    }


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _reply(self, status: int, body: dict):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _ok(self, result: dict):
        self._reply(200, {"retCode": 0, "retMsg": "OK", "result": result, "retExtInfo": {},
                          "time": 1700000000000})

    def _signed(self, payload: str) -> bool:
        srv = self.server
        key = self.headers.get("X-BAPI-API-KEY")
        ts = self.headers.get("X-BAPI-TIMESTAMP", "")
        window = self.headers.get("X-BAPI-RECV-WINDOW", "")
        expected = hmac.new((srv.api_secret or "").encode(), f"{ts}{key}{window}{payload}".encode(),
                            hashlib.sha256).hexdigest()
        problem = None
        if key != srv.api_key:
            problem = "request with another key"
        elif self.headers.get("X-BAPI-SIGN") != expected:
            problem = "signature does not match"
        if problem:
            with srv.lock:
                srv.problems.append(f"{self.path}: {problem}")
            self._reply(200, {"retCode": 10004, "retMsg": "error sign!", "result": {}, "retExtInfo": {}})
            return False
        return True

    def _scripted_failure(self, path: str) -> bool:
        with self.server.lock:
            failure = self.server.failures.pop(path, None)
        if failure:
            self._reply(200, {"retCode": failure[0], "retMsg": failure[1], "result": {}, "retExtInfo": {}})
        return bool(failure)

    def _cut(self, path: str) -> bool:
        """Ends the connection without an answer when a cut of `path` was asked for (the venue
        has taken the request: it is recorded first)."""
        with self.server.lock:
            cut = path in self.server.cuts
            self.server.cuts.discard(path)
        if cut:
            self.close_connection = True
        return cut

    def do_POST(self):
        url = urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode()
        srv = self.server
        with srv.lock:
            srv.requests.append({"path": url.path, "body": body})
        if srv.api_key is None or not url.path.startswith("/v5/order/"):
            return self._reply(404, {"retCode": 10001, "retMsg": f"No such path {url.path}"})
        if not self._signed(body) or self._scripted_failure(url.path):
            return
        doc = json.loads(body or "{}")
        if url.path == "/v5/order/create":
            order_id = str(uuid.uuid4())
            with srv.lock:
                srv.orders.append(doc)
                if doc.get("orderLinkId"):
                    srv.links[doc["orderLinkId"]] = order_id
            if self._cut(url.path):
                return
            self._ok({"orderId": order_id, "orderLinkId": doc.get("orderLinkId", "")})
            if srv.on_order:
                srv.on_order("create", dict(doc, orderId=order_id))
            return
        if url.path == "/v5/order/cancel":
            # The venue names the cancelled order by both ids (an order it never placed here by one
            # made from its link id).
            link = doc.get("orderLinkId", "")
            with srv.lock:
                srv.cancels.append(doc)
                order_id = doc.get("orderId") or srv.links.get(link) or str(uuid.uuid5(uuid.NAMESPACE_OID, link))
            self._ok({"orderId": order_id, "orderLinkId": link})
            if srv.on_order:
                srv.on_order("cancel", doc)
            return
        if url.path == "/v5/order/cancel-all":
            with srv.lock:
                srv.cancels.append(doc)
            return self._ok({"list": [{"orderId": "open-order-1", "orderLinkId": "client-open-1"}], "success": "1"})
        return self._reply(404, {"retCode": 10001, "retMsg": f"No such path {url.path}"})

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        srv = self.server
        with srv.lock:
            srv.requests.append({"path": url.path, "query": query})
            held = srv.holds.get(url.path) or srv.holds.get((url.path, query.get("symbol")))
        if held is not None:
            held.wait(60)
        recorded = {"/v5/order/realtime": "http_get_orders_realtime.json",
                    "/v5/position/list": "http_get_positions.json",
                    "/v5/account/wallet-balance": "http_get_wallet_balance.json"}
        if srv.api_key is not None and url.path in recorded:
            if not self._signed(url.query) or self._scripted_failure(url.path):
                return
            with srv.lock:
                refusal = srv.order_refusals.get(query.get("symbol")) if url.path == "/v5/order/realtime" else None
            if refusal:
                return self._reply(200, {"retCode": refusal[0], "retMsg": refusal[1], "result": {}, "retExtInfo": {}})
            with open(os.path.join(DATA, recorded[url.path]), encoding="utf-8") as f:
                reply = json.load(f)
            if "nextPageCursor" in reply["result"]:
                reply["result"]["nextPageCursor"] = ""
            with srv.lock:
                positions = srv.positions
                order_list = srv.order_list
            if url.path == "/v5/order/realtime" and order_list is not None:
                reply["result"].update(category=query.get("category", "linear"), list=order_list(query),
                                       nextPageCursor="")
            if url.path == "/v5/position/list" and callable(positions):
                positions = positions()  # the rows as the account stands for this read
            if url.path == "/v5/position/list" and positions is not None:
                # Rows that do not give their stamps are stamped as read now (after every push made
                # before the read, before every one made after it).
                template = reply["result"]["list"][0]
                now = venue_clock_ms()
                reply["result"]["list"] = ([{**template, "updatedTime": str(now), "seq": now, **row} for row in positions]
                                           if query.get("settleCoin", "USDT") == "USDT" else [])
            return self._reply(200, reply)
        if url.path != "/v5/market/instruments-info":
            return self._reply(404, {"retCode": 10001, "retMsg": f"No such path {url.path}"})
        with srv.lock:
            srv.list_reads += 1
            for symbol, read in list(srv.listed_from.items()):
                if srv.list_reads >= read:
                    srv.symbols.append(symbol)
                    del srv.listed_from[symbol]
            failure = srv.list_failures.pop(0) if srv.list_failures else None
            symbols = list(srv.symbols)
        if failure:
            data = b"<html><body>unavailable</body></html>"
            self.send_response(failure)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if "symbol" in query:
            symbols = [s for s in symbols if s == query["symbol"]]
        self._reply(200, {
            "retCode": 0,
            "retMsg": "OK",
            "result": {"category": query.get("category", "linear"), "nextPageCursor": "",
                       "list": [instrument(s) for s in symbols]},
            "retExtInfo": {},
            "time": 1700000000000,
        })


class FakeBybit:
    """The server; `serve_in_thread` for tests, `serve_forever` for the command line."""

    def __init__(self, folder: str, symbols: list, host: str = "127.0.0.1", port: int = 0,
                 api_key: str | None = None, api_secret: str | None = None):
        self.ca, cert, key = make_ca_and_cert(folder)
        self.httpd = ThreadingHTTPServer((host, port), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.symbols = list(symbols)
        self.httpd.list_reads = 0       # the instrument list's reads so far
        self.httpd.list_failures = []   # the statuses its next reads answer
        self.httpd.listed_from = {}     # symbol -> the read (counted from the start) that first shows it
        self.httpd.requests = []
        self.httpd.api_key = api_key
        self.httpd.api_secret = api_secret
        self.httpd.lock = threading.Lock()
        self.httpd.problems = []
        self.httpd.orders = []
        self.httpd.cancels = []
        self.httpd.links = {}  # the order id of each link id placed
        self.httpd.failures = {}
        self.httpd.order_refusals = {}  # symbol -> (retCode, retMsg) of every read of its orders
        # Called with ("create", order with its "orderId") or ("cancel", request) after the reply.
        self.httpd.on_order = None
        self.httpd.cuts = set()
        self.httpd.holds = {}  # path -> the event that lets its held reads go
        # The account's positions (rows over the recorded one), None: the recorded reply.
        self.httpd.positions = None
        # Answers the order listing from the account's orders (see `list_orders`), None: the
        # recorded reply.
        self.httpd.order_list = None
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.url = f"https://127.0.0.1:{self.port}"
        self._thread = None

    def __getattr__(self, name):
        # What the server recorded: requests, problems, orders, cancels.
        if name in ("requests", "problems", "orders", "cancels"):
            return getattr(self.httpd, name)
        raise AttributeError(name)

    def on_order(self, callback) -> None:
        """Calls `callback(kind, doc)` after each order ("create") or cancellation ("cancel")."""
        self.httpd.on_order = callback

    def list_symbol(self, symbol: str) -> None:
        """Lists `symbol` too from now on (a symbol listed after a client read the list)."""
        with self.httpd.lock:
            self.httpd.symbols.append(symbol)

    def fail_lists(self, status: int, times: int = 1) -> None:
        """The next `times` reads of the instrument list answer `status` with an HTML page (0: none
        from now on)."""
        with self.httpd.lock:
            self.httpd.list_failures = [status] * times

    def list_symbol_from(self, symbol: str, reads: int) -> None:
        """Lists `symbol` from the `reads`-th read of the instrument list after this call on (a
        venue whose list shows a new symbol a little after it pushes its orders)."""
        with self.httpd.lock:
            self.httpd.listed_from[symbol] = self.httpd.list_reads + reads

    def list_reads(self) -> int:
        """The reads of the instrument list so far."""
        with self.httpd.lock:
            return self.httpd.list_reads

    def fail_next(self, path: str, code: int, message: str) -> None:
        with self.httpd.lock:
            self.httpd.failures[path] = (code, message)

    def refuse_order_reads(self, symbol: str, code: int | None, message: str = "") -> None:
        """Every read of the order listing naming `symbol` answers retCode `code` with `message`
        from now on (a symbol the venue no longer knows); None: they are answered again."""
        with self.httpd.lock:
            if code is None:
                self.httpd.order_refusals.pop(symbol, None)
            else:
                self.httpd.order_refusals[symbol] = (code, message)

    def set_positions(self, rows: list | None) -> None:
        """The position list answers `rows` (each over the recorded row: "symbol", "size",
        "side", ...) from now on, or the rows a function gives at each read; None: the recorded
        reply again."""
        with self.httpd.lock:
            self.httpd.positions = rows

    def list_orders(self, callback) -> None:
        """The order listing answers `callback(query)` (the rows) from now on; None: the recorded
        reply again."""
        with self.httpd.lock:
            self.httpd.order_list = callback

    def cut_next(self, path: str) -> None:
        """The next request of `path` is carried out and its connection closed unanswered."""
        with self.httpd.lock:
            self.httpd.cuts.add(path)

    def hold(self, path: str, symbol: str | None = None) -> threading.Event:
        """Holds the reads of `path` (those naming `symbol` where given; each recorded as it comes)
        until the event returned is set: each is then answered as the account stands then (at most
        a minute later, whatever happens)."""
        held = threading.Event()
        with self.httpd.lock:
            self.httpd.holds[path if symbol is None else (path, symbol)] = held
        return held

    def stop_holding(self, path: str, symbol: str | None = None) -> None:
        """The reads of `path` (naming `symbol` where given) from now on are answered at once; those
        held stay held until their event is set."""
        with self.httpd.lock:
            self.httpd.holds.pop(path if symbol is None else (path, symbol), None)

    def info(self) -> dict:
        return {"port": self.port, "url": self.url, "ca": self.ca,
                "endpoints": json.dumps({"api.bybit.com": self.url})}

    def serve_forever(self):
        self.httpd.serve_forever(poll_interval=0.2)

    def serve_in_thread(self):
        self._thread = threading.Thread(target=self.serve_forever, daemon=True)
        self._thread.start()
        return self

    def close(self):
        with self.httpd.lock:
            for held in self.httpd.holds.values():
                held.set()
        self.httpd.shutdown()
        self.httpd.server_close()
