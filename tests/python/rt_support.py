"""Helpers of the runtime end-to-end tests: configurations, a capturing log handler and the
sample candles the local data service serves."""
import contextlib
import datetime as dt
import json
import logging
import os

from maranthex.models import RuntimeConfig, RuntimeMode

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
XRP_5M = "candles-5m-XRP/USDT-bybit"
FUNDING_8H = "XRP|XRPUSDT|indicator/funding_ohlc?symbol=XRPUSDT&interval=h8"
DAY = dt.datetime(2021, 11, 16, tzinfo=dt.timezone.utc)


def utc(*args) -> dt.datetime:
    return dt.datetime(*args, tzinfo=dt.timezone.utc)


def ms(t: dt.datetime) -> int:
    return int(t.timestamp() * 1000)


def backtest_config(candle_topics=(XRP_5M,), datasource_topics=(), start=DAY, end=None, data_count=3,
                    hedge_mode=False, initial_capital=10000.0, **extra) -> RuntimeConfig:
    return RuntimeConfig(
        mode=RuntimeMode.Backtest,
        datasource_topics=list(datasource_topics),
        candle_topics=list(candle_topics),
        hedge_mode=hedge_mode,
        active_order_interval=extra.pop("active_order_interval", 1),
        start_time=start,
        end_time=end if end is not None else start + dt.timedelta(hours=1),
        data_count=data_count,
        initial_capital=initial_capital,
        api_key="key",
        api_secret="secret",
        **extra,
    )


def xrp_5m_closes() -> dict:
    """Start time (ms) -> close of the bundled XRP/USDT 5-minute candles."""
    with open(os.path.join(ROOT, "examples", "data", "xrpusdt-perp-5m.json"), encoding="utf-8") as f:
        rows = json.load(f)
    return {int(r[0]): float(r[4]) for r in rows}


class Capture(logging.Handler):
    """Collects (logger name, level, message) of the records that reach it."""

    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        self.records.append((record.name, record.levelno, record.getMessage()))

    def messages(self, name=None, level=None):
        return [m for (n, lv, m) in self.records if (name is None or n == name) and (level is None or lv == level)]


@contextlib.contextmanager
def captured(name="maranthex"):
    """A Capture of the records of logger `name` and those below it while the block runs."""
    capture = Capture()
    logger = logging.getLogger(name)
    logger.addHandler(capture)
    try:
        yield capture
    finally:
        logger.removeHandler(capture)


@contextlib.contextmanager
def core_records():
    """The (level, message) of every record the core's components log within the block. Records of
    the core's threads reach Python through a queue: those logged before the block are delivered
    first, and those logged within it before it ends."""
    import maranthex

    maranthex._flush_logs()
    capture = Capture()
    loggers = [logging.getLogger(name) for name in ("qz_core", "qz_exchanges", "maranthex")]
    for logger in loggers:
        logger.addHandler(capture)
    records = []
    try:
        yield records
    finally:
        maranthex._flush_logs()
        for logger in loggers:
            logger.removeHandler(capture)
        records.extend((level, text) for _, level, text in capture.records)


@contextlib.contextmanager
def handler_timeout(seconds: float):
    """Shortens the cut-off of the candle and data handlers (and the delay after which a running
    event handler is named) for the block."""
    import maranthex

    maranthex._set_handler_timeout(seconds)
    try:
        yield
    finally:
        maranthex._set_handler_timeout(60)
