"""A back-test of many pairs, their candles interleaved minute by minute over several pages each:
every candle reaches on_candle_closed once, in time order (the pairs of one minute in the order
configured), under its own topic, with its own pair and the rows of its own topic, also when a
handler changed or kept the symbol it was given."""
import asyncio

from hand_candles import MINUTE, at, serve, walk
from rt_support import backtest_config, utc
from test_runtime_backtest import run
from test_runtime_truthful import Others

COINS = ["BTC", "ETH", "SOL", "XRP", "ADA", "BCH", "DOT", "LTC", "LINK", "AVAX", "ATOM", "UNI"]
FIRST = at(2023, 3, 1)
CANDLES = 2_100  # three pages of the service per pair
TOPICS = [f"candles-1m-{c}/USDT-bybit" for c in COINS]
COIN_OF = dict(zip(TOPICS, COINS))
ROWS = {t: walk(FIRST, CANDLES, seed=k + 1, price=100.0 * (k + 1)) for k, t in enumerate(TOPICS)}


class Recorder(Others):
    def __init__(self):
        self.calls = []
        self.kept = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        n = len(self.calls)
        self.calls.append((topic, symbol.base, symbol.quote, [(r["start"], r["close"]) for r in data[topic]]))
        if n % 5 == 0:
            symbol.base = "changed"  # the next call on this topic names its pair again
        elif n % 7 == 0:
            self.kept.append((topic, symbol))


def test_each_call_of_many_interleaved_pairs_gets_its_own_topic_pair_and_rows(tmp_path, monkeypatch):
    from tools.fake_bybit.server import FakeBybit

    start, end = utc(2023, 3, 1, 0, 10), utc(2023, 3, 2, 10, 0)
    config = backtest_config(TOPICS, start=start, end=end, data_count=2)
    strategy = Recorder()
    # An instrument list that lists every pair.
    bybit = FakeBybit(str(tmp_path / "tls"), [f"{c}USDT" for c in COINS]).serve_in_thread()
    try:
        with serve("stand-in", ROWS) as url:
            monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", url)
            monkeypatch.setenv("SSL_CERT_FILE", bybit.ca)
            monkeypatch.setenv("MARANTHEX_ENDPOINTS", bybit.info()["endpoints"])
            asyncio.run(run(strategy, config))
    finally:
        bybit.close()
    first = int(start.timestamp() * 1000)
    last = int(end.timestamp() * 1000)
    expected = []
    for i in range((first - FIRST) // MINUTE, (last - FIRST) // MINUTE + 1):
        for t in TOPICS:
            window = [(r["start"], r["close"]) for r in ROWS[t][i - 1:i + 1]]
            expected.append((t + "|Normalized", COIN_OF[t], "USDT", window))
    assert len(expected) > 3 * 1000 * len(TOPICS) // 2
    assert strategy.calls == expected
    assert len(strategy.kept) > 100
    assert all(symbol.base == COIN_OF[topic.split("|")[0]] for topic, symbol in strategy.kept)
