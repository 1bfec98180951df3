"""Shared fixtures of the end-to-end tests: the local data service and the fake Bybit endpoint.

Both run on loopback. `services` starts them once per session and points the system at them
(DATASOURCE_RESTFUL_HOST, SSL_CERT_FILE, MARANTHEX_ENDPOINTS); tests that do not ask for it
are not affected.
"""
import json
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)
HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)


def pytest_configure(config):
    import signal

    import maranthex

    # Ctrl-C as in a terminal, however the tests were started: a shell starts a background job
    # with SIGINT ignored, which Python then leaves ignored, and so would the tools the tests
    # start (a handled signal is reset to its default in a new program, an ignored one is not).
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)

    if not hasattr(maranthex, "_flush_logs"):
        raise pytest.UsageError(
            f"{maranthex.__file__} is the installed module; the tests need its test build, which carries the "
            "test hooks: PYTHONPATH=<build folder>/bindings/python")


@pytest.fixture(autouse=True)
def records_stay_with_their_test():
    """Hands the records a test left queued to Python's logging before the next test begins, so
    that no record of one test reaches the handlers of another."""
    yield
    import maranthex

    maranthex._flush_logs()


@pytest.fixture
def capture():
    """Captures the records of the system's loggers at INFO and above (a level below INFO would
    switch the system's DEBUG and TRACE records on)."""
    import logging

    import maranthex
    from rt_support import Capture

    handler = Capture()
    root = logging.getLogger()
    root.addHandler(handler)
    for name in ("maranthex", "maranthex.runtime", "maranthex.utils", "maranthex.strategy.common"):
        logging.getLogger(name).setLevel(logging.INFO)
    try:
        yield handler
    finally:
        maranthex._flush_logs()
        root.removeHandler(handler)


@dataclass
class Services:
    datasource_url: str
    bybit: object  # tools.fake_bybit.server.FakeBybit


@pytest.fixture(scope="session")
def services():
    from tools.fake_bybit.server import FakeBybit

    tmp = tempfile.mkdtemp(prefix="maranthex-e2e-")
    bybit = FakeBybit(os.path.join(tmp, "tls"), ["BTCUSDT", "BTCUSD", "ETHUSDT", "XRPUSDT"]).serve_in_thread()
    proc = subprocess.Popen(
        [sys.executable, "-m", "tools.datasource_service", "--port", "0", "--data",
         os.path.join(ROOT, "examples", "data")],
        cwd=ROOT, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    info = json.loads(line)
    saved = {k: os.environ.get(k) for k in ("DATASOURCE_RESTFUL_HOST", "SSL_CERT_FILE", "MARANTHEX_ENDPOINTS")}
    os.environ["DATASOURCE_RESTFUL_HOST"] = info["http"]
    os.environ["SSL_CERT_FILE"] = bybit.ca
    os.environ["MARANTHEX_ENDPOINTS"] = bybit.info()["endpoints"]
    try:
        yield Services(info["http"], bybit)
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        proc.terminate()
        proc.wait(timeout=10)
        bybit.close()


@dataclass
class LiveVenue:
    """Loopback stand-ins of everything a live run talks to (see `live_venue`)."""
    folder: str
    bybit: object     # tools.fake_bybit.server.FakeBybit with the account's key
    private: object   # tools.fake_ws.bybit_private.BybitPrivate (the script)
    stream: object    # tools.fake_ws.server.FakeWsServer serving Bybit's private stream
    datasource: subprocess.Popen
    datasource_http: str
    key: str
    secret: str

    def keys_file(self, environment="testnet", exchange="bybit_linear") -> str:
        path = os.path.join(self.folder, f"keys-{environment}-{exchange}.json")
        with open(path, "w") as f:
            json.dump([{"exchange": exchange, "api_key": self.key, "api_secret": self.secret,
                        "environment": environment}], f)
        return path

    def push_orders(self, records, topic="order.linear") -> None:
        assert self.private.wait_subscribed(topic)
        assert self.private.push(self.stream, topic, records) >= 1


@pytest.fixture
def live_venue(monkeypatch):
    """The Bybit REST fake with signed order routes, the Bybit private-stream fake and a local
    data service whose WebSocket feeds XRP/USDT from 2021-11-18 07:30 every 50 ms (data rows
    too) as its present (history ends just before the feed), on both networks' hosts; the
    environment points the system at them."""
    from tools.fake_bybit.server import FakeBybit
    from tools.fake_ws.bybit_private import BybitPrivate
    from tools.fake_ws.server import FakeWsServer

    key, secret = "live-key", "live-secret"
    folder = tempfile.mkdtemp(prefix="maranthex-live-")
    bybit = FakeBybit(os.path.join(folder, "tls"), ["BTCUSDT", "XRPUSDT"], api_key=key,
                      api_secret=secret).serve_in_thread()
    private = BybitPrivate(api_key=key, api_secret=secret, expiry="either")
    stream = FakeWsServer(tls_dir=folder, script=private).start()
    proc = subprocess.Popen(
        [sys.executable, "-m", "tools.datasource_service", "--port", "0", "--data",
         os.path.join(ROOT, "examples", "data"), "--ws-interval", "0.05", "--ws-from", "1637220600000", "--ws-live"],
        cwd=ROOT, stdout=subprocess.PIPE, text=True)
    info = json.loads(proc.stdout.readline())
    bundle = os.path.join(folder, "ca-bundle.pem")
    with open(bundle, "w") as out:
        for ca in (bybit.ca, stream.ca):
            with open(ca) as f:
                out.write(f.read())
    monkeypatch.setenv("SSL_CERT_FILE", bundle)
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", json.dumps({
        "api.bybit.com": bybit.url, "api-testnet.bybit.com": bybit.url,
        "stream.bybit.com": stream.base_url, "stream-testnet.bybit.com": stream.base_url}))
    monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", info["http"])
    monkeypatch.setenv("DATASOURCE_WS_URL", info["ws"])
    try:
        yield LiveVenue(folder, bybit, private, stream, proc, info["http"], key, secret)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        stream.close()
        bybit.close()
