"""A loopback WebSocket fake venue for the Python tests: the twin of qz-core/testkit's
FakeWsServer (fake_ws_server.hpp), on the `websockets` library.

    srv = FakeWsServer(tls_dir=tmp).start()          # wss with a test CA (srv.ca); plain ws without
    srv.script = MyVenue()                           # or srv.on_frame = lambda session, frame: ...
    ... point the system at srv.base_url through MARANTHEX_ENDPOINTS, SSL_CERT_FILE = srv.ca ...
    srv.wait_for(lambda s: len(s.texts()) >= 2)
    srv.send(Frame.ping(b"abc"))                     # on request, to the latest connection
    srv.close()

It counts TCP connections and completed upgrades, can refuse the next connections (closed
before the handshake) or answer the next upgrades with an HTTP status, records every frame it
receives (text, binary, ping, pong, close) in arrival order, sends text, binary, ping, pong and
close frames on request or from a script, drops a connection without a close frame, closes the
connection at a given request (a close frame in place of the script's answer) and can stop reading
a connection.

A venue mode is a `Script`: `on_open(session)` sees each new connection (`session.path` is the
request target, e.g. "/ws/<listenKey>"), `on_frame(session, frame)` each received frame; both run
on the server's event loop and answer through the session (`session.send_text(...)`). A mode
whose venue pushes to the sessions subscribed to a topic keeps them in a `Subscribers`.

`venue_clock_ms()` is what the fake venues stamp a change with (a position row's update time and
update number): milliseconds since the epoch, each call later than the one before, so that a row
made later (a push after a read, a read after a push) is stamped later, as a venue's are.
"""
from __future__ import annotations

import asyncio
import json
import logging
import os
import ssl
import threading
import time
from dataclasses import dataclass, field

from websockets.asyncio.server import ServerConnection, serve
from websockets.frames import Close, Frame as WireFrame, Opcode

_QUIET = logging.getLogger("tools.fake_ws")
_QUIET.addHandler(logging.NullHandler())
_QUIET.propagate = False


_clock_lock = threading.Lock()
_clock_last = 0


def venue_clock_ms() -> int:
    """Now in milliseconds, later than every earlier call's (see the module's text)."""
    global _clock_last
    with _clock_lock:
        _clock_last = max(int(time.time() * 1000), _clock_last + 1)
        return _clock_last


@dataclass(frozen=True)
class Frame:
    kind: str  # "text", "binary", "ping", "pong", "close"
    data: str | bytes = b""
    code: int | None = None  # close frames: None when the frame had no status

    @staticmethod
    def text(t: str) -> "Frame":
        return Frame("text", t)

    @staticmethod
    def binary(b: bytes) -> "Frame":
        return Frame("binary", b)

    @staticmethod
    def ping(b: bytes = b"") -> "Frame":
        return Frame("ping", b)

    @staticmethod
    def pong(b: bytes = b"") -> "Frame":
        return Frame("pong", b)

    @staticmethod
    def close(code: int | None = 1000, reason: str = "") -> "Frame":
        return Frame("close", reason, code)


def json_object(frame: Frame) -> dict | None:
    """A text frame read as a JSON object; None for any other frame."""
    if frame.kind != "text":
        return None
    try:
        v = json.loads(frame.data)
    except ValueError:
        return None
    return v if isinstance(v, dict) else None


class Script:
    """A venue mode: override what the venue does on a new connection and on a frame."""

    def on_open(self, session: "Session") -> None:
        pass

    def on_frame(self, session: "Session", frame: Frame) -> None:
        pass


class Subscribers:
    """The topics each session of a venue mode is subscribed to (by session number), for a venue
    that pushes to its subscribers: the mode records what it accepts, a test waits for a
    subscription and pushes to the sessions subscribed to a topic. Usable from any thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._topics: dict[int, set[str]] = {}

    def open(self, number: int) -> None:
        with self._lock:
            self._topics[number] = set()

    def add(self, number: int, topic: str) -> None:
        with self._lock:
            self._topics.setdefault(number, set()).add(topic)

    def discard(self, number: int, topic: str) -> None:
        with self._lock:
            self._topics.setdefault(number, set()).discard(topic)

    def wait_subscribed(self, topic: str, timeout: float = 10.0) -> bool:
        """Waits until a session is subscribed to `topic` (polls: the mode records a subscription
        after the server's own event for its frame)."""
        until = time.monotonic() + timeout
        while True:
            with self._lock:
                if any(topic in topics for topics in self._topics.values()):
                    return True
            if time.monotonic() >= until:
                return False
            time.sleep(0.005)

    def push(self, server: "FakeWsServer", topic: str, text: str) -> int:
        """Sends `text` to every session subscribed to `topic`; how many it went to."""
        with self._lock:
            to = [n for n, topics in self._topics.items() if topic in topics]
        return sum(1 for n in to if server.send(Frame.text(text), n))


class _Lambdas(Script):
    def __init__(self, server: "FakeWsServer"):
        self._server = server

    def on_open(self, session):
        if self._server.on_open:
            self._server.on_open(session)

    def on_frame(self, session, frame):
        if self._server.on_frame:
            self._server.on_frame(session, frame)


class Session:
    """One upgraded connection. Its methods may be called from any thread."""

    def __init__(self, server: "FakeWsServer", conn: "_Connection", number: int, path: str):
        self.number = number
        self.path = path
        self._server = server
        self._conn = conn
        self._outbox: asyncio.Queue = asyncio.Queue()
        self._resumed = asyncio.Event()
        self._resumed.set()
        self._writer = asyncio.get_running_loop().create_task(self._write_loop())

    def send(self, frame: Frame) -> None:
        self._server._call(lambda: self._outbox.put_nowait(frame))

    def send_text(self, text: str) -> None:
        self.send(Frame.text(text))

    def drop(self) -> None:
        """Closes the TCP connection at once, without a close frame."""
        self._server._call(lambda: self._conn.transport.abort())

    def pause_reading(self, paused: bool = True) -> None:
        def apply():
            if paused:
                self._resumed.clear()
                self._conn.transport.pause_reading()
            else:
                self._resumed.set()
                self._conn.transport.resume_reading()
        self._server._call(apply)

    async def _write_loop(self):
        while True:
            f = await self._outbox.get()
            try:
                if f.kind == "text":
                    await self._conn.send(f.data)
                elif f.kind == "binary":
                    await self._conn.send(bytes(f.data))
                elif f.kind == "ping":
                    await self._conn.ping(bytes(f.data))
                elif f.kind == "pong":
                    await self._conn.pong(bytes(f.data))
                elif f.kind == "close":
                    await self._conn.close(f.code if f.code is not None else 1000, str(f.data))
            except Exception:  # the connection is gone; later frames go nowhere
                return


class _Connection(ServerConnection):
    """Records every frame as it is read, before the library handles it."""

    fake: "FakeWsServer"

    def connection_made(self, transport):
        super().connection_made(transport)
        if self.fake._accept():
            transport.abort()

    def process_event(self, event):
        if isinstance(event, WireFrame):
            self.fake._on_wire_frame(self, event)
        super().process_event(event)


class FakeWsServer:
    def __init__(self, tls_dir: str | None = None, script: Script | None = None):
        self.script: Script = script or _Lambdas(self)
        self.on_open = None  # callable(session), used by the default script
        self.on_frame = None  # callable(session, frame), used by the default script
        self.ca: str | None = None
        self._ssl = None
        if tls_dir:
            from tools.fake_bybit.server import make_ca_and_cert

            self.ca, cert, key = make_ca_and_cert(os.path.join(tls_dir, "fake_ws"))
            self._ssl = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._ssl.load_cert_chain(cert, key)
            # No TLS 1.3 session tickets: they arrive after the handshake, while a client of
            # the `websockets` library writes its opening request from one thread and reads
            # from another, and that concurrent use of one Python TLS socket can stall the
            # opening for good. Our own clients do not resume sessions.
            self._ssl.num_tickets = 0
        self._cv = threading.Condition()
        self._accepted = 0
        self._to_refuse = 0
        self._rejections: list[tuple[int, str]] = []
        self._close_at: tuple[str, int, Frame] = ("", 0, Frame.close())
        self._targets: list[str] = []
        self._frames: list[tuple[int, Frame]] = []
        self._sessions: dict[int, Session] = {}
        self._by_conn: dict[int, Session] = {}
        self._upgrades = 0
        self._partial: dict[int, tuple[str, bytes]] = {}
        self._loop: asyncio.AbstractEventLoop | None = None
        self._thread: threading.Thread | None = None
        self._stop: asyncio.Event | None = None
        self.port = 0

    # ---- life ------------------------------------------------------------------------------

    def start(self, port: int = 0) -> "FakeWsServer":
        ready = threading.Event()

        def run():
            self._loop = asyncio.new_event_loop()
            self._loop.run_until_complete(self._serve(port, ready))
            self._loop.close()

        self._thread = threading.Thread(target=run, name="fake-ws", daemon=True)
        self._thread.start()
        ready.wait(10)
        return self

    def close(self) -> None:
        if self._loop and self._stop:
            self._loop.call_soon_threadsafe(self._stop.set)
            self._thread.join(10)
        self._loop = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    async def _serve(self, port: int, ready: threading.Event):
        self._stop = asyncio.Event()
        fake = self

        class Conn(_Connection):
            pass

        Conn.fake = fake
        # No opening bound of its own: the tests bound their waits, and a handshake the fake cut
        # short on a loaded machine would read as a fault of the system under test.
        async with serve(self._handler, "127.0.0.1", port, ssl=self._ssl, process_request=self._process_request,
                         create_connection=Conn, ping_interval=None, logger=_QUIET, max_queue=None,
                         open_timeout=None) as server:
            self.port = server.sockets[0].getsockname()[1]
            ready.set()
            await self._stop.wait()

    @property
    def base_url(self) -> str:
        """"ws://127.0.0.1:<port>" (wss with TLS): a value for MARANTHEX_ENDPOINTS."""
        return f"{'wss' if self._ssl else 'ws'}://127.0.0.1:{self.port}"

    def url(self, path: str = "/ws") -> str:
        return self.base_url + path

    # ---- scripting and faults --------------------------------------------------------------

    def refuse_connections(self, n: int) -> None:
        """The next `n` TCP connections are closed at once, before the handshake."""
        with self._cv:
            self._to_refuse = n

    def reject_upgrades(self, n: int, status: int = 403, body: str = "rejected") -> None:
        """The next `n` upgrade requests are answered with `status` and `body`."""
        with self._cv:
            self._rejections.extend([(status, body)] * n)

    def close_at(self, text: str, n: int = 1, code: int | None = 1001, reason: str = "going away") -> None:
        """The next `n` received text frames that contain `text` do not reach the script: their
        connection is closed with `code` and `reason` instead (0: none; replaces an earlier rule)."""
        with self._cv:
            self._close_at = (text, n, Frame.close(code, reason))

    def send(self, frame: Frame, connection: int = 0) -> bool:
        s = self._session(connection)
        if s:
            s.send(frame)
        return s is not None

    def drop(self, connection: int = 0) -> bool:
        s = self._session(connection)
        if s:
            s.drop()
        return s is not None

    def pause_reading(self, paused: bool = True, connection: int = 0) -> bool:
        s = self._session(connection)
        if s:
            s.pause_reading(paused)
        return s is not None

    # ---- records ---------------------------------------------------------------------------

    @property
    def connections_accepted(self) -> int:
        with self._cv:
            return self._accepted

    @property
    def upgrades(self) -> int:
        with self._cv:
            return self._upgrades

    @property
    def open_connections(self) -> int:
        with self._cv:
            return len(self._sessions)

    @property
    def targets(self) -> list[str]:
        with self._cv:
            return list(self._targets)

    def frames(self, connection: int = 0) -> list[Frame]:
        with self._cv:
            return [f for n, f in self._frames if connection in (0, n)]

    def texts(self, connection: int = 0) -> list[str]:
        return [f.data for f in self.frames(connection) if f.kind == "text"]

    def clear_frames(self) -> None:
        with self._cv:
            self._frames.clear()

    def wait_for(self, done, timeout: float = 10.0) -> bool:
        """Waits until `done(self)` holds (checked again at every event), at most `timeout`."""
        with self._cv:
            return self._cv.wait_for(lambda: done(self), timeout)

    # ---- inside the loop -------------------------------------------------------------------

    def _call(self, f) -> None:
        if self._loop is None:
            return
        try:
            running = asyncio.get_running_loop()
        except RuntimeError:
            running = None
        if running is self._loop:
            f()
        else:
            self._loop.call_soon_threadsafe(f)

    def _session(self, connection: int) -> Session | None:
        with self._cv:
            if not self._sessions:
                return None
            if connection == 0:
                return self._sessions[max(self._sessions)]
            return self._sessions.get(connection)

    def _changed(self, change) -> None:
        with self._cv:
            change()
            self._cv.notify_all()

    def _closing(self, frame: Frame) -> Frame | None:
        """The close frame that answers `frame` in place of the script, when the close_at rule
        takes it."""
        with self._cv:
            text, left, close = self._close_at
            if frame.kind != "text" or left == 0 or text not in frame.data:
                return None
            self._close_at = (text, left - 1, close)
            return close

    def _accept(self) -> bool:
        """Counts a TCP connection; True when it is to be refused."""
        refuse = []

        def change():
            self._accepted += 1
            if self._to_refuse > 0:
                self._to_refuse -= 1
                refuse.append(True)

        self._changed(change)
        return bool(refuse)

    def _process_request(self, conn, request):
        with self._cv:
            rejection = self._rejections.pop(0) if self._rejections else None
        if rejection:
            return conn.respond(rejection[0], rejection[1])
        return None

    async def _handler(self, conn):
        number_box = []

        def change():
            self._upgrades += 1
            number_box.append(self._upgrades)
            self._targets.append(conn.request.path)

        self._changed(change)
        session = Session(self, conn, number_box[0], conn.request.path)
        self._changed(lambda: (self._sessions.__setitem__(session.number, session),
                               self._by_conn.__setitem__(id(conn), session)))
        self.script.on_open(session)
        try:
            while True:
                await session._resumed.wait()
                await conn.recv()
        except Exception:
            pass
        finally:
            session._writer.cancel()
            self._changed(lambda: (self._sessions.pop(session.number, None), self._by_conn.pop(id(conn), None)))

    def _on_wire_frame(self, conn, wire: WireFrame) -> None:
        session = self._by_conn.get(id(conn))
        number = session.number if session else self._upgrades
        op = wire.opcode
        frame = None
        if op in (Opcode.TEXT, Opcode.BINARY, Opcode.CONT):
            kind, data = self._partial.pop(id(conn), ("text" if op == Opcode.TEXT else "binary", b""))
            if op != Opcode.CONT:
                kind = "text" if op == Opcode.TEXT else "binary"
            data += bytes(wire.data)
            if not wire.fin:
                self._partial[id(conn)] = (kind, data)
                return
            frame = Frame(kind, data.decode("utf-8", "replace") if kind == "text" else data)
        elif op == Opcode.PING:
            frame = Frame.ping(bytes(wire.data))
        elif op == Opcode.PONG:
            frame = Frame.pong(bytes(wire.data))
        elif op == Opcode.CLOSE:
            if wire.data:
                c = Close.parse(bytes(wire.data))
                frame = Frame("close", c.reason, c.code)
            else:
                frame = Frame("close", "", None)
        if frame is None:
            return
        self._changed(lambda: self._frames.append((number, frame)))
        close = self._closing(frame) if session else None
        if close:
            session.send(close)
            return
        if session and frame.kind in ("text", "binary"):
            self.script.on_frame(session, frame)
