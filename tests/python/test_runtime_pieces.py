"""A long back-test window is downloaded and played in pieces, oldest first, the replay playing
one piece while the next one comes: the handlers, the trader and the result see exactly what a
window played whole gives, across symbols, intervals, data topics and window edges, with both
data services; and a piece whose download fails ends the run with its error."""
import asyncio
import contextlib

import pytest

import maranthex
from hand_candles import HOUR, MINUTE, SERVICES, _second_module
from rt_support import backtest_config, utc
from test_runtime_backtest import run
from test_runtime_moments import DATA_TOPIC, SERIES, Probe, served

PIECES = {
    "1m": (["candles-1m-BTC/USDT-bybit"], []),
    "two-pairs": (["candles-5m-ETH/USDT-bybit", "candles-1m-BTC/USDT-bybit"], []),
    "data-topic": (["candles-1m-BTC/USDT-bybit"], [DATA_TOPIC]),
    # The five-minute rows read as an hour long: those known after the last candle's close are
    # left out, which a piece played before the last cannot tell yet.
    "hour-long-data": (["candles-1m-BTC/USDT-bybit"], [DATA_TOPIC.replace("interval=m5", "interval=h1")]),
}
WINDOWS = {
    "off-the-hour": (utc(2023, 3, 1, 1, 30), utc(2023, 3, 1, 3, 42)),
    "all-of-it": (utc(2023, 2, 28, 20, 3), utc(2023, 3, 1, 4, 57)),
    # The candles end with 04:59, pieces before the window's end hold none.
    "past-the-candles": (utc(2023, 2, 28, 20, 3), utc(2023, 3, 1, 6, 30)),
}


@contextlib.contextmanager
def pieces_of(candles):
    """Back-test windows cut into pieces of `candles` candles of their shortest interval."""
    maranthex._set_window_piece(candles)
    try:
        yield
    finally:
        maranthex._set_window_piece(32_000)


def played(config, pairs):
    strategy = Probe(pairs)
    perf = asyncio.run(run(strategy, config))
    return strategy.calls, strategy.fills, repr(perf)


@pytest.mark.parametrize("kind", SERVICES)
@pytest.mark.parametrize("window", WINDOWS, ids=list(WINDOWS))
@pytest.mark.parametrize("topics", PIECES, ids=list(PIECES))
def test_a_window_played_in_pieces_is_the_window_played_whole(services, monkeypatch, kind, topics, window):
    candle_topics, data_topics = PIECES[topics]
    config = backtest_config(candle_topics, datasource_topics=data_topics, start=WINDOWS[window][0],
                             end=WINDOWS[window][1], data_count=3)
    pairs = sorted({t.split("-")[2] for t in candle_topics})
    with served(kind) as url:
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
        whole = played(config, pairs)
        assert len(whole[0]) > 100 and whole[1]
        if topics == "hour-long-data":
            # No data row is handed out that becomes known after the close of the last candle.
            last_close = max(int(rows[-1]["start"]) for kind, _, rows, *_ in whole[0] if kind == "candle") + MINUTE
            assert max(int(rows[-1]["start"]) for kind, _, rows, *_ in whole[0] if kind == "data") + HOUR <= last_close
        # Pieces that meet pages, hours and the five-minute candles anywhere.
        for candles in (7, 60, 997):
            with pieces_of(candles):
                assert played(config, pairs) == whole, candles


class Completing(Probe):
    completed = False

    async def on_backtest_complete(self, trader):
        self.completed = True


def test_a_piece_that_fails_ends_the_run_with_its_error(services, monkeypatch):
    """The service fails once the run has its first pieces: the candles already played stay
    played, the run ends with the download's error, and nothing claims the back-test complete."""
    topic = "candles-1m-BTC/USDT-bybit"
    rows, _ = SERIES[topic]
    module = _second_module()
    service = module.DataService({topic: list(rows)}).start()
    answer = service.reply
    asked = []

    def reply(path, query):
        if path == module.CANDLE_PATH:
            asked.append(query["start"])
            if len(asked) > 6:
                return 503, {"_error": "the service is away"}
        return answer(path, query)

    service.reply = reply
    monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", service.url)
    strategy = Completing(["BTC/USDT"])
    try:
        with pieces_of(30), pytest.raises(Exception) as raised:
            asyncio.run(run(strategy, backtest_config([topic], start=utc(2023, 2, 28, 20, 3),
                                                      end=utc(2023, 3, 1, 4, 57), data_count=3)))
    finally:
        service.stop()
    assert "the service is away" in str(raised.value)
    candles = [c for c in strategy.calls if c[0] == "candle"]
    assert 0 < len(candles) < 9 * 60
    assert not strategy.completed
