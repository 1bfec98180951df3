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
    import maranthex

    if not hasattr(maranthex, "_flush_logs"):
        raise pytest.UsageError(
            f"{maranthex.__file__} is the installed module; the tests need its test build, which carries the "
            "test hooks: PYTHONPATH=<build folder>/bindings/python")


@pytest.fixture
def capture():
    """Captures the records of the system's loggers (levels are cached per logger on first use,
    so the loggers are opened to every level once, before the first record)."""
    import logging

    import maranthex
    from rt_support import Capture

    handler = Capture()
    root = logging.getLogger()
    root.addHandler(handler)
    for name in ("maranthex", "maranthex.runtime", "maranthex.utils", "maranthex.strategy.common"):
        logging.getLogger(name).setLevel(1)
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
