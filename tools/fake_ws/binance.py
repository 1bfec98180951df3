"""Binance's user-data streams as a venue mode of the WebSocket fake: the twin of the C++ test kit's
BinanceUserDataScript (qz-exchanges/tests/binance/fake_binance_user_data.hpp).

    venue = BinanceUserData()
    srv = FakeWsServer(tls_dir=tmp, script=venue).start()
    ... the REST fake answers each listen-key POST with {"listenKey": venue.issue_key()} ...
    venue.push(srv, {"e": "ACCOUNT_UPDATE", ...})       # to every open stream

The stream is named by a listen key in the URL ("/ws/<key>" for the futures, "/eoptions/ws/<key>"
for options); there is no login and no subscription. A connection whose target names a key the
venue never handed out (or revoked) is closed at once with 1008 "Invalid listen key". Keys are
64 letters and digits, as the venue's.
"""
from __future__ import annotations

import json
import string
import threading

from tools.fake_ws.server import FakeWsServer, Frame, Script

_ALPHABET = string.ascii_lowercase + string.ascii_uppercase + string.digits


def _key_of(target: str) -> str:
    for base in ("/ws/", "/eoptions/ws/"):
        if target.startswith(base):
            key = target[len(base):]
            return "" if ("/" in key or "?" in key) else key
    return ""


class BinanceUserData(Script):
    def __init__(self):
        self._lock = threading.Lock()
        self._valid: set[str] = set()
        self._issued = 0
        self._accepted: list[tuple[int, str]] = []  # session number, key
        self._refused = 0

    def issue_key(self) -> str:
        """A new key, valid from now on."""
        with self._lock:
            self._issued += 1
            n = self._issued
            key = f"Ky{n}x"
            seed = n * 7919
            while len(key) < 64:
                key += _ALPHABET[seed % len(_ALPHABET)]
                seed = seed * 31 + 17
            self._valid.add(key)
            return key

    def revoke(self, key: str) -> None:
        with self._lock:
            self._valid.discard(key)

    @property
    def issued(self) -> int:
        with self._lock:
            return self._issued

    @property
    def accepted_keys(self) -> list[str]:
        """The key of each accepted stream, in the order of the connections."""
        with self._lock:
            return [key for _, key in self._accepted]

    @property
    def refused(self) -> int:
        with self._lock:
            return self._refused

    def push(self, server: FakeWsServer, event) -> int:
        """Sends `event` (a dict, or JSON text) to every open stream with a valid key; returns how
        many it went to."""
        text = event if isinstance(event, str) else json.dumps(event, separators=(",", ":"))
        with self._lock:
            to = [n for n, key in self._accepted if key in self._valid]
        return sum(1 for n in to if server.send(Frame.text(text), n))

    def on_open(self, session) -> None:
        key = _key_of(session.path)
        with self._lock:
            if key and key in self._valid:
                self._accepted.append((session.number, key))
                return
            self._refused += 1
        session.send(Frame.close(1008, "Invalid listen key"))
