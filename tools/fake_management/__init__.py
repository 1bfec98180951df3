"""The loopback management service for the Python tests.

Starts the test program `qzapi_fake_management` (built with the C++ tests, never part of the
module): a real gRPC SecretService on 127.0.0.1, in clear text or with TLS, serving the secrets
it is given.

    with FakeManagement([exchange_secret("sid", {...credentials...})], tls_dir=folder) as srv:
        os.environ["MANAGEMENT_API_URL"] = srv.url   # https://localhost:PORT with tls_dir

`tls_dir` holds server.pem and server.key (as written by tools.fake_bybit.server.make_ca_and_cert,
whose ca.pem is then the CA to trust through SSL_CERT_FILE). With `token`, calls without
"authorization: Token <token>" are refused with Unauthenticated.
"""
import glob
import json
import os
import subprocess
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = "qzapi_fake_management"


def binary() -> str:
    """The program: $QZAPI_FAKE_MANAGEMENT, else the build tree of the imported module, else build/*/."""
    candidates = []
    if os.environ.get("QZAPI_FAKE_MANAGEMENT"):
        candidates.append(os.environ["QZAPI_FAKE_MANAGEMENT"])
    try:
        import maranthex

        # <build>/bindings/python/maranthex... -> <build>/qzapi/
        build = os.path.abspath(os.path.join(os.path.dirname(maranthex.__file__), "..", ".."))
        candidates.append(os.path.join(build, "qzapi", PROGRAM))
    except ImportError:
        pass
    candidates += sorted(glob.glob(os.path.join(ROOT, "build", "*", "qzapi", PROGRAM)))
    for c in candidates:
        if os.path.isfile(c) and os.access(c, os.X_OK):
            return c
    raise FileNotFoundError(f"{PROGRAM} is not built (looked at {candidates})")


def exchange_secret(secret_id: str, credentials: dict, type: str = "exchange") -> dict:
    """One stored secret (the JSON form of SecretWithValue) holding exchange credentials."""
    return {"secret": {"id": secret_id, "email": "user@example.com", "name": secret_id,
                       "created_at": 0, "updated_at": 0},
            "values": {"type": type, "data": credentials}}


class FakeManagement:
    def __init__(self, secrets: list, tls_dir: str | None = None, token: str | None = None):
        self._tmp = tempfile.TemporaryDirectory(prefix="fake-management-")
        path = os.path.join(self._tmp.name, "secrets.json")
        with open(path, "w") as f:
            json.dump({"secrets": secrets}, f)
        args = [binary(), "--port", "0", "--secrets", path]
        if tls_dir:
            args += ["--tls-dir", tls_dir]
        if token is not None:
            args += ["--token", token]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(timeout=10)
            raise RuntimeError(f"{PROGRAM} did not start (exit code {self.proc.returncode})")
        info = json.loads(line)
        self.port = info["port"]
        self.url = info["url"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
