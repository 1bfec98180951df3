"""Hand-made candles for the back-test tests, and the two historical-data services that serve
them: the project's stand-in (`tools.datasource_service`) and the independent one of
../shared/tools (`second_datasource.py`, standard library only), beside the repository where
the tests run in CI; where it is absent (a clone of one's own), the cases that use it skip."""
import contextlib
import datetime as dt
import importlib.util
import os
import random
import threading

import pytest

from rt_support import ROOT

MINUTE = 60_000
HOUR = 60 * MINUTE
SECOND_SERVICE = os.path.join(ROOT, "..", "shared", "tools", "second_datasource.py")
NO_SECOND_SERVICE = f"the second data service is absent ({os.path.normpath(SECOND_SERVICE)})"
SERVICES = ["stand-in", pytest.param("second", marks=pytest.mark.skipif(not os.path.isfile(SECOND_SERVICE),
                                                                       reason=NO_SECOND_SERVICE))]


def at(*args) -> int:
    """Epoch milliseconds of a UTC date and time."""
    return int(dt.datetime(*args, tzinfo=dt.timezone.utc).timestamp() * 1000)


def walk(start_ms: int, n: int, seed: int = 1, step: int = MINUTE, price: float = 100.0) -> list:
    """n sound candles `step` apart from start_ms: a seeded random walk (texts as a service sends)."""
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        close = round(price + rng.uniform(-0.5, 0.5), 4)
        high = round(max(price, close) + rng.uniform(0, 0.2), 4)
        low = round(min(price, close) - rng.uniform(0, 0.2), 4)
        rows.append({"start": str(start_ms + i * step), "open": f"{price:.4f}", "high": f"{high:.4f}",
                     "low": f"{low:.4f}", "close": f"{close:.4f}", "volume": f"{rng.uniform(1, 5):.3f}"})
        price = close
    return rows


def aggregate(rows: list, interval_ms: int) -> list:
    """The candles of a longer interval (buckets aligned to the epoch) made from shorter ones."""
    out = []
    for r in rows:
        bucket = int(r["start"]) // interval_ms * interval_ms
        if out and int(out[-1]["start"]) == bucket:
            c = out[-1]
            c["high"] = max(c["high"], r["high"], key=float)
            c["low"] = min(c["low"], r["low"], key=float)
            c["close"] = r["close"]
            c["volume"] = f"{float(c['volume']) + float(r['volume']):.3f}"
        else:
            out.append(dict(r, start=str(bucket)))
    return out


def _second_module():
    if not os.path.isfile(SECOND_SERVICE):
        pytest.skip(NO_SECOND_SERVICE)
    found = importlib.util.spec_from_file_location("second_datasource", SECOND_SERVICE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def _data_key(topic: str) -> tuple:
    parts = topic.split("|")
    return parts[0], parts[1], parts[2].split("?", 1)[0]


@contextlib.contextmanager
def serve(kind: str, candles: dict, data: dict | None = None, **options):
    """Serves `candles` ({candle topic: rows}) and `data` ({"a|SYMBOL|path?...": rows}, rows
    covering `interval_ms` each) with the service `kind` ("stand-in" or "second"; `options`, the
    stand-in's `Options`); yields its base URL."""
    data = data or {}
    if kind == "stand-in":
        from tools.datasource_service.data import INTERVALS, DataSet, Store, _series, symbol_key
        from tools.datasource_service.server import Options, Service

        store = Store(ROOT, {"candles": [], "data": []})
        for topic, rows in candles.items():
            _, interval, pair = topic.split("-")[:3]
            store._candles[(symbol_key(pair), INTERVALS[interval])] = _series(INTERVALS[interval], rows)
        for topic, rows in data.items():
            _, symbol, path = _data_key(topic)
            store._data.append(DataSet("", symbol_key(symbol), 0, [path], _series(0, rows)))
        service = Service(("127.0.0.1", 0), store, Options(**options))
        thread = threading.Thread(target=service.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        thread.start()
        try:
            host, port = service.server_address[:2]
            yield f"http://{host}:{port}"
        finally:
            service.shutdown()
            service.server_close()
    else:
        module = _second_module()
        service = module.DataService({t: list(rows) for t, rows in candles.items()},
                                     {_data_key(t): list(rows) for t, rows in data.items()}).start()
        try:
            yield service.url
        finally:
            service.stop()


@contextlib.contextmanager
def served(kind: str, candles: dict, data: dict | None = None):
    """`serve`, with DATASOURCE_RESTFUL_HOST pointing at the service meanwhile (for a fixture wider
    than a test, which monkeypatch does not reach)."""
    with serve(kind, candles, data) as url:
        saved = os.environ.get("DATASOURCE_RESTFUL_HOST")
        os.environ["DATASOURCE_RESTFUL_HOST"] = url
        try:
            yield url
        finally:
            if saved is None:
                os.environ.pop("DATASOURCE_RESTFUL_HOST", None)
            else:
                os.environ["DATASOURCE_RESTFUL_HOST"] = saved
