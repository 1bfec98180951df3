"""The loopback management service that the live-run tests start (tools.fake_management)."""
import os
import socket
import ssl
import subprocess
import tempfile

import pytest

from tools.fake_bybit.server import make_ca_and_cert
from tools.fake_management import FakeManagement, binary, exchange_secret

CREDS = {"exchange": "bybit_linear", "api_key": "K", "api_secret": "S", "environment": "testnet"}


def test_serves_tls_with_the_given_certificate():
    folder = tempfile.mkdtemp(prefix="fake-management-tls-")
    ca, _, _ = make_ca_and_cert(folder)
    with FakeManagement([exchange_secret("sid", CREDS)], tls_dir=folder, token="t") as srv:
        assert srv.url == f"https://localhost:{srv.port}"
        ctx = ssl.create_default_context(cafile=ca)
        ctx.set_alpn_protocols(["h2"])
        with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as raw:
            with ctx.wrap_socket(raw, server_hostname="localhost") as tls:
                assert tls.selected_alpn_protocol() == "h2"


def test_serves_clear_text_on_loopback():
    with FakeManagement([]) as srv:
        assert srv.url == f"http://127.0.0.1:{srv.port}"
        socket.create_connection(("127.0.0.1", srv.port), timeout=10).close()


def test_refuses_an_unreadable_secrets_file():
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write('{"secrets": [{"secret": {"id": "x"}}]}')
    proc = subprocess.run([binary(), "--port", "0", "--secrets", f.name], capture_output=True, text=True, timeout=30)
    os.unlink(f.name)
    assert proc.returncode == 1
    assert "missing field `email`" in proc.stderr
