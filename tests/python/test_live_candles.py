"""The live candle stream under faults: live-testnet runs against the Bybit fakes and a data
service in this process whose feed is its present (history ends at the latest candle fed), with
faults injected into the feed: a frozen (half-open) connection, an error message followed by
silence, repeated and late candles, live candles already in the history, an outage during which
candles close (with and without history to fill them from) and a service that replays its feed
on every connection. In each the strategy sees every candle once and in order, or a WARN names
the span it could not get. The stream's bounds are scaled down through a test hook."""
import asyncio
import logging
import os
import signal
import threading
import time

import pytest

import maranthex
from maranthex.models import RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime
from rt_support import XRP_5M
from test_runtime_truthful import Others
from tools.datasource_service.data import Store
from tools.datasource_service.server import Options, Service

from conftest import ROOT

TOPIC = XRP_5M + "|Normalized"  # the topic as the run subscribes to it
FIRST_LIVE = 1637220600000  # 2021-11-18 07:30 UTC: the feed's first candle
STEP = 300_000  # five minutes
IDLE = 0.8  # the stream's idle bound in these tests (seconds)
WARN, ERROR = 30, 40


def iso(ms: int) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(ms / 1000))


class Feed:
    """The data service of one test, run in the test's own process."""

    def __init__(self, **options):
        options.setdefault("ws_from", FIRST_LIVE)
        self.options = Options(ws_interval=0.03, ws_partials=False, ws_live=True, **options)
        self.service = Service(("127.0.0.1", 0), Store(os.path.join(ROOT, "examples", "data")), self.options)
        self.thread = threading.Thread(target=self.service.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.events: dict[str, float] = {}  # what the script did, and when (time.time())

    def mark(self, what: str) -> None:
        self.events[what] = time.time()

    @property
    def urls(self) -> tuple[str, str]:
        port = self.service.server_address[1]
        return f"http://127.0.0.1:{port}", f"ws://127.0.0.1:{port}/ws"


@pytest.fixture
def feed(live_venue, monkeypatch):
    """Starts a `Feed` made with the options given (the Bybit fakes of `live_venue` serve the
    rest) and points the system at it; the stream's bounds are short meanwhile."""
    started = []

    def start(**options) -> Feed:
        f = Feed(**options)
        f.thread.start()
        http, ws = f.urls
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", http)
        monkeypatch.setenv("DATASOURCE_WS_URL", ws)
        started.append(f)
        return f

    maranthex._set_candle_stream(idle=IDLE, first_wait=0.05, longest_wait=0.2, held_after=5.0)
    try:
        yield start
    finally:
        maranthex._set_candle_stream()
        for f in started:
            f.service.shutdown()
            f.service.server_close()


class Candles(Others):
    """Records what `on_candle_closed` gets: the start of each candle and of its data map's rows."""

    def __init__(self):
        self.starts: list[int] = []
        self.maps: list[list[int]] = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        rows = [int(r["start"]) for r in data[topic]]
        self.maps.append(rows)
        self.starts.append(rows[-1])


def run_until(keys, strategy, done, timeout=30.0):
    """A live-testnet run of XRP/USDT 5m candles (three of history) until `done()` holds; then a
    Ctrl-C ends it."""
    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[XRP_5M],
                           hedge_mode=False, active_order_interval=1, data_count=3, api_key="key",
                           api_secret="secret", exchange_keys=keys)

    async def main():
        rt = Runtime()
        await rt.connect(config, strategy)
        run = asyncio.ensure_future(rt.start())
        deadline = time.monotonic() + timeout
        while not done() and not run.done():
            assert time.monotonic() < deadline, f"timed out; candles so far: {[iso(s) for s in strategy.starts]}"
            await asyncio.sleep(0.02)
        os.kill(os.getpid(), signal.SIGINT)
        return await asyncio.wait_for(run, 20)

    return asyncio.run(main())


def after(n: int, action):
    """A feed script that runs `action(session, row)` once, after the first session's n-th candle."""
    fired = []

    def script(session, sent, topic, row):
        if sent == n and not fired:
            fired.append(True)
            action(session, row)

    return script


def consecutive(first: int, count: int) -> list[int]:
    return [first + i * STEP for i in range(count)]


def assert_in_order(strategy: Candles, first: int, skipped=()):
    """Every candle from `first` on but the `skipped` ones, once and in order; every data map
    in time order, ending with its candle."""
    seen = strategy.starts
    want = [s for s in consecutive(first, (seen[-1] - first) // STEP + 1) if s not in skipped]
    assert seen == want, [iso(s) for s in seen]
    for rows in strategy.maps:
        assert rows == sorted(set(rows)), [iso(s) for s in rows]


class Times(logging.Handler):
    """When each record was made (time.time()), by its message."""

    def __init__(self):
        super().__init__(level=1)
        self.made: list[tuple[str, float]] = []

    def emit(self, record):
        self.made.append((record.getMessage(), record.created))


@pytest.fixture
def times():
    handler = Times()
    logging.getLogger().addHandler(handler)
    try:
        yield handler
    finally:
        logging.getLogger().removeHandler(handler)


def records(capture, level):
    return [(name, message) for (name, lv, message) in capture.records if lv == level]


def back_lines(capture):
    return [m for (n, m) in records(capture, WARN) if m.startswith("[Runtime] The candle stream is back after ")]


# The faults that leave every candle to be had: each one's script, what it logs at WARN (besides
# the line that the stream is back) and whether it reconnects.
def freeze(feed):
    def act(session, row):
        feed.mark("frozen")
        feed.frozen_session = session
        session.freeze()
    return after(3, act)


def error_then_silence(feed):
    def act(session, row):
        session.send_json({"_error": "internal failure"})
        session.silence()
    return after(3, act)


def duplicate(feed):
    return after(3, lambda session, row: session.send_json([TOPIC, row]))


def older(feed):
    history = feed.service.store.candle_series(XRP_5M)

    def act(session, row):
        second = dict(history.rows[history.starts.index(FIRST_LIVE + STEP)], confirm="true")
        session.send_json([TOPIC, second])  # the same as handed over: a repeat
        third = dict(history.rows[history.starts.index(FIRST_LIVE + 2 * STEP)], confirm="true", close="9.99")
        session.send_json([TOPIC, third])  # late, and not what was handed over
    return after(4, act)


def outage(feed):
    def act(session, row):
        feed.service.refuse_handshakes = 3
        feed.service.advance(XRP_5M, 4)  # four candles close while nobody listens
        session.drop()
    return after(3, act)


@pytest.mark.parametrize("fault, warned, reconnects", [
    (freeze, ["The DataSource stream is silent: nothing received within 800ms (no data, no pong); reconnecting"],
     True),
    (error_then_silence, ["DataSource server error after rows: internal failure; reconnecting"], True),
    (duplicate, [], False),
    (older, [f"[Runtime] A candle of {TOPIC} at 2021-11-18T07:40:00Z is not after the last one handed over "
             "(2021-11-18T07:45:00Z) and is not the one handed over at its start; it is dropped"], False),
    (outage, [], True),
])
def test_every_candle_once_and_in_order(live_venue, feed, capture, times, fault, warned, reconnects):
    f = feed()
    f.options.ws_script = fault(f)
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 12)
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE)
    assert strategy.maps[0] == consecutive(FIRST_LIVE - 2 * STEP, 3), "history comes first"
    warnings = [m for (n, m) in records(capture, WARN) if not m.startswith("[Runtime] The candle stream is back")]
    assert warnings == warned
    back = back_lines(capture)
    if not reconnects:
        assert back == [] and records(capture, ERROR) == []
        return
    assert len(back) == 1, back
    if fault is outage:
        # The service refused three attempts, each one an ERROR; the four candles that closed
        # meanwhile came from history.
        assert [m for (n, m) in records(capture, ERROR)] == ["Connection unexpectedly closed"] + [
            f"[DataSourceClient] Reconnection attempt #{k} failed: Connection rejected: [Code: 503 Service "
            "Unavailable] the service is away" for k in (1, 2, 3)]
        assert back[0].startswith("[Runtime] The candle stream is back after ") and back[0].endswith(
            f"(3 failed attempts); filled from history: {TOPIC}: 4 candles from 2021-11-18T07:45:00Z to "
            "2021-11-18T08:00:00Z")
    else:
        assert records(capture, ERROR) == []
        assert back[0].endswith(f"(0 failed attempts); filled from history: {TOPIC}: none missed since "
                                "2021-11-18T07:45:00Z")
    if fault is freeze:
        # Noticed within the bound of silence (and a little of the test machine's time).
        noticed = next(t for (m, t) in times.made if m.startswith("The DataSource stream is silent"))
        assert IDLE - 0.05 <= noticed - f.events["frozen"]
        # The client dropped the frozen connection within the bound (as the service saw it).
        assert IDLE - 0.05 <= f.frozen_session.closed_at - f.events["frozen"] <= IDLE + 0.3
    assert f.service.stats.connections == 2


def history_down(service):
    service.history_down = True
    service.refuse_handshakes = 1


def history_behind(service):
    service.history_until = FIRST_LIVE + 4 * STEP  # two of the four candles that close next


# What the history gives of the four candles that close during an outage: what the line that the
# stream is back says it filled, the candles missed, and the start of the one WARN naming them.
@pytest.mark.parametrize("history, filled, missed, named", [
    (history_down, "history unavailable (", consecutive(FIRST_LIVE + 3 * STEP, 4),
     f"[Runtime] 4 candles of {TOPIC} from 2021-11-18T07:45:00Z to 2021-11-18T08:00:00Z could not be had "
     "(history unavailable: "),
    (history_behind, "2 candles from 2021-11-18T07:45:00Z to 2021-11-18T07:50:00Z",
     consecutive(FIRST_LIVE + 5 * STEP, 2),
     f"[Runtime] 2 candles of {TOPIC} from 2021-11-18T07:55:00Z to 2021-11-18T08:00:00Z could not be had "
     "(the history service does not have them); the run goes on without them"),
], ids=["history down", "history behind"])
def test_candles_the_history_cannot_give_are_named_in_one_warning(live_venue, feed, capture, history, filled,
                                                                  missed, named):
    f = feed()

    def act(session, row):
        history(f.service)
        f.service.advance(XRP_5M, 4)
        session.drop()
    f.options.ws_script = after(3, act)
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 12 - len(missed))
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE, skipped=missed)
    back = back_lines(capture)
    assert len(back) == 1 and f"filled from history: {TOPIC}: {filled}" in back[0], back
    warned = [m for (n, m) in records(capture, WARN) if "could not be had" in m]
    assert len(warned) == 1 and warned[0].startswith(named), warned


def test_live_candles_already_in_the_history_are_not_handed_over_again(live_venue, feed, capture):
    # History reaches 07:35; the feed starts at 07:30, inside it.
    f = feed(ws_resume=False)
    f.service.clock = FIRST_LIVE + 2 * STEP
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 5)
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE + 2 * STEP)
    assert strategy.maps[0] == consecutive(FIRST_LIVE, 3)
    assert records(capture, WARN) == [] and records(capture, ERROR) == []


def test_a_feed_replayed_on_every_connection_is_handed_over_once(live_venue, feed, capture):
    f = feed(ws_resume=False, ws_close_after=3)
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: f.service.stats.connections >= 4)
    maranthex._flush_logs()

    assert strategy.starts == consecutive(FIRST_LIVE, 3)
    back = back_lines(capture)
    assert len(back) >= 2 and all(m.endswith("none missed since 2021-11-18T07:45:00Z") for m in back), back


def test_a_frozen_stream_before_any_candle_is_noticed(live_venue, feed, capture):
    # Frozen from the start: no row ever comes, and no pong either.
    f = feed()
    frozen = []

    def first_session_frozen():
        for session in f.service.open_sessions():
            if not frozen:
                frozen.append(time.time())
                session.freeze()
        return bool(frozen)

    strategy = Candles()
    f.options.ws_interval = 0.5
    run_until(live_venue.keys_file(), strategy,
              lambda: first_session_frozen() and len(strategy.starts) >= 2, timeout=30)
    maranthex._flush_logs()
    silent = [m for (n, m) in records(capture, WARN) if m.startswith("The DataSource stream is silent")]
    assert len(silent) == 1
    assert_in_order(strategy, FIRST_LIVE)


def test_ctrl_c_during_a_handler_is_no_failure_and_closes_the_stream(live_venue, feed, capture):
    f = feed()

    class Slow(Candles):
        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            await asyncio.sleep(30)

    strategy = Slow()
    logging.getLogger("maranthex.runtime").setLevel(logging.DEBUG)
    try:
        run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 1)
    finally:
        logging.getLogger("maranthex.runtime").setLevel(logging.INFO)
    maranthex._flush_logs()
    assert [r for r in capture.records if r[1] >= WARN] == []
    assert ("maranthex.runtime", "on_candle_closed was interrupted: CancelledError: ") in records(capture, 10)
    # The data service saw the closing handshake.
    deadline = time.monotonic() + 5
    while f.service.stats.closes < 1 and time.monotonic() < deadline:
        time.sleep(0.02)
    assert f.service.stats.closes == 1
