"""The live candle stream under faults: live-testnet runs against the Bybit fakes and a data
service in this process whose feed is its present (history holds the candles closed by the
latest one fed), with faults injected into the feed: a frozen (half-open) connection, an error
message followed by silence, repeated and late candles, live candles already in the history, an
outage during which candles close (with and without history to fill them from), a service that
replays its feed on every connection, a subscription refused on reconnection, a feed that answers
pings but sends no candle, a candle left out, candles flagged closed before their close, an
outage of two topics, one topic of two left out, an outage longer than an interval, a service
clock ahead of or behind the run's with a history that lags the stream, a longer topic whose
stream stops beside a shorter one, and late candles that come after the ones that follow them. In
each the strategy sees every candle once and in close order,
or a WARN names what it could not get.
The stream's bounds are scaled down, and the run's clock set, through test hooks; where a test
moves a present, the feed sends each candle at its close on it and the history holds the candles
closed by then."""
import asyncio
import faulthandler
import json
import logging
import os
import re
import signal
import threading
import time

import pytest

import maranthex
from maranthex import errors
from maranthex.models import RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime
from hand_candles import _second_module
from rt_support import FUNDING_8H, XRP_5M
from test_runtime_truthful import Others
from tools.datasource_service.data import Store
from tools.datasource_service.server import Options, Service

from conftest import ROOT

TOPIC = XRP_5M + "|Normalized"  # the topic as the run subscribes to it
XRP_1H = "candles-1h-XRP/USDT-bybit"
FIRST_LIVE = 1637220600000  # 2021-11-18 07:30 UTC: the feed's first candle
STEP = 300_000  # five minutes
HOUR = 12 * STEP
IDLE = 0.8  # the stream's idle bound in these tests (seconds)
WARN, ERROR = 30, 40


def iso(ms: int) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(ms / 1000))


class Feed:
    """The data service of one test, run in the test's own process."""

    def __init__(self, store=None, **options):
        options.setdefault("ws_from", FIRST_LIVE)
        options.setdefault("ws_partials", False)
        self.options = Options(ws_interval=0.03, ws_live=True, **options)
        store = store or Store(os.path.join(ROOT, "examples", "data"))
        self.service = Service(("127.0.0.1", 0), store, self.options)
        self.thread = threading.Thread(target=self.service.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.events: dict[str, float] = {}  # what the script did, and when (time.time())

    def mark(self, what: str) -> None:
        self.events[what] = time.time()

    def history_stops(self) -> None:
        """From now on the history holds only the candles closed by the service's present: those
        the feed sends later come from the stream alone. For a fault the stream comes back from:
        each candle the feed sends moves the present, and with it what the history holds; a live
        service's next candle closes minutes after a reconnection, long after the run's look at
        its history, while this feed's comes within `ws_interval` of it, before the look or after
        it as the machine's load decides."""
        self.service.history_closed_by = self.service.clock

    @property
    def urls(self) -> tuple[str, str]:
        port = self.service.server_address[1]
        return f"http://127.0.0.1:{port}", f"ws://127.0.0.1:{port}/ws"


@pytest.fixture
def feed(live_venue, monkeypatch):
    """Starts a `Feed` made with the store (by default the bundled data) and the options given
    (the Bybit fakes of `live_venue` serve the rest) and points the system at it; the stream's
    bounds are short meanwhile."""
    started = []

    def start(store=None, **options) -> Feed:
        f = Feed(store, **options)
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
        maranthex._set_candle_clock()
        for f in started:
            f.service.shutdown()
            f.service.server_close()


class Candles(Others):
    """Records what `on_candle_closed` gets: the start of each candle and of its data map's rows,
    its topic and its close; and how many data rows `on_datasource_interval` got, and their topics."""

    def __init__(self):
        self.starts: list[int] = []
        self.maps: list[list[int]] = []
        self.topics: list[str] = []
        self.closes: list[str] = []
        self.data_rows = 0
        self.data_topics: set = set()

    async def on_candle_closed(self, trader, topic, symbol, data):
        rows = [int(r["start"]) for r in data[topic]]
        self.maps.append(rows)
        self.starts.append(rows[-1])
        self.topics.append(topic)
        self.closes.append(data[topic][-1]["close"])

    async def on_datasource_interval(self, trader, topic, data):
        self.data_rows += 1
        self.data_topics.add(topic)


def run_until(keys, strategy, done, timeout=30.0, candle_topics=(XRP_5M,), datasource_topics=()):
    """A live-testnet run of XRP/USDT 5m candles (three of history) until `done()` holds; then a
    Ctrl-C ends it. `done` is called from the run's event loop, so the loop's being served is
    part of every test; a run that starves it (and so ignores the Ctrl-C too) ends the process
    with the threads' tracebacks instead of hanging. A run that times out is ended the same way
    before the test fails: left going, it would keep the Ctrl-C of the next test's run."""
    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=list(datasource_topics),
                           candle_topics=list(candle_topics), hedge_mode=False, active_order_interval=1, data_count=3,
                           api_key="key", api_secret="secret", exchange_keys=keys)

    async def main():
        rt = Runtime()
        await rt.connect(config, strategy)
        run = asyncio.ensure_future(rt.start())
        deadline = time.monotonic() + timeout
        timed_out = False
        while not done() and not run.done():
            if time.monotonic() >= deadline:
                timed_out = True
                break
            await asyncio.sleep(0.02)
        os.kill(os.getpid(), signal.SIGINT)
        result = await asyncio.wait_for(run, 20)
        assert not timed_out, (f"timed out; candles so far: {[iso(s) for s in strategy.starts]}"
                           + (f", at step {done.state['step']}" if hasattr(done, "state") else ""))
        return result

    faulthandler.dump_traceback_later(timeout + 60, exit=True)
    try:
        return asyncio.run(main())
    finally:
        faulthandler.cancel_dump_traceback_later()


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


class Present:
    """The present of a run and of its data service, which the test moves: the run's clock, the
    candles the history holds (those closed by it) and the feed (`ws_wait`: each candle sent at
    its close). With `service_moves` false the service's clock stays behind, moving only as its
    feed sends (a service whose source has stalled)."""

    def __init__(self, service, ms: int, service_moves: bool = True):
        self.service = service
        self.service_moves = service_moves
        self.cond = threading.Condition()
        self.sessions = []  # the sessions that have waited for a row, in order
        self.waiting = {}  # the moment each session waits for
        self.ms = ms
        self.set(ms)

    def set(self, ms: int) -> None:
        with self.cond:
            self.ms = ms
            self.cond.notify_all()
        maranthex._set_candle_clock(ms)
        if self.service_moves:
            self.service.move_to(ms)

    def wait(self, session, moment: int) -> bool:
        with self.cond:
            if session not in self.sessions:
                self.sessions.append(session)
            self.waiting[session] = moment
            while self.service.own_time(self.ms) < moment and session._wait(0):
                self.cond.wait(0.05)
        return session._wait(0)

    def sent_due(self) -> bool:
        """Whether the feed has sent every row due by the present: its session (the latest) waits
        for a later one, or is gone."""
        with self.cond:
            session = self.sessions[-1] if self.sessions else None
            waiting = self.waiting.get(session, 0)
            later = waiting > self.service.own_time(self.ms)
        return session is not None and (later or not session._wait(0))


def moving(present: Present, steps):
    """A `done` for `run_until`: once the feed has begun, each step (present or None, until,
    then...) in turn moves the present there, waits until `until()` holds and calls what follows;
    done after the last."""
    state = {"step": 0, "moved": False}

    def done():
        if not present.sessions:
            return False
        while state["step"] < len(steps):
            at, until, *then = steps[state["step"]]
            if not state["moved"]:
                state["moved"] = True
                if at is not None:
                    present.set(at)
            if not until():
                return False
            for action in then:
                action()
            state["step"] += 1
            state["moved"] = False
        return True

    done.state = state
    return done


def seen(strategy: Candles, n: int):
    return lambda: len(strategy.starts) >= n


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


# The feeds of the tests that leave the run on the wall clock replay 2021: the run says once how
# late their candles come (years), which `records` leaves out (`test_every_candle_once_and_in_order`
# checks it).
REPLAYED_PAST = re.compile(r"\[Runtime\] The data service's candles come about \d{8,} s after their close by this "
                           r"machine's clock \(its clock runs behind, or its feed lags\); each is handed over as it "
                           r"comes")


def records(capture, level):
    return [(name, message) for (name, lv, message) in capture.records
            if lv == level and not REPLAYED_PAST.fullmatch(message)]


def back_lines(capture):
    return [m for (n, m) in records(capture, WARN) if m.startswith("[Runtime] The candle stream is back")]


# The faults that leave every candle to be had: each one's script, what it logs at WARN (besides
# the line that the stream is back) and whether it reconnects.
def freeze(feed):
    def act(session, row):
        feed.mark("frozen")
        feed.frozen_session = session
        feed.history_stops()
        session.freeze()
    return after(3, act)


def error_then_silence(feed):
    def act(session, row):
        feed.history_stops()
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
        feed.history_stops()
        session.drop()
    return after(3, act)


@pytest.mark.parametrize("fault, warned, reconnects", [
    (freeze, ["The DataSource stream is silent: nothing received within 800ms (no data, no pong); reconnecting"],
     True),
    (error_then_silence, ["DataSource server error after rows: internal failure; reconnecting"], True),
    (duplicate, [], False),
    (older, [f"[Runtime] A candle of {TOPIC} at 2021-11-18T07:40:00Z is not after the last one handed over "
             "(2021-11-18T07:45:00Z) and is not the one handed over at its start; it is dropped"], False),
    (outage, ["Connection unexpectedly closed"], True),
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
    # The feed replays 2021 on the wall clock: how late its candles come is said once.
    assert len([m for (n, lv, m) in capture.records if REPLAYED_PAST.fullmatch(m)]) == 1
    back = back_lines(capture)
    if not reconnects:
        assert back == [] and records(capture, ERROR) == []
        return
    assert len(back) == 1, back
    if fault is outage:
        # The service refused three attempts, each one an ERROR; the four candles that closed
        # meanwhile came from history.
        assert [m for (n, m) in records(capture, ERROR)] == [
            f"[DataSourceClient] Reconnection attempt #{k} failed: Connection rejected: [Code: 503 Service "
            "Unavailable] the service is away" for k in (1, 2, 3)]
        # The feed replays the past: by the run's clock no live candle was due yet, and the four
        # came from history.
        assert back[0] == ("[Runtime] The candle stream is back; the candles that closed meanwhile came from history "
                           "before they were due live (3 failed attempts); filled from history: "
                           f"{TOPIC}: 4 candles from 2021-11-18T07:45:00Z to 2021-11-18T08:00:00Z")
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


def history_gone(service):
    service.history_down = "drop"  # the connection closed without a reply
    service.refuse_handshakes = 1


def history_behind(service):
    service.history_until = FIRST_LIVE + 4 * STEP  # two of the four candles that close next


UNANSWERED = "request to the data service failed: no reply came: connection closed before message completed{host}"


# What the history gives of the four candles that close during an outage: what the line that the
# stream is back says it filled, the candles missed, and the start of the one WARN naming them.
@pytest.mark.parametrize("history, filled, missed, named", [
    (history_down, "none (the history request failed: history unavailable), 4 missed",
     consecutive(FIRST_LIVE + 3 * STEP, 4),
     f"[Runtime] 4 candles of {TOPIC} from 2021-11-18T07:45:00Z to 2021-11-18T08:00:00Z could not be had "
     "(the history request failed: history unavailable); the run goes on without them"),
    (history_gone, f"none (the history request failed: {UNANSWERED}), 4 missed", consecutive(FIRST_LIVE + 3 * STEP, 4),
     f"[Runtime] 4 candles of {TOPIC} from 2021-11-18T07:45:00Z to 2021-11-18T08:00:00Z could not be had "
     f"(the history request failed: {UNANSWERED}); the run goes on without them"),
    (history_behind, "2 candles from 2021-11-18T07:45:00Z to 2021-11-18T07:50:00Z",
     consecutive(FIRST_LIVE + 5 * STEP, 2),
     f"[Runtime] 2 candles of {TOPIC} from 2021-11-18T07:55:00Z to 2021-11-18T08:00:00Z could not be had "
     "(the history service does not have them); the run goes on without them"),
], ids=["history down", "history unreachable", "history behind"])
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
    host = f" (host 127.0.0.1:{f.service.server_address[1]}, from DATASOURCE_RESTFUL_HOST)"
    back = back_lines(capture)
    assert len(back) == 1 and f"filled from history: {TOPIC}: {filled.format(host=host)}" in back[0], back
    warned = [m for (n, m) in records(capture, WARN) if "could not be had" in m]
    assert len(warned) == 1 and warned[0].startswith(named.format(host=host)), warned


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
    assert records(capture, WARN) == [] and records(capture, ERROR) == []
    assert ("maranthex.runtime", "on_candle_closed was interrupted: CancelledError: ") in records(capture, 10)
    # The data service saw the closing handshake.
    deadline = time.monotonic() + 5
    while f.service.stats.closes < 1 and time.monotonic() < deadline:
        time.sleep(0.02)
    assert f.service.stats.closes == 1


# A handler that takes four times the stream's idle bound while the feed goes on: the rows that
# come meanwhile (and the pongs to the stream's pings) are taken in, the connection is no silent
# one (not reconnected), and every candle still comes once and in order.
def test_a_handler_slower_than_the_feed_is_no_silence(live_venue, feed, capture):
    f = feed()

    class Slow(Candles):
        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            if len(self.starts) == 2:
                await asyncio.sleep(4 * IDLE)

    strategy = Slow()
    run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 8)
    maranthex._flush_logs()
    assert records(capture, WARN) == [] and records(capture, ERROR) == []
    assert f.service.stats.connections == 1
    assert_in_order(strategy, FIRST_LIVE)


KEPT = 1 << 16  # the rows the stream keeps for a run that falls behind it


# A handler busy while the service sends more rows than the stream keeps for the run: the stream
# is read on (its pongs too: no silence, no reconnection); the rows past those kept are dropped,
# said when that begins and, with how many, when the run has taken half of those waiting; every
# row sent reaches the run once, in order, or is counted among those dropped; the candles still
# come once and in order. Wide rows (4 kB each) are kept up to 64 MiB of them, fewer than the rows
# kept.
@pytest.mark.parametrize("width", [0, 4_000], ids=["narrow rows", "wide rows"])
def test_rows_past_those_kept_for_a_busy_handler_are_dropped_and_counted(live_venue, feed, capture, width):
    sent = KEPT + 6_000 if not width else 24_000
    pad = {"pad": "x" * width} if width else {}

    def burst(session, row):
        data_topic = next(t for t in session.subscription["topics"] if not t.startswith("candles"))
        for k in range(1, sent + 1):
            session.send_json([data_topic, {"start": str(k), "open": "1", "high": "1", "low": "1", "close": "1",
                                            **pad}])
    f = feed(ws_script=after(1, burst))
    begins = re.compile(r"The run is (\d+) rows behind the DataSource stream: the rows that come are dropped until it "
                        r"has taken half of them")
    ends = re.compile(r"(\d+) rows of the DataSource stream were dropped while the run was (\d+) rows behind it \(its "
                      r"candles come from history; its other rows are lost\)")

    def told(pattern):
        maranthex._flush_logs()
        return [pattern.fullmatch(m) for (n, m) in records(capture, WARN) if pattern.fullmatch(m)]

    class Busy(Candles):
        def __init__(self):
            super().__init__()
            self.burst = []

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            # The first one waits until the stream has been dropping rows.
            deadline = time.monotonic() + 30
            while len(self.starts) == 1 and not told(begins) and time.monotonic() < deadline:
                await asyncio.sleep(0.05)

        async def on_datasource_interval(self, trader, topic, data):
            await super().on_datasource_interval(trader, topic, data)
            if int(data[topic][-1]["start"]) <= sent:
                self.burst.append(int(data[topic][-1]["start"]))

    strategy = Busy()
    dropped = lambda: sum(int(m.group(1)) for m in told(ends))
    taken_again = []

    def done():
        # Dropping said to end, and three candles more after it.
        if not taken_again and told(ends):
            taken_again.append(len(strategy.starts))
        return taken_again and len(strategy.starts) >= taken_again[0] + 3
    run_until(live_venue.keys_file(), strategy, done, timeout=120, datasource_topics=[FUNDING_8H])
    # (The rows dropped are the burst's and the feed's own.)
    assert strategy.burst == sorted(set(strategy.burst)) and 0 < sent - len(strategy.burst) <= dropped()
    behind = [int(m.group(1)) for m in told(begins)]
    assert behind == [int(m.group(2)) for m in told(ends)]
    if width:
        # About 64 MiB of rows of some 4.4 kB (as sent, and 64 bytes a column).
        assert all(13_000 < n < 16_000 for n in behind), behind
    else:
        assert behind == [KEPT] * len(told(ends))
    assert f.service.stats.connections == 1
    assert not [m for (n, m) in records(capture, WARN) if "silent" in m or "reconnect" in m]
    assert records(capture, ERROR) == []
    assert_in_order(strategy, FIRST_LIVE)


def wait_until(condition, timeout=10.0):
    """Waits (on the service's thread) until `condition()` holds."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


def test_a_subscription_refused_on_reconnection_is_a_failed_attempt(live_venue, feed, capture):
    # The service comes back at once but answers the next two subscriptions with its error
    # message (pings still answered); two candles close meanwhile.
    f = feed()

    def act(session, row):
        f.service.refuse_subscriptions = 2
        f.service.advance(XRP_5M, 2)
        f.history_stops()
        session.drop()
    f.options.ws_script = after(3, act)
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 9)
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE)
    assert [m for (n, m) in records(capture, ERROR)] == [
        f"[DataSourceClient] Reconnection attempt #{k} failed: DataSource server error: Subscription expired"
        for k in (1, 2)]
    warnings = [m for (n, m) in records(capture, WARN)]
    assert warnings == ["Connection unexpectedly closed"] + back_lines(capture) and len(warnings) == 2, warnings
    assert warnings[1].endswith(f"(2 failed attempts); filled from history: {TOPIC}: 2 candles from "
                                "2021-11-18T07:45:00Z to 2021-11-18T07:50:00Z")
    assert f.service.stats.connections == 4


def test_connections_closed_before_any_row_are_failed_attempts(live_venue, feed, capture):
    # After the 07:40 candle the connection drops; the service takes the next two connections and
    # closes them (a close frame) before any row, then the feed goes on.
    f = feed()
    closing = []

    def act(session, row):
        closing.extend([True, True])
        f.history_stops()
        session.drop()
    f.options.ws_script = after(3, act)

    def close_before_rows(session, moment):
        if closing and not getattr(session, "went_on", False):
            closing.pop()
            session.send(0x8, b"\x03\xe8going away")
            return False
        session.went_on = True
        return session._wait(f.options.ws_interval)
    f.options.ws_wait = close_before_rows
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 6)
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE)
    assert records(capture, ERROR) == []
    warnings = [m for (n, m) in records(capture, WARN)]
    assert warnings[:3] == ["Connection unexpectedly closed", "Received close frame", "Received close frame"] and len(
        warnings) == 4, warnings
    assert warnings[3] == back_lines(capture)[0] and warnings[3].endswith(
        f"(2 failed attempts); filled from history: {TOPIC}: none missed since 2021-11-18T07:45:00Z")
    assert f.service.stats.connections == 4


# The service's text names the topics it refuses as subscribed, by their bare name, or none (the
# error then names every topic).
@pytest.mark.parametrize("candle_topics, text, named", [
    ([XRP_5M], "Subscription expired", TOPIC),
    ([XRP_5M, XRP_1H], f"No access to {XRP_1H} on this plan", XRP_1H + "|Normalized"),
    ([XRP_5M, XRP_1H], f"Unknown topic: {XRP_1H}|Normalized", XRP_1H + "|Normalized"),
])
def test_a_subscription_refused_at_the_start_ends_it(live_venue, feed, capture, candle_topics, text, named):
    f = feed()
    f.service.refuse_subscriptions = 1
    f.service.subscription_refusal = text
    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=candle_topics,
                           hedge_mode=False, active_order_interval=1, data_count=3, api_key="key",
                           api_secret="secret", exchange_keys=live_venue.keys_file())
    strategy = Candles()

    async def main():
        rt = Runtime()
        await rt.connect(config, strategy)
        return await asyncio.wait_for(rt.start(), 20)

    with pytest.raises(errors.StreamError) as refused:
        asyncio.run(main())
    assert str(refused.value) == ("An error occurred while executing the runtime: The data service refused the "
                                  f"subscription to {named}: {text}")
    assert strategy.starts == []
    maranthex._flush_logs()
    assert f"DataSource server error: {text}" in [m for (n, m) in records(capture, ERROR)]


# A data service that cannot serve the start: a history that answers 503 (the service's text and
# the status in the error, and its "Retry-After" where it says when it is back; a proxy's page in
# front of it, its status and an excerpt), that cannot be reached (what failed, the host and the
# cause), whose reply does not read under a 200 (a captive portal's page), that limits the rate
# (429, with its "Retry-After"), refuses the credentials (401), does not know the topic (404, a
# refused configuration; so too an independent history service), or answers with its error body
# under a status that tells no kind (200, 400); or a stream whose first handshake it refuses (503,
# 403), or whose address nothing listens on.
# Each names the topic and the host, and is raised by its class, so that
# `except maranthex.errors...` around `start()` catches it.
UNKNOWN_3M = "candles-3m-XRP/USDT-bybit"
UNHAD = f"The history of {TOPIC} could not be had from the data service: "
REFUSED = f"The data service refused the history of {TOPIC}: "
STAND_IN = " (host 127.0.0.1:{port}, from DATASOURCE_RESTFUL_HOST)"


UNSTREAMED = f"The stream of {TOPIC} could not be had from the data service: "
STREAM = " (host 127.0.0.1:{port}, from DATASOURCE_WS_URL)"


def stream_path(path):
    """The stream's handshake sent to `path` of the service (one that refuses it)."""
    def fault(f, env, request):
        http, ws = f.urls
        env.setenv("DATASOURCE_WS_URL", ws[:-len("/ws")] + path)
    return fault


def stream_unreachable(f, env, request):
    """The stream's address a loopback port nothing listens on (the history's is the service's)."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env.setenv("DATASOURCE_WS_URL", f"ws://127.0.0.1:{port}/ws")
    return port


def history_status(status):
    return lambda f, env, request: setattr(f.service, "history_down", status)


def second_service(f, env, request):
    rows = [dict(r) for r in f.service.store.candle_series(XRP_5M).rows]
    second = _second_module().DataService({XRP_5M: rows}).start()
    request.addfinalizer(second.stop)
    env.setenv("DATASOURCE_RESTFUL_HOST", second.url)
    return second.httpd.server_address[1]


@pytest.mark.parametrize("fault, topic, raised, text, retry_after", [
    (history_status(True), XRP_5M, errors.ServiceUnavailableError,
     UNHAD + "history unavailable (HTTP 503 Service Unavailable)" + STAND_IN, None),
    (history_status(503), XRP_5M, errors.ServiceUnavailableError,
     UNHAD + "history unavailable (HTTP 503 Service Unavailable)" + STAND_IN, 30.0),
    (history_status("page"), XRP_5M, errors.ServiceUnavailableError,
     UNHAD + "HTTP 502 Bad Gateway: <html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>"
     + STAND_IN, None),
    (lambda f, env, request: env.setenv("DATASOURCE_RESTFUL_HOST", "http://127.0.0.1:1") or 1, XRP_5M,
     errors.ServiceUnavailableError,
     UNHAD + "request to the data service failed: could not connect: Connection refused" + STAND_IN, None),
    (history_status("portal"), XRP_5M, errors.ParsingError,
     UNHAD + "HTTP 200 OK with a body that does not read (syntax error): <html><head><title>Sign in to the network"
     "</title></head><body>Accept</body></html>" + STAND_IN, None),
    (history_status(429), XRP_5M, errors.RateLimitError,
     REFUSED + "too many requests (HTTP 429 Too Many Requests)" + STAND_IN, 30.0),
    (lambda f, env, request: setattr(f.options, "api_key", "another key"), XRP_5M, errors.AuthenticationError,
     REFUSED + "Invalid api key or secret (HTTP 401 Unauthorized)" + STAND_IN, None),
    (lambda f, env, request: None, UNKNOWN_3M, errors.ConfigError,
     f"The data service refused the history of {UNKNOWN_3M}|Normalized: No candles for XRP/USDT at interval 3m "
     "(HTTP 404 Not Found)" + STAND_IN, None),
    (second_service, UNKNOWN_3M, errors.ConfigError,
     f"The data service refused the history of {UNKNOWN_3M}|Normalized: second datasource: unknown candle topic "
     f"{UNKNOWN_3M}|Normalized (HTTP 404 Not Found)" + STAND_IN, None),
    (history_status(200), XRP_5M, errors.ExchangeError,
     REFUSED + "history unavailable (HTTP 200 OK)" + STAND_IN, None),
    (history_status(400), XRP_5M, errors.ExchangeError,
     REFUSED + "history unavailable (HTTP 400 Bad Request)" + STAND_IN, None),
    (lambda f, env, request: setattr(f.service, "refuse_handshakes", 1), XRP_5M, errors.StreamError,
     UNSTREAMED + "Connection rejected: [Code: 503 Service Unavailable] the service is away" + STREAM, None),
    (stream_path("/ws/reject/403"), XRP_5M, errors.StreamError,
     UNSTREAMED + "Connection rejected: [Code: 403 Forbidden] rejected by request" + STREAM, None),
    (stream_unreachable, XRP_5M, errors.StreamError,
     UNSTREAMED + "Failed to connect: I/O error: cannot connect to 127.0.0.1:{port}: Connection refused" + STREAM,
     None),
], ids=["history 503", "history 503 with Retry-After", "history 502 page", "history unreachable",
        "history 200 portal page", "history 429", "history 401", "history 404", "history 404 of a second service",
        "history 200 error body", "history 400 error body", "handshake refused", "handshake forbidden",
        "stream unreachable"])
def test_a_start_the_data_service_cannot_serve_raises_by_class(live_venue, feed, monkeypatch, request, fault, topic,
                                                               raised, text, retry_after):
    f = feed()
    port = fault(f, monkeypatch, request) or f.service.server_address[1]
    config = RuntimeConfig(mode=RuntimeMode.LiveTestnet, datasource_topics=[], candle_topics=[topic],
                           hedge_mode=False, active_order_interval=1, data_count=3, api_key="key",
                           api_secret="secret", exchange_keys=live_venue.keys_file())

    async def main():
        rt = Runtime()
        await rt.connect(config, Candles())
        return await asyncio.wait_for(rt.start(), 20)

    with pytest.raises(errors.ExchangeError if raised is errors.StreamError else Exception) as failed:
        asyncio.run(main())
    assert type(failed.value) is raised
    message = str(failed.value)
    assert message == "An error occurred while executing the runtime: " + text.format(port=port), message
    assert getattr(failed.value, "retry_after", None) == retry_after


def test_a_feed_that_answers_pings_but_sends_no_candle_is_noticed(live_venue, feed, capture):
    # The run's clock stands at 07:45: the feed's first three candles have closed. After them the
    # feed stalls upstream (pings still answered) while the 07:45 candle closes in the history.
    # The feed sends each candle at its close on the run's clock, which the test moves; the
    # service's own clock stays where its feed stalled.
    f = feed()
    present = Present(f.service, FIRST_LIVE + 3 * STEP, service_moves=False)
    f.options.ws_wait = present.wait

    def act(session, row):
        f.service.advance(XRP_5M, 1)
        f.history_stops()
        session.silence()
        f.stalled = True
    f.options.ws_script = after(3, act)
    strategy = Candles()
    # The 07:45 candle closed at 07:50: overdue after 07:52:30; the 07:50 one closes at 07:55, and
    # comes on a new connection; then each next one at its close.
    steps = [(None, lambda: len(strategy.starts) >= 3 and getattr(f, "stalled", False)),
             (FIRST_LIVE + 5 * STEP, seen(strategy, 5))] + [
        (FIRST_LIVE + (k + 1) * STEP, seen(strategy, k + 1)) for k in (5, 6, 7)]
    run_until(live_venue.keys_file(), strategy, moving(present, steps))
    maranthex._flush_logs()

    # The 07:45 candle came from history, the rest from the stream (07:50 on, on a new connection).
    assert_in_order(strategy, FIRST_LIVE)
    assert f.service.stats.connections == 2
    assert records(capture, ERROR) == []
    assert [m for (n, m) in records(capture, WARN)] == [
        # The first one came ten minutes after its close.
        "[Runtime] The data service's candles come about 600 s after their close by this machine's clock (its clock "
        "runs behind, or its feed lags); each is handed over as it comes",
        f"[Runtime] The candle of {TOPIC} at 2021-11-18T07:45:00Z is overdue (the last one handed over is of "
        "2021-11-18T07:40:00Z); it is fetched from history, as are the next ones until the stream brings them again",
        "[Runtime] No topic has brought a live candle when due while the stream stayed connected; it is reconnected",
        back_lines(capture)[0]]
    # Live candles were missing from the close of the 07:45 one (07:50) until the stream was back.
    assert back_lines(capture)[0] == (
        "[Runtime] The candle stream is back; live candles were missing for 300s (0 failed attempts); filled from "
        "history: "
        f"{TOPIC}: 1 candle from 2021-11-18T07:45:00Z to 2021-11-18T07:45:00Z")


@pytest.mark.parametrize("history_has_it", [True, False])
def test_a_candle_the_stream_leaves_out_is_filled_or_named(live_venue, feed, capture, history_has_it):
    f = feed()
    skipped = FIRST_LIVE + 3 * STEP
    f.options.ws_skip = lambda topic, row: int(row["start"]) == skipped
    if not history_has_it:
        f.service.history_until = skipped - STEP
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 7)
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE, skipped=() if history_has_it else (skipped,))
    assert records(capture, ERROR) == []
    assert [m for (n, m) in records(capture, WARN)] == ([] if history_has_it else [
        f"[Runtime] 1 candle of {TOPIC} from 2021-11-18T07:45:00Z to 2021-11-18T07:45:00Z could not be had (the "
        "history service does not have them); the run goes on without them"])


def premature_again(topic, start, seconds):
    return (f"[Runtime] The candle of {topic} at {iso(start)} came flagged closed again {seconds} s after the version "
            "handed over, with other values: the values handed over were not its final ones; this version is dropped")


# What comes of the 07:45 candle that the stream sends flagged closed at 07:45 (close 9.99): its
# closed version comes at its close, 1.5 s after it (within the tolerance), 2.5 s after it (the
# held row is let go 2 s after its close, once the lagging history has not got it either), or
# never, with the history having it or not. What the strategy gets as its close, when (the held
# row is not kept until the candle is overdue), and the WARN besides the one of a candle that
# starts in the future.
EARLY_WARNING = (f"[Runtime] The candle of {TOPIC} at 2021-11-18T07:45:00Z came flagged closed before its close and "
                 "its closed version did not come (the history service does not have it); it is handed over with "
                 "the values sent 300 s before its close")


@pytest.mark.parametrize("closed_version, history_has_it, close, warned", [
    ("at its close", True, "true", []),
    ("within the tolerance", False, "true", []),
    ("late", False, "9.99", [EARLY_WARNING, premature_again(TOPIC, FIRST_LIVE + 3 * STEP, "0.5")]),
    ("never", True, "true", []),
    ("never", False, "9.99", [EARLY_WARNING]),
])
def test_candles_flagged_closed_before_their_close_wait_for_it(live_venue, feed, capture, closed_version,
                                                                history_has_it, close, warned):
    f = feed()
    present = Present(f.service, FIRST_LIVE)
    f.options.ws_wait = present.wait
    early = FIRST_LIVE + 3 * STEP
    history = f.service.store.candle_series(XRP_5M)
    true_row = dict(history.rows[history.starts.index(early)], confirm="true")
    assert true_row["close"] != "9.99"
    if closed_version != "at its close":
        f.options.ws_skip = lambda topic, row: int(row["start"]) == early
    if not history_has_it:
        f.service.history_until = early - STEP
    strategy = Candles()

    def premature(session, sent, topic, row):
        # Right after the 07:40 candle: the 07:45 one still forming, and one that starts at 07:55,
        # both flagged closed; then a data row, which tells when the run has read them.
        if int(row["start"]) != early - STEP:
            return
        session.send_json([TOPIC, dict(true_row, close="9.99")])
        session.send_json([TOPIC, dict(history.rows[history.starts.index(early + 2 * STEP)], confirm="true")])
        data_topic = next(t for t in f.service.stats.subscriptions[-1]["topics"] if not t.startswith("candles"))
        session.send_json([data_topic, {"start": str(early), "open": "1", "high": "1", "low": "1", "close": "1"}])
    f.options.ws_script = premature

    def history_asked(n):
        return lambda: len([r for r in f.service.stats.snapshot()["requests"]
                            if r["path"] == "/historical_candles_normalized"]) >= n

    def send_closed_version():
        f.service.open_sessions()[0].send_json([TOPIC, true_row])
        send_data_row(f.service.open_sessions()[0], early)

    read = [(FIRST_LIVE + STEP, seen(strategy, 1)), (FIRST_LIVE + 2 * STEP, seen(strategy, 2)),
            (early, lambda: len(strategy.starts) >= 3 and strategy.data_rows >= 1)]  # 07:45
    after = [(early + STEP * (k + 1), seen(strategy, 4 + k)) for k in range(1, 4)]  # 07:55 ...
    steps = {
        "at its close": read + [(early + STEP, seen(strategy, 4))],
        "within the tolerance": read + [(early + STEP + 1500, lambda: True, send_closed_version),
                                        (None, seen(strategy, 4))],
        # Looked for in history 2 s after its close (the history has not got it), and handed over
        # then; its closed version comes after that.
        "late": read + [(early + STEP + 2000, lambda: history_asked(2)() and len(strategy.starts) >= 4),
                        (early + STEP + 2500, lambda: True, send_closed_version),
                        (None, lambda: strategy.data_rows >= 2)],
        "never": read + [(early + STEP + 2000, seen(strategy, 4))],
    }[closed_version] + after
    run_until(live_venue.keys_file(), strategy, moving(present, steps), datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE)
    assert len(strategy.starts) == 7
    assert strategy.closes[3] == (true_row["close"] if close == "true" else close)
    assert records(capture, ERROR) == []
    assert [m for (n, m) in records(capture, WARN)] == [
        f"[Runtime] A candle of {TOPIC} at 2021-11-18T07:55:00Z starts after the present (2021-11-18T07:45:00Z); "
        "it is dropped"] + warned


def test_a_gap_of_two_topics_is_filled_in_close_order(live_venue, feed, capture):
    hour_topic = "candles-1h-XRP/USDT-bybit"
    hour = 12 * STEP
    f = feed()

    def act(session, row):
        f.service.refuse_handshakes = 1
        f.service.advance(XRP_5M, 17)  # 5m to 09:05 and the 07:00 and 08:00 hours close
        f.history_stops()
        session.drop()
    f.options.ws_script = after(3, act)
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: strategy.topics.count(hour_topic) >= 3,
              candle_topics=(XRP_5M, hour_topic))
    maranthex._flush_logs()

    length = {XRP_5M: STEP, hour_topic: hour}
    seen = [(start + length[t], length[t]) for start, t in zip(strategy.starts, strategy.topics)]
    assert seen == sorted(seen), [(iso(c), n) for (c, n) in seen]
    fives = [s for s, t in zip(strategy.starts, strategy.topics) if t == XRP_5M]
    hours = [s for s, t in zip(strategy.starts, strategy.topics) if t == hour_topic]
    assert fives == consecutive(FIRST_LIVE, len(fives))
    assert hours == [FIRST_LIVE - 6 * STEP + i * hour for i in range(len(hours))]  # from the 07:00 hour
    back = back_lines(capture)
    assert len(back) == 1 and back[0].endswith(
        f"(1 failed attempt); filled from history: {hour_topic}|Normalized: 2 candles from 2021-11-18T07:00:00Z to "
        f"2021-11-18T08:00:00Z; {TOPIC}: 17 candles from 2021-11-18T07:45:00Z to 2021-11-18T09:05:00Z"), back


# Two topics, 5m and 1h, on a present the test moves, the stream leaving out the 5m candles from
# 07:45 on, or only that one, while it keeps sending the 1h topic's forming candle (at each 5m
# close, as a live service sends its rows as they change): the connection is alive. Each 5m
# candle the stream leaves out comes from history when it is overdue (half an interval after its
# close), or before a 1h candle that closes with it; the 1h candles come as the stream sends them;
# all in close order, on the one connection; the WARNs that name what happened.
OVERDUE_WARNING = (f"[Runtime] The candle of {TOPIC} at 2021-11-18T07:45:00Z is overdue (the last one handed over is "
                   "of 2021-11-18T07:40:00Z); it is fetched from history, as are the next ones until the stream "
                   "brings them again")


class Marked(Candles):
    """Records, besides, the start of each data row `on_datasource_interval` got."""

    def __init__(self):
        super().__init__()
        self.data_starts: set = set()

    async def on_datasource_interval(self, trader, topic, data):
        await super().on_datasource_interval(trader, topic, data)
        self.data_starts.add(int(data[topic][-1]["start"]))


def forming(present: Present, topic: str, length: int, marks: set):
    """A `ws_wait` on `present` that sends, at each moment a row is due, the forming candle of
    `topic` (`length` ms long), then a data row that starts a millisecond after the moment (its
    start added to `marks`): the run has read the forming row once it has handled the data row."""
    sent = set()

    def wait(session, moment):
        if not present.wait(session, moment):
            return False
        if (session, moment) not in sent:
            sent.add((session, moment))
            start = moment // length * length
            session.send_json([topic + "|Normalized", {"start": str(start), "open": "1", "high": "1", "low": "1",
                                                       "close": "1", "volume": "0", "confirm": "false"}])
            send_data_row(session, moment + 1)
            marks.add(moment + 1)
        return True
    return wait


@pytest.mark.parametrize("left_out, warned", [
    (lambda start: start >= FIRST_LIVE + 3 * STEP, [OVERDUE_WARNING]),
    (lambda start: start == FIRST_LIVE + 3 * STEP, [
        OVERDUE_WARNING, f"[Runtime] Live candles of {TOPIC} come again, from the one of 2021-11-18T07:50:00Z"]),
], ids=["the shorter topic quiet", "one candle of the shorter topic left out"])
def test_a_topic_the_stream_leaves_out_comes_from_history_in_close_order(live_venue, feed, capture, left_out,
                                                                         warned):
    f = feed()
    present = Present(f.service, FIRST_LIVE)
    marks = set()
    f.options.ws_wait = forming(present, XRP_1H, HOUR, marks)
    f.options.ws_skip = lambda topic, row: topic == TOPIC and left_out(int(row["start"]))
    end = FIRST_LIVE + 6 * STEP + 2 * HOUR  # 10:00
    candles = [(XRP_5M, s, STEP) for s in range(FIRST_LIVE, end - STEP + 1, STEP)] + [
        (XRP_1H, s, HOUR) for s in range(FIRST_LIVE - 6 * STEP, end - HOUR + 1, HOUR)]
    candles.sort(key=lambda c: (c[1] + c[2], c[2]))  # close order, the shorter first

    def handed_at(topic, start, length):
        close = start + length
        if topic == XRP_1H or not left_out(start):
            return close
        return close if close % HOUR == 0 else close + length // 2 + 1000
    strategy = Marked()
    closes = {s + STEP for s in range(FIRST_LIVE, end - STEP + 1, STEP)}  # the moments the stream sends at
    moments = sorted({handed_at(*c) for c in candles} | closes)
    steps = [(at, lambda at=at: len(strategy.starts) >= sum(1 for c in candles if handed_at(*c) <= at) and (
        at not in closes or at + 1 in strategy.data_starts)) for at in moments]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(XRP_5M, XRP_1H),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert list(zip(strategy.topics, strategy.starts)) == [(t, s) for (t, s, _) in candles], [
        (t[11:13], iso(s)) for t, s in zip(strategy.topics, strategy.starts)]
    assert [m for (n, m) in records(capture, WARN)] == warned
    assert records(capture, ERROR) == []
    assert f.service.stats.connections == 1


def test_an_outage_longer_than_an_interval_and_its_margin(live_venue, feed, capture):
    # After the 07:40 candle the service refuses every handshake while the 07:45 and 07:50 candles
    # close; then it takes the stream back. Meanwhile each comes from history two seconds after its
    # close (the stream being down, it is not waited for until it is overdue).
    f = feed()
    present = Present(f.service, FIRST_LIVE)
    f.options.ws_wait = present.wait

    def act(session, row):
        f.service.refuse_handshakes = 1_000_000
        session.drop()
    f.options.ws_script = after(3, act)

    def back():
        f.service.refuse_handshakes = 0
    strategy = Candles()
    sought = STEP + 2000  # from a candle's start
    steps = [(FIRST_LIVE + k * STEP, seen(strategy, k)) for k in (1, 2, 3)] + [
        (FIRST_LIVE + 3 * STEP + sought, seen(strategy, 4)),
        (FIRST_LIVE + 4 * STEP + sought, seen(strategy, 5), back),
        (None, lambda: len(present.sessions) == 2)] + [(FIRST_LIVE + k * STEP, seen(strategy, k)) for k in (6, 7)]
    run_until(live_venue.keys_file(), strategy, moving(present, steps))
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE)
    assert len(strategy.starts) == 7
    warnings = [m for (n, m) in records(capture, WARN)]
    assert len(warnings) == 2 and warnings[0] == "Connection unexpectedly closed", warnings
    # How long live candles were missing: from the close of the 07:45 one until history gave it.
    back_line = re.fullmatch(
        r"\[Runtime\] The candle stream is back; live candles were missing for 2s \((\d+) failed attempts?\); "
        r"filled from history: "
        + re.escape(TOPIC) + r": (2 candles from 2021-11-18T07:45:00Z to 2021-11-18T07:50:00Z|"
        r"3 candles from 2021-11-18T07:45:00Z to 2021-11-18T07:55:00Z)", warnings[1])
    assert back_line, warnings[1]
    failed = int(back_line.group(1))
    assert failed >= 1
    assert [m for (n, m) in records(capture, ERROR)] == [
        f"[DataSourceClient] Reconnection attempt #{k} failed: Connection rejected: [Code: 503 Service Unavailable] "
        "the service is away" for k in range(1, failed + 1)]
    assert f.service.stats.connections == 2


def test_an_outage_longer_than_a_page_is_filled_whole(live_venue, feed, capture):
    # 1,010 candles close while the service is away: more than one page of history.
    f = feed()

    def act(session, row):
        f.service.refuse_handshakes = 1
        f.service.advance(XRP_5M, 1010)
        f.history_stops()
        session.drop()
    f.options.ws_script = after(3, act)
    strategy = Candles()
    run_until(live_venue.keys_file(), strategy, lambda: len(strategy.starts) >= 3 + 1010 + 2, timeout=90)
    maranthex._flush_logs()

    assert_in_order(strategy, FIRST_LIVE)
    back = back_lines(capture)
    assert len(back) == 1 and back[0].endswith(
        f"filled from history: {TOPIC}: 1010 candles from 2021-11-18T07:45:00Z to "
        f"{iso(FIRST_LIVE + 1012 * STEP)}"), back
    assert [m for (n, m) in records(capture, WARN)] == ["Connection unexpectedly closed"] + back


class Timed(Candles):
    """Records, besides, the present at which each candle reached `on_candle_closed` and the
    "confirm" text of every row of its data map."""

    def __init__(self):
        super().__init__()
        self.present: Present | None = None
        self.at: list[int] = []
        self.confirms: set = set()

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        self.at.append(self.present.ms)
        self.confirms |= {row.get("confirm") for row in data[topic]}


def send_data_row(session, start) -> None:
    """Sends a row of the session's (first) data topic that starts at `start`."""
    data_topic = next(t for t in session.subscription["topics"] if not t.startswith("candles"))
    session.send_json([data_topic, {"start": str(start), "open": "1", "high": "1", "low": "1", "close": "1"}])


def marking(f: Feed):
    """A feed script that sends a data row after each closed candle: the run has read the candle
    once it has handled the row."""
    def script(session, sent, topic, row):
        send_data_row(session, row["start"])
    return script


CLOCK_WARNING = ("[Runtime] Clock skew: the data service's candles arrive about 5 s {} their close by this "
                 "machine's clock: check the clock")
LATE_WARNING = ("[Runtime] The data service's candles come about {} s after their close by this machine's clock (its "
                "clock runs behind, or its feed lags); each is handed over as it comes")


# The machine's clock 5 s behind the data service's, or 5 s ahead, with a history that lags the
# stream by 10 s. Behind: each candle comes 5 s before its close by the machine's clock; until
# three in a row show the service's clock ahead (named then), the run takes that clock as on time,
# so the first two are held as flagged closed before their close and come from history once it
# has them (5 s after their close); from the third on, each is handed over at its close, not
# looked for in the history. Ahead: each one is handed over as it comes, 5 s after its close,
# once the first one has been named as that late. (The 07:25 candle closed at the start, before
# the lagging history had it: it comes from history before the first live candle, or from the
# stream.)
@pytest.mark.parametrize("offset", [5000, -5000], ids=["clock behind", "clock ahead"])
def test_a_clock_off_the_services_hands_each_candle_over_at_its_close(live_venue, feed, capture, offset):
    f = feed(clock_offset=offset, history_lag=10_000, ws_from=FIRST_LIVE + offset)
    present = Present(f.service, FIRST_LIVE)
    f.options.ws_wait = present.wait
    f.options.ws_script = marking(f)
    strategy = Timed()
    strategy.present = present
    live = consecutive(FIRST_LIVE, 5)  # 07:30 to 07:50
    handed = [s + STEP + (abs(offset) if offset < 0 or k < 2 else 0) for k, s in enumerate(live)]
    # Ahead: the 07:25 candle comes 5 s after its close, and is read then (not once the present has
    # gone on to the next close, which would make it look five minutes late).
    steps = [] if offset > 0 else [(FIRST_LIVE - offset, lambda: strategy.data_rows >= 1)]
    for k, start in enumerate(live):
        if offset > 0:
            # The candle comes 5 s before its close: read, and still held; then handed over.
            steps.append((start + STEP - offset, lambda k=k: strategy.data_rows >= k + 1))
        steps.append((handed[k], seen(strategy, k + 2)))
    run_until(live_venue.keys_file(), strategy, moving(present, steps), datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts == consecutive(FIRST_LIVE - STEP, 6), [iso(s) for s in strategy.starts]
    assert strategy.at[1:] == handed, [iso(t) for t in strategy.at]
    assert strategy.confirms == {"true"}
    assert [m for (n, m) in records(capture, WARN)] == [CLOCK_WARNING.format("before") if offset > 0 else
                                                        LATE_WARNING.format(5)]
    assert records(capture, ERROR) == []
    # The history was asked for its load, the candle it did not have then and, with the service's
    # clock ahead, the first two live ones.
    asked = [r["query"] for r in f.service.stats.snapshot()["requests"] if r["path"] == "/historical_candles_normalized"]
    assert all(int(q["start"]) <= (FIRST_LIVE + STEP if offset > 0 else FIRST_LIVE) for q in asked), asked


# A start 3 s after the 07:30 close, with a history 10 s behind the stream: the 07:25 candle is
# neither in the history load nor sent by the stream (it closed before the connection). It is
# looked for in history at once and again shortly after, and handed over once history has it,
# not with the 07:30 one five minutes later.
def test_a_start_inside_the_historys_lag_hands_the_last_candle_over_once_history_has_it(live_venue, feed, capture):
    f = feed(history_lag=10_000, ws_from=FIRST_LIVE)
    present = Present(f.service, FIRST_LIVE + 3000)
    f.options.ws_wait = present.wait
    strategy = Timed()
    strategy.present = present
    steps = [(FIRST_LIVE + 13_000, seen(strategy, 1)), (FIRST_LIVE + STEP, seen(strategy, 2))]
    run_until(live_venue.keys_file(), strategy, moving(present, steps))
    maranthex._flush_logs()

    assert strategy.starts == [FIRST_LIVE - STEP, FIRST_LIVE], [iso(s) for s in strategy.starts]
    assert strategy.at == [FIRST_LIVE + 13_000, FIRST_LIVE + STEP]
    assert records(capture, WARN) == [] and records(capture, ERROR) == []


# The machine's clock 5 s behind the service's, a history 10 s behind the stream (the first two
# candles, before the offset is known, come from history 5 s after their close, as above). The
# stream drops at 07:49:55 (the 07:45 candle sent: the offset is named) and comes back at 07:54:57,
# after the service sent the 07:50 candle (at 07:54:55 by this machine's clock), before its
# close. The line that the stream is back (a data row comes first) says no live candle was due
# yet and that the 07:50 one is still owed; it comes from history shortly after its close, once
# history has it (07:55:05), not with the 07:55 one.
def test_a_reconnection_before_a_close_with_the_clock_behind_seeks_what_was_sent(live_venue, feed, capture):
    offset = 5000
    f = feed(clock_offset=offset, history_lag=10_000, ws_from=FIRST_LIVE + offset)
    present = Present(f.service, FIRST_LIVE)
    f.options.ws_wait = present.wait
    mark = marking(f)
    dropped_after = FIRST_LIVE + 3 * STEP

    def script(session, sent, topic, row):
        mark(session, sent, topic, row)
        if int(row["start"]) == dropped_after:
            f.service.refuse_handshakes = 1_000_000
            session.drop()
    f.options.ws_script = script
    strategy = Timed()
    strategy.present = present
    steps = []
    for k, start in enumerate(consecutive(FIRST_LIVE, 4)):  # 07:30 to 07:45
        steps.append((start + STEP - offset, lambda k=k: strategy.data_rows >= k + 1))
        steps.append((start + STEP + (offset if k < 2 else 0), seen(strategy, k + 2)))

    def back():
        f.service.refuse_handshakes = 0

    def data_row():
        send_data_row(present.sessions[1], FIRST_LIVE)
    close = FIRST_LIVE + 5 * STEP  # of the 07:50 candle
    steps += [(close - 3000, lambda: True, back), (None, lambda: len(present.sessions) == 2, data_row),
              (None, lambda: strategy.data_rows >= 5), (close + 7000, seen(strategy, 6))]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts == consecutive(FIRST_LIVE - STEP, 6), [iso(s) for s in strategy.starts]
    assert strategy.at[-1] == close + 7000
    warnings = [m for (n, m) in records(capture, WARN)]
    assert warnings[0] == CLOCK_WARNING.format("before"), warnings
    assert re.fullmatch(
        r"\[Runtime\] The candle stream is back before any live candle was due \(\d+ failed attempts?\); filled from "
        r"history: " + re.escape(f"{TOPIC}: none yet, still owed from 2021-11-18T07:50:00Z"), back_lines(capture)[0])


BTC_1M = "candles-1m-BTC/USDT-bybit"  # the bundled BTC/USD minutes, as a pair the venue lists
BTC_3M = "candles-3m-BTC/USDT-bybit"
FIRST_BTC = 1641772800000  # 2022-01-10 00:00 UTC
MINUTE = 60_000


# 1m + 3m on a present the test moves; the 3m stream stops after its 00:00 candle and comes again
# with the 00:12 one. Each 3m candle it leaves out comes from history before the next 1m candle
# (so never overdue): after two of them one WARN names the topic, and one says when its live
# candles come again. Every candle once, in close order.
def test_a_longer_topic_whose_stream_stops_beside_a_shorter_one_is_named(live_venue, feed, capture):
    f = feed(Store.from_csv(os.path.join(ROOT, "examples", "data", "btcusd-perp-1m.csv"), "BTC/USDT", "1m"),
             ws_from=FIRST_BTC)
    present = Present(f.service, FIRST_BTC)
    f.options.ws_wait = present.wait
    stopped = range(FIRST_BTC + 3 * MINUTE, FIRST_BTC + 12 * MINUTE)
    f.options.ws_skip = lambda topic, row: topic.startswith(BTC_3M) and int(row["start"]) in stopped
    end = FIRST_BTC + 18 * MINUTE
    candles = [(BTC_1M, s, MINUTE) for s in range(FIRST_BTC, end, MINUTE)] + [
        (BTC_3M, s, 3 * MINUTE) for s in range(FIRST_BTC, end, 3 * MINUTE)]
    candles.sort(key=lambda c: (c[1] + c[2], c[2]))  # close order, the shorter first

    def handed_at(topic, start, length):
        close = start + length
        return close + MINUTE if topic == BTC_3M and start in stopped else close  # before the next minute
    strategy = Timed()
    strategy.present = present
    moments = sorted({handed_at(*c) for c in candles})
    steps = [(at, seen(strategy, sum(1 for c in candles if handed_at(*c) <= at))) for at in moments]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M, BTC_3M))
    maranthex._flush_logs()

    assert list(zip(strategy.topics, strategy.starts)) == [(t, s) for (t, s, _) in candles], [
        (t[8:10], iso(s)) for t, s in zip(strategy.topics, strategy.starts)]
    assert [m for (n, m) in records(capture, WARN)] == [
        f"[Runtime] No live candle of {BTC_3M}|Normalized after the one of 2022-01-10T00:00:00Z: its candles come "
        "from history until the stream brings them again",
        f"[Runtime] Live candles of {BTC_3M}|Normalized come again, from the one of 2022-01-10T00:12:00Z"]
    assert records(capture, ERROR) == []


# The connection drops at 08:00 after the 07:55 candle of 5m, before the 07:00 one of 1h; it comes
# back 3.6 s later (a candle repeated first), when the history, 10 s behind, has not got that
# hour yet. The line that the stream is back says how long live candles were missing (since the
# hour was due at 08:00) and that the hour is still owed; it comes from history before the next
# candle, in close order.
def test_the_line_that_the_stream_is_back_says_what_is_still_owed(live_venue, feed, capture):
    f = feed(history_lag=10_000)
    present = Present(f.service, FIRST_LIVE)
    f.options.ws_wait = present.wait
    eight = FIRST_LIVE + 6 * STEP
    history = f.service.store.candle_series(XRP_5M)
    last_five = dict(history.rows[history.starts.index(eight - STEP)], confirm="true")

    def drop_at_eight(session, sent, topic, row):
        if topic == TOPIC and int(row["start"]) == eight - STEP:
            f.service.refuse_handshakes = 1_000_000
            session.drop()
    f.options.ws_script = drop_at_eight

    def back():
        f.service.refuse_handshakes = 0
    marks = []

    def repeat():
        # The 07:55 candle again, then a data row: the run has read the candle once it has
        # handled the row.
        marks.append(strategy.data_rows)
        session = present.sessions[1]
        session.send_json([TOPIC, last_five])
        send_data_row(session, last_five["start"])
    strategy = Candles()
    # History lags: the 07:25 candle comes with the 07:30 one.
    steps = [(FIRST_LIVE + k * STEP, seen(strategy, k + 1)) for k in range(1, 7)] + [
        (eight + 3600, lambda: True, back),
        (None, lambda: len(present.sessions) == 2, repeat),
        (None, lambda: strategy.data_rows > marks[0]),
        (eight + STEP, seen(strategy, 9))]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(XRP_5M, XRP_1H),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert list(zip(strategy.topics, strategy.starts))[-3:] == [
        (XRP_5M, eight - STEP), (XRP_1H, eight - HOUR), (XRP_5M, eight)], [
        (t[8:10], iso(s)) for t, s in zip(strategy.topics, strategy.starts)]
    back_line = re.fullmatch(
        r"\[Runtime\] The candle stream is back; live candles have been missing for 3\.6s so far \((\d+) failed "
        r"attempts?\); "
        r"filled from history: (.*)", back_lines(capture)[0])
    assert back_line, back_lines(capture)
    assert back_line.group(2) == (
        f"{XRP_1H}|Normalized: none yet, still owed from 2021-11-18T07:00:00Z; "
        f"{TOPIC}: none missed since 2021-11-18T08:00:00Z")


# The history load and a candle the stream leaves out (07:35) come from the stand-in's history or
# from an independent history service: either way every row of the topic has the stream's
# columns, "confirm" included.
@pytest.mark.parametrize("history", ["the stand-in", "a second service"])
def test_every_row_of_a_candle_topic_has_the_streams_columns(live_venue, feed, monkeypatch, history):
    f = feed()
    present = Present(f.service, FIRST_LIVE)
    f.options.ws_wait = present.wait
    f.options.ws_skip = lambda topic, row: int(row["start"]) == FIRST_LIVE + STEP
    second = None
    if history == "a second service":
        rows = [dict(r) for r in f.service.store.candle_series(XRP_5M).rows]
        second = _second_module().DataService({XRP_5M: rows}).start()
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", second.url)
    strategy = Timed()
    strategy.present = present
    try:
        run_until(live_venue.keys_file(), strategy,
                  moving(present, [(FIRST_LIVE + STEP, seen(strategy, 1)),
                                   (FIRST_LIVE + 3 * STEP, seen(strategy, 3))]))
    finally:
        if second:
            second.stop()

    assert strategy.starts == consecutive(FIRST_LIVE, 3)
    assert strategy.maps[0] == consecutive(FIRST_LIVE - 2 * STEP, 3), "history rows in the first data map"
    assert strategy.confirms == {"true"}


def btc_store() -> Store:
    """The bundled BTC/USD minutes as BTC/USDT (a pair the venue lists), and the bundled data topics."""
    folder = os.path.join(ROOT, "examples", "data")
    with open(os.path.join(folder, "datasets.json"), encoding="utf-8") as fh:
        manifest = json.load(fh)
    manifest["candles"] = [{"file": os.path.join(folder, "btcusd-perp-1m.csv"), "symbol": "BTC/USDT", "interval": "1m"}]
    return Store(folder, manifest)


def btc_minutes(feed, **options):
    """A feed of `btc_store`, from FIRST_BTC, on a present the test moves (from FIRST_BTC); a data
    row follows each closed candle it sends, counted in `marks`. A strategy that records when each
    candle came."""
    f = feed(btc_store(), ws_from=FIRST_BTC + options.get("clock_offset", 0), **options)
    present = Present(f.service, FIRST_BTC)
    f.options.ws_wait = present.wait
    mark = marking(f)
    f.marks = []

    def script(session, sent, topic, row):
        mark(session, sent, topic, row)
        f.marks.append(int(row["start"]))
    f.options.ws_script = script
    strategy = Timed()
    strategy.present = present
    return f, present, strategy


def every_five_seconds(f, present, strategy, first, until, actions=None, missing=()):
    """Steps that move the present 5 s at a time from `first` to `until`, each waiting until the
    run has read what the feed sent by then (the data row after each candle) and has handed over
    every minute candle from FIRST_BTC (but the `missing` ones) that closed 2 s before; `actions`
    maps a moment to the steps that follow it."""
    steps = []
    for at in range(first, until + 1, 5000):
        due = sum(1 for start in range(FIRST_BTC, at, MINUTE) if start + MINUTE + 2000 <= at and start not in missing)
        steps.append((at, lambda due=due: present.sent_due() and strategy.data_rows >= len(f.marks) and
                      len(strategy.starts) >= due))
        steps += (actions or {}).get(at, [])
    return steps


# A handler that holds the run for three minutes of the present while the feed sends each candle
# at its close (and a data row after it): the stream brought them, they wait for the run. Its
# candles are then overdue by the run's clock, but the stream is not taken for a mute one (no
# reconnection): rows wait unread, each dated when it was read. Every candle still comes once, in
# order, with its closed values.
def test_a_handler_that_holds_the_run_past_several_closes_makes_no_reconnection(live_venue, feed, capture):
    f, present, strategy = btc_minutes(feed)
    series = f.service.store.candle_series(BTC_1M)
    held_at = FIRST_BTC + 2 * MINUTE  # the second candle's close: its handler holds the run
    released = threading.Event()

    class Holding(Timed):
        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            while len(self.starts) == 2 and not released.is_set():
                await asyncio.sleep(0.01)
    strategy = Holding()
    strategy.present = present
    end = FIRST_BTC + 8 * MINUTE
    steps = every_five_seconds(f, present, strategy, FIRST_BTC, held_at - 5_000)
    steps += [(at, present.sent_due) for at in range(held_at, held_at + 3 * MINUTE + 1, 5_000)]
    steps += [(None, lambda: True, released.set)]
    steps += every_five_seconds(f, present, strategy, held_at + 3 * MINUTE + 5_000, end + 5_000)
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts == list(range(FIRST_BTC, end, MINUTE)), [iso(s) for s in strategy.starts]
    assert strategy.closes == [series.rows[series.starts.index(s)]["close"] for s in strategy.starts]
    # Nor is the feed said to lag or the service's clock to run behind: the rows came on time.
    assert not [m for (n, m) in records(capture, WARN)
                if any(w in m for w in ("reconnect", "silent", "lags", "after their close"))], records(capture, WARN)
    assert records(capture, ERROR) == [] and f.service.stats.connections == 1


def assert_handed_at_their_close(strategy, end, missing=()):
    """Every minute from FIRST_BTC (but the `missing` ones) once and in order, each handed over at
    its close by the run's clock or within a step of 5 s after it, never before, with its closed
    values."""
    assert strategy.starts == [s for s in range(FIRST_BTC, end, MINUTE) if s not in missing], [
        iso(s) for s in strategy.starts]
    early = [(iso(s), (s + MINUTE - at) / 1000) for s, at in zip(strategy.starts, strategy.at) if at < s + MINUTE]
    assert early == [], "handed over before their close (s early)"
    assert all(at <= s + MINUTE + 5000 for s, at in zip(strategy.starts, strategy.at)), [
        (iso(s), (at - s - MINUTE) / 1000) for s, at in zip(strategy.starts, strategy.at)]
    assert strategy.confirms == {"true"}


def skew_warning(seconds, where):
    return (f"[Runtime] Clock skew: the data service's candles arrive about {seconds} s {where} their close by this "
            "machine's clock: check the clock")


# The data service's clock two or four minutes ahead of the machine's: the candles that close
# within that much after the start were sent before the connection and come from history, which
# (by the service's clock) has them already; the stream's come as far before their close. Each
# one is handed over at its close by the machine's clock (those from history 2 s after the first
# one's close at the latest), none before. So too with the service's clock 40 s ahead (more than a
# clock is taken to run ahead before the stream tells it), and the run started a second after the
# service closed the 00:00 minute: the history load has that minute already, so the run knows the
# service sent it before the connection, and it comes from history 2 s after its close, not when
# the stream's first candle shows the service's clock ahead.
@pytest.mark.parametrize("offset, started", [(120_000, FIRST_BTC), (240_000, FIRST_BTC),
                                             (40_000, FIRST_BTC + MINUTE - 40_000 + 1_000)],
                         ids=["2 minutes", "4 minutes", "40 s, the start just after a close"])
def test_candles_from_history_wait_for_their_close_when_the_services_clock_is_ahead(live_venue, feed, capture,
                                                                                   offset, started):
    f, present, strategy = btc_minutes(feed, clock_offset=offset)
    present.set(started)
    end = FIRST_BTC + -(-offset // MINUTE) * MINUTE + 3 * MINUTE  # three of the stream's candles handed over
    # (Steps on whole multiples of 5 s after the start: the candles come then.)
    steps = every_five_seconds(f, present, strategy, started + (FIRST_BTC - started) % 5000, end + 5000)
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert_handed_at_their_close(strategy, end)
    assert [m for (n, m) in records(capture, WARN)] == [skew_warning(offset // 1000, "before")]
    assert records(capture, ERROR) == [] and f.service.stats.connections == 1


# The service's clock 90 s ahead (learnt and named). The connection drops after the stream sent
# the 00:05 candle (at 00:04:30); the service is away until 00:06:35, so it never sends the 00:06
# and 00:07 ones, which closed on its clock meanwhile. The new connection brings a data row at
# once (the stream is back); both candles come from history, the 00:07 one held until its close
# (00:08), not handed over with the 00:06 one. A history that lost the 00:06 one too: it is named
# once, and the 00:07 one still waits for its close.
@pytest.mark.parametrize("history_lost", [False, True], ids=["history has them", "history lost one"])
def test_candles_from_history_after_a_reconnection_wait_for_their_close(live_venue, feed, capture, history_lost):
    f, present, strategy = btc_minutes(feed, clock_offset=90_000)
    dropped = FIRST_BTC + 5 * MINUTE
    lost = [dropped + MINUTE] if history_lost else []
    series = f.service.store.candle_series(BTC_1M)
    for start in lost:
        i = series.starts.index(start)
        del series.starts[i], series.rows[i]
        series._texts = None

    marked = f.options.ws_script

    def script(session, sent, topic, row):
        marked(session, sent, topic, row)
        if int(row["start"]) == dropped and session is present.sessions[0]:
            f.service.refuse_handshakes = 1_000_000
            session.drop()
    f.options.ws_script = script

    def back():
        f.service.refuse_handshakes = 0

    def data_row():
        send_data_row(present.sessions[1], comeback)
        f.marks.append(comeback)
    comeback = dropped + MINUTE + 35_000  # 00:06:35
    end = dropped + 6 * MINUTE
    steps = every_five_seconds(f, present, strategy, FIRST_BTC, end + 5000, {comeback: [
        (None, lambda: True, back), (None, lambda: len(present.sessions) == 2, data_row),
        (None, lambda: strategy.data_rows >= len(f.marks))]}, lost)
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert_handed_at_their_close(strategy, end, lost)
    warnings = [m for (n, m) in records(capture, WARN)]
    assert warnings[:2] == [skew_warning(90, "before"), "Connection unexpectedly closed"], warnings
    named = [f"[Runtime] 1 candle of {BTC_1M}|Normalized from {iso(s)} to {iso(s)} could not be had (the history "
             "service does not have them); the run goes on without them" for s in lost]
    assert [m for m in warnings if "dropped" in m or "could not be had" in m] == named, warnings
    assert f.service.stats.connections == 2


# The machine's clock 40 s ahead of the service's (learnt and named). The service flags the 07:45
# candle closed 60 s before its close by its own clock, with its forming values (20 s before the
# close by the machine's), and sends the closed version at its close (40 s after by the
# machine's): the forming row waits for it, and the strategy gets the closed values, nothing
# dropped. So too for the 07:35 candle, before any offset is known (only the 07:30 one came from
# the stream, 40 s late), and with the machine's clock 90 s ahead, when the forming row comes 30 s
# after the machine's close.
@pytest.mark.parametrize("offset, premature", [
    (-40_000, FIRST_LIVE + 3 * STEP), (-40_000, FIRST_LIVE + STEP), (-90_000, FIRST_LIVE + 3 * STEP),
], ids=["40 s behind", "40 s behind, no offset known yet", "90 s behind"])
def test_a_premature_candle_with_the_clock_behind_waits_for_its_closed_version(live_venue, feed, capture, offset,
                                                                                premature):
    f = feed(clock_offset=offset, ws_from=FIRST_LIVE + offset)
    present = Present(f.service, FIRST_LIVE)
    mark = marking(f)
    f.options.ws_script = mark
    history = f.service.store.candle_series(XRP_5M)
    close = premature + STEP
    closed_row = history.rows[history.starts.index(premature)]
    forming = dict(closed_row, close=closed_row["open"], volume="1", confirm="true")
    assert forming["close"] != closed_row["close"]
    formed = close - 60_000 - offset  # when the forming row comes, by the machine's clock

    def wait(session, moment):
        if moment == close and not getattr(session, "sent_premature", False):
            if not present.wait(session, close - 60_000):
                return False
            session.sent_premature = True
            session.send_json([TOPIC, forming])
            mark(session, 0, TOPIC, forming)
        return present.wait(session, moment)
    f.options.ws_wait = wait
    strategy = Timed()
    strategy.present = present
    candles = consecutive(FIRST_LIVE - STEP, 6)
    k = candles.index(premature)
    before = [s for s in candles[:k] if s + STEP - offset <= formed]  # the candles read before the forming row
    steps = [(s + STEP - offset, seen(strategy, i + 1)) for i, s in enumerate(before)]
    steps += [(formed, lambda: strategy.data_rows >= len(before) + 1)]  # the forming row read
    steps += [(close, lambda: True)] if formed < close else []
    steps += [(s + STEP - offset, seen(strategy, i + 1)) for i, s in enumerate(candles) if i >= len(before)]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts == candles, [iso(s) for s in strategy.starts]
    assert strategy.closes[k] == closed_row["close"]
    assert strategy.at[k] == close - offset
    assert [m for (n, m) in records(capture, WARN)] == [LATE_WARNING.format(-offset // 1000)]
    assert records(capture, ERROR) == []


LATENESS = re.compile(r"\[Runtime\] The data service's candles come about \d+ s after their close by this machine's "
                      r"clock.*; each is handed over as it comes")


# The service sends a row flagged closed 5, 10, 20 or 29 s before its close by its own clock (on
# time, or 5, 40 or 90 s behind this machine's), with the values still forming (close at the open,
# volume 1), then the closed version at its close: as the run's first arrival, and again on a
# later candle (the 3rd of 1m, the 5th of 5m). A premature row is held and its closed version
# takes its place, handed over when it comes, up to 2 s after the close by the service's clock as
# far as the run knows it. Until the run has seen a candle it takes the service's clock as on
# time: a first row that comes within the tolerance of its close by this machine's clock, or after
# it, is taken as closed (with the service behind by about the lead or more, the forming row comes
# after the machine's close, as a late closed candle does); one that comes earlier is held until 2
# s after the machine's close, when the history (as far behind) has not got it either, so it is
# handed over then as the stream sent it, 5 s behind. Either way its closed version, when it comes,
# is named as what the values handed over were not. Candles that come late are named as such;
# nothing else is.
@pytest.mark.parametrize("clock", [0, -5_000, -40_000, -90_000], ids=["on time", "5 s behind", "40 s behind",
                                                                      "90 s behind"])
@pytest.mark.parametrize("interval", ["1m", "5m"])
def test_a_row_flagged_closed_before_its_close_gives_way_to_its_closed_version(live_venue, feed, capture, interval,
                                                                              clock):
    if interval == "1m":
        topic, length, first, later = BTC_1M, MINUTE, FIRST_BTC, 2
        store = btc_store()
    else:
        topic, length, first, later = XRP_5M, STEP, FIRST_LIVE, 4
        store = None
    subscribed = topic + "|Normalized"
    for lead in (5_000, 10_000, 20_000, 29_000):
        capture.records.clear()
        # 30 s before the first candle's close by the service's clock: its rows come after the
        # start, and the history holds the one before it.
        present_at = first + length - 30_000 - clock
        f = feed(store, clock_offset=clock, ws_from=present_at + clock)
        present = Present(f.service, present_at)
        series = f.service.store.candle_series(topic)
        # The candles the stream brings: from the first that closes after the service's present.
        live = [s for s in series.starts if s + length > present_at + clock][:later + 2]
        premature = {live[0]: lead, live[later]: lead}
        forming = {s: dict(series.rows[series.starts.index(s)], confirm="true", volume="1") for s in premature}
        for s, row in forming.items():
            row["close"] = row["open"] if row["open"] != row["close"] else str(float(row["open"]) + 1)

        def wait(session, moment, f=f, present=present):
            start = moment - length
            if start in premature and start not in getattr(session, "premature_sent", set()):
                if not present.wait(session, moment - premature[start]):
                    return False
                session.premature_sent = getattr(session, "premature_sent", set()) | {start}
                session.send_json([subscribed, forming[start]])
                send_data_row(session, start)
            return present.wait(session, moment)
        f.options.ws_wait = wait
        f.options.ws_script = marking(f)
        strategy = Timed()
        strategy.present = present
        steps, rows = [], 0
        for s in live:
            close = s + length - clock  # by this machine's clock
            if s in premature:
                rows += 1
                steps.append((close - premature[s], lambda rows=rows: strategy.data_rows >= rows))
                # 2 s after the machine's close, before the service's: the first row is let go.
                if close - premature[s] < s + length + 2_000 < close:
                    steps.append((s + length + 2_000, lambda s=s: s != live[0] or len(strategy.starts) >= 1))
            rows += 1
            steps.append((close, lambda rows=rows: strategy.data_rows >= rows))
        run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(topic,),
                  datasource_topics=[FUNDING_8H])
        maranthex._flush_logs()

        what = f"{interval}, lead {lead}, clock {clock}"
        # The first arrival taken as closed: it came within the tolerance of its close by this
        # machine's clock, or after it; or let go 2 s after that close, before its closed version.
        taken = lead + clock <= 2_000
        let_go = not taken and clock < -2_000
        assert strategy.starts[-len(live):] == live, (what, [iso(s) for s in strategy.starts])
        handed = dict(zip(strategy.starts, zip(strategy.closes, strategy.at)))
        for s in live:
            closed = series.rows[series.starts.index(s)]["close"]
            if s == live[0] and taken:
                assert handed[s] == (forming[s]["close"], s + length - clock - lead), (what, iso(s))
            elif s == live[0] and let_go:
                assert handed[s] == (forming[s]["close"], s + length + 2_000), (what, iso(s))
            else:
                assert handed[s] == (closed, s + length - clock), (what, iso(s))
        warnings = [m for (n, m) in records(capture, WARN) if not LATENESS.fullmatch(m)]
        let_go_warning = (
            f"[Runtime] The candle of {subscribed} at {iso(live[0])} came flagged closed {(lead + clock) // 1000} s "
            "before its close by this machine's clock and no other version of it came (the history service does not "
            "have it); it is handed over as the stream sent it (the data service's clock is not known yet)")
        assert warnings == ([premature_again(subscribed, live[0], lead // 1000)] if taken else [
            let_go_warning, premature_again(subscribed, live[0], (-clock - 2_000) // 1000)] if let_go else []), (
            what, warnings)
        assert any(LATENESS.fullmatch(m) for (n, m) in records(capture, WARN)) == (clock < 0), what
        assert records(capture, ERROR) == [] and f.service.stats.connections == 1, what


# A closed candle the history has lost (it restarted), sent by a service whose clock runs ahead of
# this machine's (5m 20 s, 1m 40 s) before the offset is known: taken as on time, the clock says
# the row came before its close, so it is held and, 2 s after its close, looked for in history
# (one request). Without it there, it is handed over then as the stream sent it, with a WARN that
# says how long before its close by this machine's clock it came and that the service's clock is
# not known yet, not that its values were sent before its close.
@pytest.mark.parametrize("interval, ahead", [("5m", 20_000), ("1m", 40_000)])
def test_a_closed_candle_the_history_lost_from_a_service_ahead_is_not_called_premature(live_venue, feed, capture,
                                                                                      interval, ahead):
    if interval == "1m":
        f, present, strategy = btc_minutes(feed, clock_offset=ahead)
        topic, length, lost = BTC_1M, MINUTE, FIRST_BTC
    else:
        f = feed(clock_offset=ahead, ws_from=FIRST_LIVE + ahead)
        present = Present(f.service, FIRST_LIVE)
        f.options.ws_script = marking(f)
        strategy = Timed()
        strategy.present = present
        topic, length, lost = XRP_5M, STEP, FIRST_LIVE
    subscribed = topic + "|Normalized"
    series = f.service.store.candle_series(topic)
    i = series.starts.index(lost)
    lost_row = dict(series.rows[i], confirm="true")
    del series.starts[i], series.rows[i]
    series._texts = None
    close = lost + length  # by the service's clock; it comes `ahead` before it by this machine's

    def wait(session, moment):
        # The stream sends the candle the history lost.
        if moment > close and not getattr(session, "sent_lost", False):
            if not present.wait(session, close):
                return False
            session.sent_lost = True
            session.send_json([subscribed, lost_row])
            send_data_row(session, lost)
        return present.wait(session, moment)
    f.options.ws_wait = wait

    def lost_asked(n):
        return lambda: len([r for r in f.service.stats.snapshot()["requests"]
                            if r["query"].get("start") == str(lost)]) >= n
    handed_at = close + 2_000
    steps = [(close - ahead, lambda: strategy.data_rows >= 1),
             (handed_at, lambda: lost_asked(1)() and len(strategy.starts) >= 1),
             (close + length + 2_000, seen(strategy, 2))]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(topic,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts[:2] == [lost, lost + length], [iso(s) for s in strategy.starts]
    assert (strategy.closes[0], strategy.at[0]) == (lost_row["close"], handed_at)
    assert [m for (n, m) in records(capture, WARN)] == [
        f"[Runtime] The candle of {subscribed} at {iso(lost)} came flagged closed {ahead // 1000} s before its close "
        "by this machine's clock and no other version of it came (the history service does not have it); it is "
        "handed over as the stream sent it (the data service's clock is not known yet)"]
    assert records(capture, ERROR) == []
    # One look, one request, 2 s after its close (by the service's clock, `ahead` further on then),
    # after the history load's.
    clocks = [r["clock"] for r in f.service.stats.snapshot()["requests"] if r["query"].get("start") == str(lost)]
    assert [c for c in clocks if c > close] == [close + 2_000 + ahead], clocks


def history_requests(f, start=None):
    """The candle history requests the service got (those of the page that ends at `start`)."""
    return [r for r in f.service.stats.snapshot()["requests"] if r["path"] == "/historical_candles_normalized"
            and (start is None or r["query"].get("start") == str(start))]


# The service's clock 5 s ahead; history fails (503) or has not got the candle (empty) when a
# held candle is looked for there. Before that clock is known (the second live minute, its closed
# row come 5 s before its close here) and after (the 00:04 minute, flagged closed 25 s before its
# close here with its forming values, its closed version left out of the stream): the look is
# made once, one WARN says what is handed over (the values as sent, and how long before its close
# they came), and the candle reaches the strategy at its close, the feed going on. A held row
# judged again once its look failed would be held again, due at once, and looked for in a loop.
@pytest.mark.parametrize("known, history", [(False, "down"), (False, "empty"), (True, "down"), (True, "empty")],
                         ids=["before the clock is known, history down", "before the clock is known, history empty",
                              "after the clock is known, history down", "after the clock is known, history empty"])
def test_a_held_candle_whose_look_in_history_fails_is_looked_for_once(live_venue, feed, capture, known, history):
    f, present, strategy = btc_minutes(feed, clock_offset=5_000)
    series = f.service.store.candle_series(BTC_1M)
    held = FIRST_BTC + (4 if known else 1) * MINUTE
    close = held + MINUTE  # the look comes 2 s after it by this machine's clock (at the next step)
    row = dict(series.rows[series.starts.index(held)], confirm="true", volume="1")
    row["close"] = row["open"] if row["open"] != row["close"] else str(float(row["open"]) + 1)
    if known:
        f.options.ws_skip = lambda topic, r: int(r["start"]) == held

        def wait(session, moment):
            # Its forming row, 20 s before its close by the service's clock.
            if moment == close and not getattr(session, "premature", False):
                if not present.wait(session, moment - 20_000):
                    return False
                session.premature = True
                session.send_json([BTC_1M + "|Normalized", row])
                send_data_row(session, held)
                f.marks.append(held)
            return present.wait(session, moment)
        f.options.ws_wait = wait

    def fail():
        if history == "down":
            f.service.history_down = True
        else:
            f.service.history_closed_by = held  # the minute before it, the last

    def mend():
        f.service.history_down = False
        f.service.history_closed_by = None
    end = FIRST_BTC + 7 * MINUTE
    steps = every_five_seconds(f, present, strategy, FIRST_BTC, end + 5000, {
        close - 5_000: [(None, lambda: True, fail)], close + 5_000: [(None, lambda: True, mend)]})
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert_handed_at_their_close(strategy, end)
    assert strategy.closes == [row["close"] if s == held and known else series.rows[series.starts.index(s)]["close"]
                               for s in strategy.starts]
    why = "the history request failed: history unavailable" if history == "down" else \
        "the history service does not have it"
    if known:
        told = (f"[Runtime] The candle of {BTC_1M}|Normalized at {iso(held)} came flagged closed before its close and "
                f"its closed version did not come ({why}); it is handed over with the values sent 20 s before its close")
        assert [m for (n, m) in records(capture, WARN)] == [early_warning(5), told]
    else:
        told = (f"[Runtime] The candle of {BTC_1M}|Normalized at {iso(held)} came flagged closed 5 s before its close "
                f"by this machine's clock and no other version of it came ({why}); it is handed over as the stream "
                "sent it (the data service's clock is not known yet)")
        assert [m for (n, m) in records(capture, WARN)] == [told, early_warning(5)]
    assert records(capture, ERROR) == [] and f.service.stats.connections == 1
    # One look for it; a few for the whole run (its load, the first two minutes, before the clock
    # is learnt).
    assert len(history_requests(f, held)) == 1, history_requests(f, held)
    assert len(history_requests(f)) <= 4, history_requests(f)


# The service's clock on time, its history 5 s behind its stream. The 00:04 minute, handed over at
# its close, comes again flagged closed 30 or 55 s later with other values (a candle revised after
# its close): that version is dropped and named. It is no word on the service's clock: the next
# minutes come at their close and are handed over then, not held for a closed version as if the
# service's clock ran behind by that much.
@pytest.mark.parametrize("later", [30_000, 55_000])
def test_a_candle_revised_after_its_close_holds_back_no_later_one(live_venue, feed, capture, later):
    f, present, strategy = btc_minutes(feed)
    revised = FIRST_BTC + 4 * MINUTE
    series = f.service.store.candle_series(BTC_1M)
    row = dict(series.rows[series.starts.index(revised)], confirm="true")
    row["close"] = str(float(row["close"]) + 0.5)
    marked = f.options.ws_script

    def script(session, sent, topic, r):
        f.options.history_lag = 5_000  # after the start's history load
        marked(session, sent, topic, r)
    f.options.ws_script = script

    def wait(session, moment):
        if moment == revised + 2 * MINUTE and not getattr(session, "revised", False):
            if not present.wait(session, revised + MINUTE + later):
                return False
            session.revised = True
            session.send_json([BTC_1M + "|Normalized", row])
            send_data_row(session, revised)
            f.marks.append(revised)
        return present.wait(session, moment)
    f.options.ws_wait = wait
    end = FIRST_BTC + 8 * MINUTE
    steps = every_five_seconds(f, present, strategy, FIRST_BTC, end + 5000)
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert_handed_at_their_close(strategy, end)
    assert strategy.closes == [series.rows[series.starts.index(s)]["close"] for s in strategy.starts]
    assert [m for (n, m) in records(capture, WARN)] == [
        f"[Runtime] The candle of {BTC_1M}|Normalized at {iso(revised)} came flagged closed again {later // 1000} s "
        "after the version handed over, with other values: the values handed over were not its final ones; this "
        "version is dropped"]
    assert records(capture, ERROR) == [] and f.service.stats.connections == 1


PAIRS = ("BTC/USDT", "ETH/USDT", "XRP/USDT")
PAIR_TOPICS = tuple(f"candles-1m-{pair}-bybit" for pair in PAIRS)


def pairs_store() -> Store:
    """Two hours of minutes of each of PAIRS around FIRST_BTC (seeded walks), and the bundled
    data topics."""
    from hand_candles import walk
    from tools.datasource_service.data import _series, symbol_key

    folder = os.path.join(ROOT, "examples", "data")
    with open(os.path.join(folder, "datasets.json"), encoding="utf-8") as fh:
        manifest = json.load(fh)
    manifest["candles"] = []
    store = Store(folder, manifest)
    for k, pair in enumerate(PAIRS):
        store._candles[(symbol_key(pair), MINUTE)] = _series(MINUTE, walk(FIRST_BTC - HOUR, 120, seed=k + 7))
    return store


def early_warning(seconds):
    return skew_warning(seconds, "before")


def late_warning(seconds, since=None):
    if since is None:
        return LATE_WARNING.format(seconds)
    return (f"[Runtime] The data service's candles come about {seconds} s after their close by this machine's clock "
            f"since the one of {since} (its feed lags, or its clock went behind); each is handed over as it comes")


# Three pairs of minutes on one feed, whose service's clock runs on time, 5 or 40 s behind this
# machine's, or 5 or 40 s ahead of it. The service flags rows closed before their close (at their
# close by its clock less the lead given per pair, with the values still forming: close at the
# open, volume 1), then sends their closed version at their close: once, on the third candle of
# each pair (the three at the same moment, or at leads of 5, 10 and 20 s); or on every candle
# after the first, the three at the same moment. Or its feed stalls 20 s once, on the fifth candle
# of every pair, or on the second, before the service's clock is known (the next candles, which
# come on time after the stall's late ones, are looked for in history at once, which has them); or
# its clock goes back 25 s from the fourth candle on, rows flagged closed 20 s early on every
# candle (each then comes 5 s after its close by this machine's clock, still forming); or it goes
# back 45 s from the second candle on, or 40 s from the third, before the service's clock is known
# (each premature row then comes 25 or 20 s after its close by this machine's clock, still forming:
# later than the candles before showed that clock, it is looked for in history at once, which has
# not got it, and waits for its closed version). Or the service sends every candle's forming row
# again right after its closed version (a stale row: its values are those before the close). A
# premature row is no evidence of the service's clock, and three pairs' rows that come together
# count as one candle's: each candle reaches the strategy once, in close order, never before its
# close by this machine's clock, with its closed values, when its closed version comes (at its
# close at the earliest; the first two from history 2 s after their close while a clock ahead is
# still to be learnt); the WARNs name the service's clock as it is (a stall as late candles),
# nothing else.
@pytest.mark.parametrize("clock, premature, leads, stall, warned", [
    (0, "once", (20_000, 20_000, 20_000), None, []),
    (0, "every", (20_000, 20_000, 20_000), None, []),
    (-5_000, "once", (5_000, 10_000, 20_000), None, [late_warning(5)]),
    (-40_000, "every", (20_000, 20_000, 20_000), None, [late_warning(40)]),
    (5_000, "once", (10_000, 10_000, 10_000), None, [early_warning(5)]),
    (40_000, "every", (20_000, 20_000, 20_000), None, [early_warning(40)]),
    (0, None, (), (4, 20_000), [late_warning(20, f"{PAIR_TOPICS[0]}|Normalized at 2022-01-10T00:04:00Z")]),
    (0, None, (), (1, 20_000), [late_warning(20, f"{PAIR_TOPICS[0]}|Normalized at 2022-01-10T00:01:00Z")]),
    (0, "every", (20_000, 20_000, 20_000), (3, 25_000, "on"),
     [late_warning(25, f"{PAIR_TOPICS[0]}|Normalized at 2022-01-10T00:03:00Z")]),
    (0, "every", (20_000, 20_000, 20_000), (1, 45_000, "on"),
     [late_warning(45, f"{PAIR_TOPICS[0]}|Normalized at 2022-01-10T00:01:00Z")]),
    (0, "every", (20_000, 20_000, 20_000), (2, 40_000, "on"),
     [late_warning(40, f"{PAIR_TOPICS[0]}|Normalized at 2022-01-10T00:02:00Z")]),
    (0, "stale", (20_000, 20_000, 20_000), None, []),
    (40_000, "stale", (20_000, 20_000, 20_000), None, [early_warning(40)]),
], ids=["on time, once", "on time, every candle", "5 s behind, once", "40 s behind, every candle", "5 s ahead, once",
        "40 s ahead, every candle", "a stall", "a stall before the clock is known", "a jump back, every candle",
        "a jump back of 45 s before the clock is known", "a jump back of 40 s before the clock is known",
        "on time, stale forming rows after the closed ones", "40 s ahead, stale forming rows after the closed ones"])
def test_premature_rows_of_several_pairs_teach_no_clock(live_venue, feed, capture, clock, premature, leads, stall,
                                                        warned):
    live_venue.bybit.list_symbol("ETHUSDT")
    f = feed(pairs_store(), clock_offset=clock, ws_from=FIRST_BTC + clock)
    present = Present(f.service, FIRST_BTC)
    f.marks = []
    mark = marking(f)

    def script(session, sent, topic, row):
        mark(session, sent, topic, row)
        f.marks.append(int(row["start"]))
        if (topic.removesuffix("|Normalized"), int(row["start"])) in stale:
            # Its forming row again, after its closed version.
            session.send_json([topic, forming(topic.removesuffix("|Normalized"), int(row["start"]))])
            send_data_row(session, int(row["start"]))
            f.marks.append(int(row["start"]))
    f.options.ws_script = script
    series = {t: f.service.store.candle_series(t) for t in PAIR_TOPICS}

    def forming(topic, start):
        row = dict(series[topic].rows[series[topic].starts.index(start)], confirm="true", volume="1")
        row["close"] = row["open"] if row["open"] != row["close"] else str(float(row["open"]) + 1)
        return row
    # The candles the stream brings: six of each pair, from the first that closes after the start.
    starts = [s for s in series[PAIR_TOPICS[0]].starts if s + MINUTE > FIRST_BTC + clock][:6]
    flagged = {}  # (topic, start) -> lead
    for k, topic in enumerate(PAIR_TOPICS[:len(leads)]):
        for i, start in enumerate(starts):
            if (premature == "once" and i == 2) or (premature in ("every", "stale") and i >= 1):
                flagged[(topic, start)] = leads[k]
    stale = set(flagged) if premature == "stale" else set()
    # By the service's close: once, or from then on (its clock went back that much).
    stalled = (starts[stall[0]:] if len(stall) > 2 else [starts[stall[0]]]) if stall else []
    delay = {s + MINUTE: stall[1] for s in stalled}

    def wait(session, moment):
        # The premature rows closing at `moment` first (the earliest first), each with a data row.
        due = sorted(((lead, t, s) for (t, s), lead in flagged.items() if s + MINUTE == moment), reverse=True)
        for lead, topic, start in due:
            if (topic, start) in getattr(session, "premature_sent", set()):
                continue
            if not present.wait(session, moment - lead + delay.get(moment, 0)):
                return False
            session.premature_sent = getattr(session, "premature_sent", set()) | {(topic, start)}
            session.send_json([topic + "|Normalized", forming(topic, start)])
            send_data_row(session, start)
            f.marks.append(start)
        return present.wait(session, moment + delay.get(moment, 0))
    f.options.ws_wait = wait
    strategy = Timed()
    strategy.present = present
    # By this machine's clock: each candle's close, when its closed version comes, and when it is
    # handed over: when its closed version comes, at its close at the earliest; with the service's
    # clock ahead, the first two candles (before that clock is learnt) when history gives them, 2 s
    # after their close.
    candles = [(t, s) for s in starts for t in PAIR_TOPICS]
    close = {c: c[1] + MINUTE for c in candles}
    came = {c: c[1] + MINUTE + delay.get(c[1] + MINUTE, 0) - clock for c in candles}
    by = {c: max(close[c], came[c]) + (2_000 if clock > 0 and c[1] in starts[:2] else 0) for c in candles}
    moments = sorted({close[c] for c in candles} | set(came.values()) | set(by.values()) |
                     {s + MINUTE - lead - clock + delay.get(s + MINUTE, 0) for (t, s), lead in flagged.items()})
    steps = [(at, lambda at=at: present.sent_due() and strategy.data_rows >= len(f.marks) and
              len(strategy.starts) >= sum(1 for c in candles if by[c] <= at)) for at in moments]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=PAIR_TOPICS,
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    got = list(zip(strategy.topics, strategy.starts))
    assert sorted(got) == sorted(candles), got
    assert strategy.starts == sorted(strategy.starts), "in close order"
    for (topic, start), value, at in zip(got, strategy.closes, strategy.at):
        c = (topic, start)
        assert value == series[topic].rows[series[topic].starts.index(start)]["close"], ("forming values", c)
        assert close[c] <= at <= by[c], (c, (at - close[c]) / 1000)
    assert strategy.confirms == {"true"}
    assert [m for (n, m) in records(capture, WARN)] == warned
    assert records(capture, ERROR) == [] and f.service.stats.connections == 1


# Three pairs of minutes, the service's clock 40 s ahead (learnt from the third candle on): each
# closed row is held until its close here. The fourth candle of every pair is sent again 20 s
# after the service's close (20 s before the close here) with other values: a revision of a
# closed candle that came on time by the clock as known. Every pair alike gets the revised values
# at its close; the clock stays known (the next candles are handed over at their close as they
# came, none looked for in history) and no WARN but the clock's.
def test_a_revision_of_held_candles_of_several_pairs_is_taken_for_each(live_venue, feed, capture):
    live_venue.bybit.list_symbol("ETHUSDT")
    ahead = 40_000
    f = feed(pairs_store(), clock_offset=ahead, ws_from=FIRST_BTC + ahead)
    present = Present(f.service, FIRST_BTC)
    f.marks = []
    mark = marking(f)

    def script(session, sent, topic, row):
        mark(session, sent, topic, row)
        f.marks.append(int(row["start"]))
    f.options.ws_script = script
    series = {t: f.service.store.candle_series(t) for t in PAIR_TOPICS}
    starts = [s for s in series[PAIR_TOPICS[0]].starts if s + MINUTE > FIRST_BTC + ahead][:6]
    revised = starts[3]

    def revision(topic):
        row = dict(series[topic].rows[series[topic].starts.index(revised)], confirm="true")
        row["close"] = str(float(row["close"]) + 0.5)
        return row

    def wait(session, moment):
        if moment == revised + 2 * MINUTE and not getattr(session, "revised", False):
            if not present.wait(session, revised + MINUTE + 20_000):
                return False
            session.revised = True
            for topic in PAIR_TOPICS:
                session.send_json([topic + "|Normalized", revision(topic)])
                send_data_row(session, revised)
                f.marks.append(revised)
        return present.wait(session, moment)
    f.options.ws_wait = wait
    strategy = Timed()
    strategy.present = present
    # By this machine's clock: each candle at its close; the first two (before the clock is
    # learnt) from history 2 s after it, at the next step.
    by = {s: s + MINUTE + (5_000 if s in starts[:2] else 0) for s in starts}
    steps = [(at, lambda at=at: present.sent_due() and strategy.data_rows >= len(f.marks) and
              len(strategy.starts) >= 3 * sum(1 for s in starts if by[s] <= at))
             for at in range(FIRST_BTC, starts[-1] + MINUTE + 5_001, 5_000)]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=PAIR_TOPICS,
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    got = list(zip(strategy.topics, strategy.starts))
    assert sorted(got) == sorted((t, s) for t in PAIR_TOPICS for s in starts), got
    assert strategy.starts == sorted(strategy.starts), "in close order"
    for (topic, start), value, at in zip(got, strategy.closes, strategy.at):
        want = revision(topic)["close"] if start == revised else series[topic].rows[series[topic].starts.index(start)][
            "close"]
        assert (value, at) == (want, by[start]), (topic, iso(start))
    assert [m for (n, m) in records(capture, WARN)] == [early_warning(40)]
    assert records(capture, ERROR) == [] and f.service.stats.connections == 1
    # The clock kept: no candle after the first two looked for in history.
    assert [r["query"] for r in history_requests(f) if int(r["query"]["start"]) >= starts[2]] == []


def live_candles_overdue(length):
    """How late after its close a candle of `length` ms is overdue: half an interval, at least 5 s."""
    return max(length // 2, 5_000)


# Minutes beside hours, on a present the test moves: after the 00:02 minute the stream goes mute
# (it answers pings but sends nothing), or it drops and its next connection is mute. A connection
# is judged by the first of its topics whose live candle is overdue, whatever its longer topics:
# the established one once the 00:03 minute is overdue (00:04:30; it brought nothing since that
# minute was due), the new one, made at 00:03, once the first minute it owes is: the 00:03 one (the
# same moment), although history gave that minute 2 s after its close, the stream being down,
# whether the run took the connection up before history's answer or after it. The minute comes
# from history, the connection is dropped for another, and the minutes come live again from 00:04,
# each once and in order; the log names each step.
@pytest.mark.parametrize("fault, warned, connections", [
    ("silent", [f"[Runtime] The candle of {BTC_1M}|Normalized at 2022-01-10T00:03:00Z is overdue (the last one handed "
                "over is of 2022-01-10T00:02:00Z); it is fetched from history, as are the next ones until the stream "
                "brings them again",
                "[Runtime] The candle stream has brought nothing since a live candle was due while it stayed "
                "connected; it is reconnected"], 2),
    ("dropped, then a mute connection", [
        "Connection unexpectedly closed",
        "[Runtime] The candle stream's new connection has brought no row when a live candle was due; it is "
        "reconnected"], 3),
])
def test_a_mute_connection_beside_a_longer_topic_is_judged_by_its_first_overdue_candle(live_venue, feed, capture,
                                                                                      fault, warned, connections):
    f = feed(btc_store(), ws_from=FIRST_BTC)
    present = Present(f.service, FIRST_BTC)
    sessions = []

    def wait(session, moment):
        if session not in sessions:
            sessions.append(session)
        if fault != "silent" and sessions.index(session) == 1:
            session.silence()  # taken, subscribed, and mute
            return False
        return present.wait(session, moment)
    f.options.ws_wait = wait
    f.options.ws_script = after(3, lambda session, row: session.silence() if fault == "silent" else session.drop())
    strategy = Timed()
    strategy.present = present
    overdue = FIRST_BTC + 4 * MINUTE + live_candles_overdue(MINUTE) + 1
    steps = [(FIRST_BTC + k * MINUTE, seen(strategy, k)) for k in (1, 2)]
    if fault == "silent":
        steps.append((FIRST_BTC + 3 * MINUTE, seen(strategy, 3)))
    else:
        # The new connection is made (subscribed: the service has begun its feed) at 00:03, before
        # the 00:03 minute closes; then the run has taken it up (whenever it does) and history has
        # given that minute, before the present moves on.
        awaited = maranthex._candle_connections_awaited()
        steps += [(FIRST_BTC + 3 * MINUTE, lambda: len(strategy.starts) >= 3 and len(sessions) == 2),
                  (FIRST_BTC + 4 * MINUTE + 2_000, lambda: len(strategy.starts) >= 4
                   and maranthex._candle_connections_awaited() >= awaited + 2)]
    steps += [(overdue, lambda: f.service.stats.connections == connections and len(sessions) == connections
               and len(strategy.starts) >= 4),
              (FIRST_BTC + 5 * MINUTE, seen(strategy, 5)), (FIRST_BTC + 6 * MINUTE, seen(strategy, 6))]
    run_until(live_venue.keys_file(), strategy, moving(present, steps),
              candle_topics=(BTC_1M, "candles-1h-BTC/USDT-bybit"))
    maranthex._flush_logs()

    assert list(zip(strategy.topics, strategy.starts)) == [(BTC_1M, FIRST_BTC + k * MINUTE) for k in range(6)]
    assert strategy.at == [FIRST_BTC + (k + 1) * MINUTE for k in range(3)] + [
        overdue if fault == "silent" else FIRST_BTC + 4 * MINUTE + 2_000] + [
        FIRST_BTC + (k + 1) * MINUTE for k in (4, 5)]
    warnings = [m for (n, m) in records(capture, WARN)]
    assert warnings[:-1] == warned and len(back_lines(capture)) == 1 and warnings[-1] == back_lines(capture)[0], warnings
    assert re.fullmatch(r"\[Runtime\] The candle stream is back; live candles were missing for [\d.]+s \((\d) failed "
                        r"attempts?\); filled from history: .*", warnings[-1]).group(1) == str(connections - 2)
    assert records(capture, ERROR) == []
    assert f.service.stats.connections == connections


# A feed that lags now and then: from the 4th 5m candle on every other one comes 180 s after its
# close (a new connection goes on with what the feed owes), while the history has each at its
# close. The first late candle is overdue first: history gives it, and the stream, which brought
# nothing since, is reconnected; the candle then comes on the new connection, after history gave
# it: the feed lags. That is named once, and the next late candles come from history when overdue
# as quietly, the connection kept: every candle once, in order, with its closed values. So too
# when the service flags each late candle closed 20 s before its close first (that version, still
# forming, comes after history gave the candle: it is dropped, and tells the lag as well).
@pytest.mark.parametrize("premature", [False, True])
def test_a_feed_that_lags_now_and_then_is_named_once_and_not_reconnected_for_it(live_venue, feed, capture, premature):
    f = feed(ws_resume_sent=True)
    present = Present(f.service, FIRST_LIVE)
    live = consecutive(FIRST_LIVE, 8)
    late = {s + STEP: 180_000 for s in live[3::2]}  # by their close
    history = f.service.store.candle_series(XRP_5M)

    def wait(session, moment):
        if premature and moment in late and moment not in getattr(session, "early_sent", set()):
            if not present.wait(session, moment - 20_000 + late[moment]):
                return False
            session.early_sent = getattr(session, "early_sent", set()) | {moment}
            row = dict(history.rows[history.starts.index(moment - STEP)], confirm="true")
            row["close"] = str(float(row["close"]) + 0.5)
            session.send_json([TOPIC, row])
        return present.wait(session, moment + late.get(moment, 0))
    f.options.ws_wait = wait
    f.options.ws_script = marking(f)
    strategy = Timed()
    strategy.present = present
    overdue = STEP // 2 + 1  # after a candle's close
    steps = []
    for k, s in enumerate(live):
        close = s + STEP
        if close not in late:
            steps.append((close, lambda k=k: len(strategy.starts) >= k + 1 and strategy.data_rows >= k + 1))
            continue
        if k == 3:
            # History gives it; the stream is reconnected, and the new connection's feed begun.
            steps.append((close + overdue, lambda k=k: len(strategy.starts) >= k + 1 and
                          f.service.stats.connections == 2 and len(present.sessions) == 2))
        else:
            steps.append((close + overdue, lambda k=k: len(strategy.starts) >= k + 1))
        steps.append((close + late[close], lambda k=k: strategy.data_rows >= k + 1))
    run_until(live_venue.keys_file(), strategy, moving(present, steps), datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts == live, [iso(s) for s in strategy.starts]
    assert strategy.at == [s + STEP + (overdue if s + STEP in late else 0) for s in live]
    assert strategy.closes == [history.rows[history.starts.index(s)]["close"] for s in live]
    warnings = [m for (n, m) in records(capture, WARN)]
    if premature:
        # (It comes the time the present moves on after history gave the candle.)
        dropped = [re.escape(f"[Runtime] The candle of {TOPIC} at {iso(s)} came flagged closed again ") + r"\d+" +
                   re.escape(" s after the version handed over from history, with other values: the values handed "
                             "over were not its final ones; this version is dropped") for s in live[3::2]]
        # (The run may end before the last late candle's premature version comes.)
        got = [m for m in warnings if "is dropped" in m]
        assert all(re.fullmatch(d, m) for d, m in zip(dropped, got)) and 2 <= len(got) <= len(dropped), warnings
        warnings = [m for m in warnings if "is dropped" not in m]
    assert warnings[:3] == [
        f"[Runtime] The candle of {TOPIC} at {iso(live[3])} is overdue (the last one handed over is of "
        f"{iso(live[2])}); it is fetched from history, as are the next ones until the stream brings them again",
        "[Runtime] No topic has brought a live candle when due while the stream stayed connected; it is reconnected",
        f"[Runtime] The data service's feed lags: the candle of {TOPIC} at {iso(live[3])} came 180 s after its "
        "close, after history gave it; while candles come that late, those overdue come from history meanwhile and "
        "the stream is not taken for a silent one"], warnings
    assert warnings[3:] == back_lines(capture) and len(warnings) == 4, warnings
    assert records(capture, ERROR) == [] and f.service.stats.connections == 2


class Told(Timed):
    """Records, besides, whether the run had said how late the candles come when the first one
    that came late reached `on_candle_closed`."""

    def __init__(self, capture, present, late_from):
        super().__init__()
        self.capture, self.present, self.late_from = capture, present, late_from
        self.told_first: bool | None = None

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        if self.told_first is None and self.starts[-1] >= self.late_from:
            maranthex._flush_logs()
            self.told_first = any(LATENESS.fullmatch(m) for (n, m) in records(self.capture, WARN))


# A data service whose candles come more than the reach of a clock offset (5 minutes) after their
# close: 310, 400 or 600 s behind from the start, or 400 s behind from the 4th candle on (its
# history as far behind), of 5m or of 1m candles. Each candle reaches the strategy as it comes,
# that late, with its closed values, in order; before the first of them the run has said how late
# they come (once); and it does not reconnect while they keep coming. Mid-run, the first late
# candle is overdue first: fetched from history (which lags too) and, as no topic brings a
# candle, the stream reconnected. A new connection that brings no row by the time its first live
# candle is overdue is dropped for another, without a line that the stream is back: the 1m one,
# whose first live candle is overdue minutes before the first late candle comes (a second before
# it, the present moves there first; the 5m one's is overdue only after it comes). The connection
# that brings the first late candle is kept, and the lag is then named as such. So too for a feed
# 200 s behind a history that is current (its stream lags, not its clock; later than a 5m candle is
# overdue): the history load gives the candle the stream brings first, whose version from the
# stream tells how late the stream's candles come, so none is taken for overdue (fetched from
# history first, the stream reconnected).
@pytest.mark.parametrize("lag, late_from, interval, history", [
    (310_000, 0, "5m", "behind"), (400_000, 0, "5m", "behind"), (600_000, 0, "5m", "behind"),
    (400_000, 3, "5m", "behind"), (400_000, 3, "1m", "behind"), (200_000, 0, "5m", "current"),
], ids=["310 s", "400 s", "600 s", "400 s from the 4th candle", "400 s from the 4th 1m candle",
        "200 s, its history current"])
def test_a_service_minutes_behind_is_followed_and_named(live_venue, feed, capture, lag, late_from, interval, history):
    topic, length, first, store = (XRP_5M, STEP, FIRST_LIVE, None) if interval == "5m" else (
        BTC_1M, MINUTE, FIRST_BTC, btc_store())
    subscribed = topic + "|Normalized"
    behind = -lag if late_from == 0 else 0
    current = history == "current"
    # Each closed candle right after its open row, as a service that sends the forming candle does.
    f = feed(store, clock_offset=behind, ws_from=first + behind, ws_partials=True,
             history_lag=behind if current else 0)
    present = Present(f.service, first)
    f.options.ws_wait = present.wait
    f.options.ws_script = marking(f)
    series = f.service.store.candle_series(topic)
    live = [s for s in series.starts if s + length > first + (0 if current else behind)][:late_from + 4]
    strategy = Told(capture, present, live[late_from])

    def fall_behind():
        f.options.clock_offset = -lag
        f.options.history_lag = lag
        f.asked = len(f.service.stats.snapshot()["requests"])
    def read(n):
        # The n-th candle handed over, and the stream's n-th live candle read (the data row after it).
        return lambda: len(strategy.starts) >= n and strategy.data_rows >= n + current
    # The stream's first candle, which the history load gave, read.
    steps = [(first + lag, lambda: strategy.data_rows >= 1)] if current else []
    steps += [(s + length, read(k + 1)) for k, s in enumerate(live[:late_from])]
    awaited = maranthex._candle_connections_awaited()

    def taken_up(n):
        # Connection n made and taken up: history asked for what closed meanwhile (the candle the
        # stream owes among them; by the overdue look that made the reconnection, moments before,
        # the page is not asked again); the run awaiting its candles from this present, history's
        # answer read; and its feed begun (waiting for its first row: it goes on from the service's
        # present when it begins, so it begins before the present moves on).
        def done():
            stats = f.service.stats.snapshot()
            return (stats["connections"] == n and maranthex._candle_connections_awaited() >= awaited + n
                    and len(present.sessions) == n)
        return done
    if late_from:
        # Reconnected once the first late candle is overdue (history asked for that candle first);
        # a second before the first late candle comes, the 1m one's silent new connection dropped
        # for another.
        overdue = live[late_from] + length + live_candles_overdue(length) + 1
        steps += [(None, lambda: True, fall_behind),
                  (overdue, lambda: len(f.service.stats.snapshot()["requests"]) > f.asked and taken_up(2)())]
        if interval == "5m":
            def forming_row():
                # The new connection's first row: the late candle, still forming (before its closed
                # version on the connection, so read first).
                row = dict(series.rows[series.starts.index(live[late_from])], confirm="false")
                present.sessions[-1].send_json([subscribed, row])
            steps += [(None, lambda: True, forming_row)]
        if interval == "1m":
            steps.append((live[late_from] + length + lag - 1000, taken_up(3)))
    steps += [(s + length + lag, read(late_from + k + 1)) for k, s in enumerate(live[late_from:])]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(topic,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts == live, [iso(s) for s in strategy.starts]
    assert strategy.at == [s + length + (lag if k >= late_from else 0) for k, s in enumerate(live)]
    assert strategy.closes == [series.rows[series.starts.index(s)]["close"] for s in live]
    assert strategy.told_first
    assert records(capture, ERROR) == []
    warnings = [m for (n, m) in records(capture, WARN)]
    if not late_from:
        assert warnings == [LATE_WARNING.format(lag // 1000)] and f.service.stats.connections == 1
        return
    first_late = f"{subscribed} at {iso(live[late_from])}"
    connections = f.service.stats.connections
    silent = ["[Runtime] The candle stream's new connection has brought no row when a live candle was due; it is "
              "reconnected"] * (connections - 2)
    # The lag named before the first late candle is handed over; the stream back once it is (the
    # forming row before it does not make it back): how long that candle was missing.
    assert len(warnings) == 4 + len(silent) and warnings[0].startswith(
        f"[Runtime] The candle of {first_late} is overdue") and (
        warnings[1] == "[Runtime] No topic has brought a live candle when due while the stream stayed connected; it is "
                       "reconnected") and warnings[2:-2] == silent and (
        warnings[-2] == f"[Runtime] The data service's candles come about {lag // 1000} s after their close by this "
                        f"machine's clock since the one of {first_late} (its feed lags, or its clock went behind); "
                        "each is handed over as it comes") and warnings[-1].startswith(
        f"[Runtime] The candle stream is back; live candles were missing for {lag // 1000}s "), warnings
    assert connections == (2 if interval == "5m" else 3)


# A data service that never sends "confirm": said once; each candle comes from history 2 s
# after its close (the stream's rows update the market only: they reach no handler and are not
# among the data maps' rows), and the stream, whose rows keep coming, is not taken for a silent
# one.
def test_a_service_that_never_flags_a_close_hands_each_candle_over_from_history(live_venue, feed, capture):
    f = feed(ws_confirm=False)
    present = Present(f.service, FIRST_LIVE)
    f.options.ws_wait = present.wait
    f.options.ws_script = marking(f)
    strategy = Timed()
    strategy.present = present
    live = consecutive(FIRST_LIVE, 6)
    steps = []
    for k, start in enumerate(live):
        # The row read (the data row after it), then the candle from history.
        steps += [(start + STEP, lambda k=k: strategy.data_rows >= k + 1), (start + STEP + 2000, seen(strategy, k + 1))]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts == live, [iso(s) for s in strategy.starts]
    assert strategy.at == [s + STEP + 2000 for s in live], [iso(t) for t in strategy.at]
    history = f.service.store.candle_series(XRP_5M)
    assert strategy.closes == [history.rows[history.starts.index(s)]["close"] for s in live]
    assert strategy.confirms == {"true"} and strategy.data_topics == {FUNDING_8H}  # the data rows alone
    assert [m for (n, m) in records(capture, WARN)] == [
        f"[Runtime] The data service's candles carry no confirm column ({TOPIC}): none is taken as closed from the "
        "stream; each candle is handed over from history shortly after its close, and the stream's rows update the "
        "trader's market only"]
    assert records(capture, ERROR) == [] and f.service.stats.connections == 1


# A feed of minutes that lags now and then by more than an interval: from the 00:03 minute on
# every other one comes 180 s after its close, after the two that follow it (which come on time).
# The first late minute is overdue first: history gives it, and the stream, which brought nothing
# since it was due, is reconnected; so is the next connection when the second late minute is
# overdue, before the first has come (nothing tells the lag yet). Then the first comes, after
# history gave it and after the minutes that follow it: the feed lags, named once, and the late
# minutes after it come from history when overdue, quietly, the connection kept. Every minute
# reaches the strategy once, in order, with its closed values.
def test_a_late_candle_that_comes_after_the_next_ones_tells_the_feeds_lag(live_venue, feed, capture):
    f = feed(btc_store(), ws_from=FIRST_BTC)
    present = Present(f.service, FIRST_BTC)
    series = f.service.store.candle_series(BTC_1M)
    live = [FIRST_BTC + k * MINUTE for k in range(13)]
    arrives = {s: s + MINUTE + (180_000 if k >= 3 and k % 2 else 0) for k, s in enumerate(live)}
    sent = []  # the minutes the feed has sent (on whichever connection), in order

    def wait(session, moment):
        # Each event of the service is left out; the feed sends every minute when it arrives (on
        # the connection open then), each followed by a data row.
        if not present.wait(session, moment):
            return False
        for s in sorted((s for s in live if s not in sent and arrives[s] <= moment), key=lambda s: (arrives[s], s)):
            session.send_json([BTC_1M + "|Normalized", dict(series.rows[series.starts.index(s)], confirm="true")])
            send_data_row(session, s)
            sent.append(s)
        return True
    f.options.ws_wait = wait
    f.options.ws_skip = lambda topic, row: topic.startswith("candles")
    strategy = Timed()
    strategy.present = present
    overdue = live_candles_overdue(MINUTE) + 1
    # By this machine's clock: when each minute reaches the strategy (a late one from history when
    # overdue).
    handed = {s: s + MINUTE + (overdue if arrives[s] > s + MINUTE else 0) for s in live}
    end = max(handed.values())  # the late minutes that arrive later are not waited for
    moments = sorted(at for at in set(arrives.values()) | set(handed.values()) if at <= end)
    # The connections made by then: one more at each of the two late minutes' overdue moments.
    def connections(at):
        return 1 + sum(1 for k in (3, 5) if at >= handed[live[k]])
    awaited = maranthex._candle_connections_awaited()
    # Each step waits for the connections due by its moment to be made and taken up by the run
    # (awaiting its candles from this present) and their feed begun, so the present never moves on
    # while a reconnection is under way.
    steps = [(at, lambda at=at: present.sent_due() and strategy.data_rows >= len(sent) and
              len(strategy.starts) >= sum(1 for s in live if handed[s] <= at) and
              f.service.stats.connections == connections(at) and
              maranthex._candle_connections_awaited() >= awaited + connections(at) and
              len(present.sessions) == connections(at)) for at in moments]
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert strategy.starts == live, [iso(s) for s in strategy.starts]
    assert strategy.at == [handed[s] for s in live]
    assert strategy.closes == [series.rows[series.starts.index(s)]["close"] for s in live]
    def overdue_warning(k):
        return (f"[Runtime] The candle of {BTC_1M}|Normalized at {iso(live[k])} is overdue (the last one handed over "
                f"is of {iso(live[k - 1])}); it is fetched from history, as are the next ones until the stream brings "
                "them again")
    reconnected = ("[Runtime] No topic has brought a live candle when due while the stream stayed connected; it is "
                   "reconnected")
    back = back_lines(capture)
    assert [m for (n, m) in records(capture, WARN)] == [
        overdue_warning(3), reconnected, back[0], overdue_warning(5), reconnected,
        f"[Runtime] The data service's feed lags: the candle of {BTC_1M}|Normalized at {iso(live[3])} came 180 s after "
        "its close, after history gave it; while candles come that late, those overdue come from history meanwhile "
        "and the stream is not taken for a silent one", back[1]]
    assert records(capture, ERROR) == [] and f.service.stats.connections == 3


class RowsRead:
    """How many rows the stream's readers had read at `count()`; `since(n)`, a step's condition:
    `n` more have been read since (dated by the present as it stood then)."""

    def __init__(self):
        self.base = 0

    def count(self) -> None:
        self.base = maranthex._candle_rows_read()

    def since(self, n):
        return lambda: maranthex._candle_rows_read() >= self.base + n


# A row is judged by the moment the stream's reader read it, however long it waited behind a
# handler. The service's clock on time; the 00:03 minute comes flagged closed 20 s before its close
# with forming values, behind a data row whose handler holds the run. "closed row waits": its
# closed row is read at its close while the run is held, history fails, and the run is let go 5 s
# after the close (past the 2 s its closed version is awaited): the closed row, read in time, takes
# the held one's place. "premature row waits": the run is let go 1 s before the close (the
# premature row, taken then, would pass for a closed one of a service on time) and its closed row
# is left out of the stream: the held row is looked for in history, which has its closed values.
# Either way every minute comes once with its closed values, and nothing is named.
@pytest.mark.parametrize("fault", ["closed row waits", "premature row waits"])
def test_a_row_that_waited_behind_a_handler_is_judged_by_when_it_was_read(live_venue, feed, capture, fault):
    f, present, strategy = btc_minutes(feed)
    series = f.service.store.candle_series(BTC_1M)
    held = FIRST_BTC + 3 * MINUTE
    close = held + MINUTE
    row = dict(series.rows[series.starts.index(held)], confirm="true", volume="1")
    row["close"] = row["open"] if row["open"] != row["close"] else str(float(row["open"]) + 1)
    released, blocked = threading.Event(), threading.Event()

    class Holding(Timed):
        async def on_datasource_interval(self, trader, topic, data):
            await super().on_datasource_interval(trader, topic, data)
            # The data row sent before the premature one holds the run.
            if int(data[topic][-1]["start"]) == held + 1 and not blocked.is_set():
                blocked.set()
                while not released.is_set():
                    await asyncio.sleep(0.01)
    strategy = Holding()
    strategy.present = present
    if fault == "premature row waits":
        f.options.ws_skip = lambda topic, r: int(r["start"]) == held

    def wait(session, moment):
        if moment == close and not getattr(session, "premature", False):
            if not present.wait(session, moment - 20_000):
                return False
            session.premature = True
            send_data_row(session, held + 1)
            session.send_json([BTC_1M + "|Normalized", row])
            send_data_row(session, held)
            f.marks += [held, held]
        return present.wait(session, moment)
    f.options.ws_wait = wait

    def fail():
        f.service.history_down = True

    def mend():
        f.service.history_down = False
    end = FIRST_BTC + 7 * MINUTE
    steps = every_five_seconds(f, present, strategy, FIRST_BTC, close - 25_000)
    read = RowsRead()
    steps.append((close - 20_000, blocked.is_set, read.count))
    if fault == "closed row waits":
        # Its closed row and the data row after it, read at the close.
        steps += [(close, read.since(2), fail), (close + 5_000, lambda: True, released.set),
                  (None, seen(strategy, 4))]
        steps += every_five_seconds(f, present, strategy, close + 10_000, end + 5000,
                                    {close + 10_000: [(None, lambda: True, mend)]})
    else:
        steps += [(close - 1_000, lambda: True, released.set)]
        steps += every_five_seconds(f, present, strategy, close, end + 5000)
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    assert_handed_at_their_close(strategy, end)
    assert strategy.closes == [series.rows[series.starts.index(s)]["close"] for s in strategy.starts]
    assert records(capture, WARN) == []
    assert records(capture, ERROR) == [] and f.service.stats.connections == 1
    if fault == "premature row waits":
        assert len(history_requests(f, held)) == 1, history_requests(f, held)


# A history request that hangs is cut after the run's bound (scaled down here), named once, and
# made again later; meanwhile the feed goes on. The 00:03 minute is left out of the stream, and
# history hangs from its close until its look (overdue, 30 s after its close) is cut; once history
# answers again the minute left out comes from it, before the next one. No request waits for the
# client's own deadline.
def test_a_history_request_that_hangs_is_cut_and_made_again(live_venue, feed, capture, monkeypatch):
    maranthex._set_candle_stream(idle=IDLE, first_wait=0.05, longest_wait=0.2, held_after=5.0, look_bound=0.3)
    f, present, strategy = btc_minutes(feed)
    series = f.service.store.candle_series(BTC_1M)
    lost = FIRST_BTC + 3 * MINUTE
    close = lost + MINUTE
    f.options.ws_skip = lambda topic, r: int(r["start"]) == lost

    def hang():
        f.service.history_down = "hang"

    def mend():
        f.service.history_down = False

    def cut():
        return any("had no reply within" in m for (n, m) in records(capture, WARN))
    end = FIRST_BTC + 8 * MINUTE
    steps = every_five_seconds(f, present, strategy, FIRST_BTC, close - 5_000, missing=(lost,))
    steps += [(close - 1_000, lambda: True, hang)]
    # Overdue 30 s after its close: looked for then, the request hangs and is cut.
    steps += [(close + 31_000, cut, mend)]
    # Looked for again once the next minute is due: then it is had.
    steps += every_five_seconds(f, present, strategy, close + 35_000, close + 55_000, missing=(lost,))
    steps += every_five_seconds(f, present, strategy, close + 60_000, end + 5000)
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=(BTC_1M,),
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    warned = [m for (n, m) in records(capture, WARN)]
    told = [m for m in warned if "had no reply within" in m]
    assert told == [f"[Runtime] The history request for the candles of {BTC_1M}|Normalized from {iso(lost)} to "
                    f"{iso(lost)} had no reply within 0.3 s; it is cut, and made again later"], warned
    # The minute left out came from history once it answered, in order.
    assert strategy.starts == list(range(FIRST_BTC, end, MINUTE)), [iso(s) for s in strategy.starts]
    assert strategy.closes == [series.rows[series.starts.index(s)]["close"] for s in strategy.starts]
    assert records(capture, ERROR) == []


# A look in history runs beside the feed. Three pairs of minutes; XRP's rows stop with its 00:03
# minute (its candles are overdue, and come from history), and the history hangs from before that
# look until the 00:06 close: BTC's and ETH's minutes, which the stream brings, are handed over at
# their close meanwhile (the run's bound on a reply, 20 s here, is never reached: nothing waits
# for the hung request), and XRP's come from history once it answers again, in order.
def test_a_look_in_history_that_hangs_holds_back_no_other_pairs_candles(live_venue, feed, capture):
    maranthex._set_candle_stream(idle=IDLE, first_wait=0.05, longest_wait=0.2, held_after=5.0, look_bound=20.0)
    live_venue.bybit.list_symbol("ETHUSDT")
    f = feed(pairs_store(), ws_from=FIRST_BTC)
    present = Present(f.service, FIRST_BTC)
    f.options.ws_wait = present.wait
    f.marks = []
    mark = marking(f)

    def script(session, sent, topic, row):
        mark(session, sent, topic, row)
        f.marks.append(int(row["start"]))
    f.options.ws_script = script
    xrp = PAIR_TOPICS[2]
    stop = FIRST_BTC + 3 * MINUTE
    f.options.ws_skip = lambda topic, r: topic.startswith(xrp) and int(r["start"]) >= stop
    strategy = Timed()
    strategy.present = present
    end = FIRST_BTC + 8 * MINUTE
    mended = stop + 3 * MINUTE + 1_000
    live = [(t, s) for s in range(FIRST_BTC, end, MINUTE) for t in PAIR_TOPICS[:2]]

    def handed_by(at):
        got = set(zip(strategy.topics, strategy.starts))
        return all((t, s) in got for (t, s) in live if s + MINUTE <= at)

    def hang():
        f.service.history_down = "hang"

    def mend():
        f.service.history_down = False
    steps = []
    for at in range(FIRST_BTC, end + 5_000, 5_000):
        steps.append((at, lambda at=at: present.sent_due() and strategy.data_rows >= len(f.marks) and handed_by(at)))
        if at == stop + MINUTE + 20_000:
            steps.append((None, lambda: True, hang))
        if at == mended - 1_000:
            steps.append((mended, lambda: True, mend))
    # XRP's last minute, overdue (from history) half a minute after its close.
    steps.append((end + 35_000, lambda: (xrp, end - MINUTE) in set(zip(strategy.topics, strategy.starts))))
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=PAIR_TOPICS,
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    got = list(zip(strategy.topics, strategy.starts, strategy.at))
    for topic in PAIR_TOPICS:
        mine = [(s, at) for (t, s, at) in got if t == topic]
        assert [s for (s, at) in mine] == list(range(FIRST_BTC, end, MINUTE)), (topic, [iso(s) for (s, at) in mine])
        if topic != xrp:
            # At their close (the present moves 5 s at a time), whatever the hung request.
            assert all(s + MINUTE <= at <= s + MINUTE + 5_000 for (s, at) in mine), (topic, mine)
    warned = [m for (n, m) in records(capture, WARN)]
    assert not [m for m in warned if "had no reply" in m], warned
    assert records(capture, ERROR) == []


# A held candle's look in history runs beside the feed too. Three pairs of minutes; XRP's 00:03
# minute comes flagged closed 25 s before its close with forming values and its closed row is
# left out, so it is held and looked for in history 2 s after its close; the history hangs from
# its close to 66 s after. BTC's and ETH's minutes are handed over at their close meanwhile (the
# run's bound on a reply, 20 s here, is never reached: nothing waits for the hung request);
# XRP's later minutes, which the stream brings on time, wait for that look (its topic's close
# order kept), which fails once the history drops the request: the held minute is handed over
# with the values sent, named, then the later ones, in order.
def test_a_held_candles_look_that_hangs_holds_back_no_other_pairs_candles(live_venue, feed, capture):
    maranthex._set_candle_stream(idle=IDLE, first_wait=0.05, longest_wait=0.2, held_after=5.0, look_bound=20.0)
    live_venue.bybit.list_symbol("ETHUSDT")
    f = feed(pairs_store(), ws_from=FIRST_BTC)
    present = Present(f.service, FIRST_BTC)
    f.marks = []
    mark = marking(f)

    def script(session, sent, topic, row):
        mark(session, sent, topic, row)
        f.marks.append(int(row["start"]))
    f.options.ws_script = script
    xrp = PAIR_TOPICS[2]
    series = f.service.store.candle_series(xrp)
    held = FIRST_BTC + 3 * MINUTE
    close = held + MINUTE
    row = dict(series.rows[series.starts.index(held)], confirm="true", volume="1")
    row["close"] = row["open"] if row["open"] != row["close"] else str(float(row["open"]) + 1)
    f.options.ws_skip = lambda topic, r: topic.startswith(xrp) and int(r["start"]) == held

    def wait(session, moment):
        if moment == close and not getattr(session, "premature", False):
            if not present.wait(session, moment - 25_000):
                return False
            session.premature = True
            session.send_json([xrp + "|Normalized", row])
            send_data_row(session, held)
            f.marks.append(held)
        return present.wait(session, moment)
    f.options.ws_wait = wait
    strategy = Timed()
    strategy.present = present
    end = FIRST_BTC + 7 * MINUTE
    mended = close + 66_000
    live = [(t, s) for s in range(FIRST_BTC, end, MINUTE) for t in PAIR_TOPICS[:2]]

    def handed_by(at):
        got = set(zip(strategy.topics, strategy.starts))
        return all((t, s) in got for (t, s) in live if s + MINUTE <= at)

    def hang():
        f.service.history_down = "hang"

    def mend():
        f.service.history_down = False
    steps = []
    for at in range(FIRST_BTC, end + 5_000, 5_000):
        steps.append((at, lambda at=at: present.sent_due() and strategy.data_rows >= len(f.marks) and handed_by(at)))
        if at == close:
            steps.append((None, lambda: True, hang))
        if at == mended - 1_000:
            steps.append((mended, lambda: True, mend))
    steps.append((end + 5_000, lambda: (xrp, end - MINUTE) in set(zip(strategy.topics, strategy.starts))))
    run_until(live_venue.keys_file(), strategy, moving(present, steps), candle_topics=PAIR_TOPICS,
              datasource_topics=[FUNDING_8H])
    maranthex._flush_logs()

    # Nothing waited for the hung request to be cut.
    warned = [m for (n, m) in records(capture, WARN)]
    assert not [m for m in warned if "had no reply" in m], warned
    got = list(zip(strategy.topics, strategy.starts, strategy.at, strategy.closes))
    for topic in PAIR_TOPICS:
        mine = [(s, at, c) for (t, s, at, c) in got if t == topic]
        assert [s for (s, at, c) in mine] == list(range(FIRST_BTC, end, MINUTE)), (topic, [iso(s) for (s, *_) in mine])
        if topic != xrp:
            # At their close (the present moves 5 s at a time), whatever the hung request.
            assert all(s + MINUTE <= at <= s + MINUTE + 5_000 for (s, at, c) in mine), (topic, mine)
        else:
            # The held minute and the later ones once its look is done, with the values sent.
            assert all(at >= mended for (s, at, c) in mine if s >= held), mine
            assert [c for (s, at, c) in mine if s == held] == [row["close"]]
    told = [m for m in warned if "came flagged closed before its close and its closed version did not come" in m]
    assert len(told) == 1 and told[0].startswith(f"[Runtime] The candle of {xrp}|Normalized at {iso(held)} "), warned
    assert records(capture, ERROR) == []
