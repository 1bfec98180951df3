"""A plain data topic comes in one reply: one of a year of one-minute rows is read whole, and one
past the data service's reply limit fails with a ConfigError naming the limit and the windowed
form (which comes in pages), not as a service away (which a retry could mend)."""
import asyncio
import contextlib
import http.server
import threading

import pytest

from hand_candles import MINUTE, at, serve, walk
from maranthex import errors
from rt_support import backtest_config, utc
from test_runtime_backtest import run
from test_runtime_truthful import Others

LIMIT = 256 * 1024 * 1024


class Count(Others):
    def __init__(self):
        self.starts = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        pass

    async def on_datasource_interval(self, trader, topic, data):
        self.starts.append(int(data[topic][-1]["start"]))


def test_a_year_of_one_minute_rows_on_a_plain_topic_is_read_in_one_reply(monkeypatch):
    # About 62 MiB of rows as the stand-in writes them (once over the HTTP client's 16 MiB).
    topic = "BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT&interval=m1"
    rows = walk(at(2023, 1, 1), 365 * 1440, step=MINUTE, price=20000.0)
    with serve("stand-in", {}, {topic: rows}) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        strategy = Count()
        asyncio.run(run(strategy, backtest_config(candle_topics=(), datasource_topics=(topic,),
                                                  start=utc(2023, 1, 1), end=utc(2024, 1, 1))))
    assert strategy.starts == [int(r["start"]) for r in rows]


@contextlib.contextmanager
def oversized_reply():
    """A service whose every reply says it holds a byte more than the limit."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(LIMIT + 1))
            self.end_headers()
            with contextlib.suppress(OSError):
                self.wfile.write(b'{"x":[')

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}", server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()


@pytest.mark.parametrize("topic, form", [
    ("BTC|BTCUSDT|price_ohlc?symbol=BTCUSDT&interval=m1",
     "BTC|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=m1"),
    ("BTC|BTCUSDT|funding_ohlc?symbol=BTCUSDT", "indicator/funding_ohlc with an interval=<code>"),
    ("BTC|BTCUSDT|trades?symbol=BTCUSDT",
     "a windowed path (indicator/price_ohlc, indicator/funding_ohlc, ...) with an interval=<code>"),
], ids=["a windowed twin", "a twin without an interval", "no twin"])
def test_a_reply_past_the_limit_names_the_limit_and_the_windowed_form(topic, form, monkeypatch):
    with oversized_reply() as (url, port):
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        with pytest.raises(errors.ConfigError) as raised:
            asyncio.run(run(Count(), backtest_config(candle_topics=(), datasource_topics=(topic,),
                                                     start=utc(2023, 1, 1), end=utc(2023, 1, 2))))
    assert str(raised.value) == (
        f"An error occurred while executing the runtime: The history of {topic}|Normalized could not be had from the data service: the data service's reply "
        f"exceeds the limit of {LIMIT} bytes (256 MiB) of one reply (host 127.0.0.1:{port}, from "
        f"DATASOURCE_RESTFUL_HOST): a series this long is asked for in its windowed form, {form}, which comes in "
        "pages of 500 rows, or over a shorter span")
