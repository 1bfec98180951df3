"""Live-testnet runs of a strategy against loopback stand-ins: the local data service's live
WebSocket, the Bybit REST fake and the Bybit private-stream fake (`live_venue`)."""
import asyncio
import gc
import json
import logging
import os
import re
import signal
import socket
import time
import urllib.request

import pytest

import maranthex
from maranthex.errors import ConfigError, StreamError
from maranthex.models import Exchange, OrderSide, OrderUpdate, Performance, RuntimeConfig, RuntimeMode, Symbol
from maranthex.runtime import Runtime
from rt_support import FUNDING_8H, XRP_5M, Capture
from test_runtime_sweep import FAILED_CONNECTS
from tools.fake_ws.bybit_private import order_record
from tools.fake_ws.server import Frame



def live_config(keys_path=None, mode=RuntimeMode.LiveTestnet, datasource_topics=(FUNDING_8H,), candle_topics=(XRP_5M,),
                **extra):
    return RuntimeConfig(mode=mode, datasource_topics=list(datasource_topics), candle_topics=list(candle_topics),
                         hedge_mode=False, active_order_interval=1, data_count=3, api_key="key",
                         api_secret="secret", exchange_keys=keys_path, **extra)


async def until(condition, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        await asyncio.sleep(0.02)


class LiveRecorder:
    """Records the handler calls; places one limit order on the first closed candle."""

    def __init__(self):
        self.calls = []
        self.placed = []

    def named(self, name):
        return [c for c in self.calls if c[0] == name]

    async def on_init(self, trader):
        self.calls.append(("on_init",))

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.calls.append(("on_candle_closed", topic, symbol, data))
        if len(self.named("on_candle_closed")) == 1:
            self.placed.append(await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, 10.0, limit=1.05))

    async def on_datasource_interval(self, trader, topic, data):
        self.calls.append(("on_datasource_interval", topic, data))

    async def on_order_update(self, trader, update):
        self.calls.append(("on_order_update", update))

    async def on_trade(self, trader, trade):
        self.calls.append(("on_trade", trade))

    async def on_active_order_interval(self, trader, orders):
        self.calls.append(("on_active_order_interval", orders))

    async def set_param(self, identifier, value):
        self.calls.append(("set_param", identifier, value))


def stats(venue):
    with urllib.request.urlopen(venue.datasource_http + "/_stats", timeout=10) as r:
        return json.load(r)


def test_live_testnet_run_with_a_keys_file(live_venue):
    maranthex._set_active_order_minute(0.3)
    strategy = LiveRecorder()
    bybit = live_venue.bybit

    async def main():
        rt = Runtime()
        await rt.connect(live_config(live_venue.keys_file("testnet")), strategy)
        run = asyncio.ensure_future(rt.start())
        await until(lambda: bybit.orders or run.done(), what="the order at the venue")
        assert not run.done(), run.result()
        order = bybit.orders[0]
        assert (order["category"], order["symbol"], order["side"], order["orderType"]) == (
            "linear", "XRPUSDT", "Buy", "Limit")
        await until(lambda: strategy.placed, what="the order's answer")
        # The venue fills the order and pushes it on the private stream.
        live_venue.push_orders([order_record(
            symbol="XRPUSDT", orderId="fill-1", orderLinkId=order["orderLinkId"], side="Buy", orderType="Limit",
            price="1.05", qty="10", orderStatus="Filled", cumExecQty="10", cumExecValue="10.5", avgPrice="1.05",
            leavesQty="0")])
        await until(lambda: strategy.named("on_trade"), what="on_trade")
        await until(lambda: strategy.named("on_active_order_interval"), what="an active-order snapshot")
        await until(lambda: strategy.named("on_datasource_interval"), what="a data row")
        await rt.set_param("risk", "0.5")
        os.kill(os.getpid(), signal.SIGINT)
        return await asyncio.wait_for(run, 20)

    perf = asyncio.run(main())
    maranthex._set_active_order_minute(60)
    assert isinstance(perf, Performance) and perf.trades == {}

    names = [c[0] for c in strategy.calls]
    assert names[0] == "on_init"
    assert ("set_param", "risk", "0.5") in strategy.calls
    # History: the newest three candles up to now, asked for at the time of the load.
    history = [r for r in stats(live_venue)["requests"] if r.get("path") == "/historical_candles_normalized"]
    assert len(history) == 1 and abs(int(history[0]["query"]["start"]) - time.time() * 1000) < 120_000
    # Only confirmed candles reach on_candle_closed, under the topic's key (the configured
    # topic without its "|Normalized" part), after the history rows.
    candles = strategy.named("on_candle_closed")
    first_live = 1637220600000
    for _, topic, symbol, data in candles:
        assert topic == XRP_5M and (symbol.base, symbol.quote) == ("XRP", "USDT") and list(data) == [XRP_5M]
        rows = data[XRP_5M]
        assert len(rows) == 3 and all(r["confirm"] == "true" for r in rows)  # history rows too
    live_starts = [int(c[3][XRP_5M][-1]["start"]) for c in candles]
    assert live_starts == [first_live + i * 300_000 for i in range(len(candles))]
    assert [int(r["start"]) for r in candles[0][3][XRP_5M]] == [first_live - 600_000, first_live - 300_000,
                                                               first_live], "history rows come first"
    # Data rows arrive under their topic key.
    _, topic, data = strategy.named("on_datasource_interval")[0]
    assert topic == FUNDING_8H and list(data) == [FUNDING_8H] and data[FUNDING_8H][-1]["start"] == "1637222400007"
    # The fill: on_order_update with the venue's update, then the trade.
    updates = [u for (_, u) in strategy.named("on_order_update")]
    assert updates and all(isinstance(u, OrderUpdate) for u in updates)
    trade = strategy.named("on_trade")[0][1]
    assert (trade.side, trade.quantity, trade.entry_price) == (OrderSide.Buy, 10.0, 1.05)
    assert live_venue.private.good_logins >= 1 and ["order.linear"] in live_venue.private.subscriptions
    assert bybit.problems == [] and live_venue.private.problems == []


class Watcher(LiveRecorder):
    """Records the handler calls, placing nothing."""

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.calls.append(("on_candle_closed", topic, symbol, data))


def test_a_data_topic_whose_first_part_is_candles_is_followed_as_data(live_venue):
    # Only a first word up to a "-" makes a candle topic; its first part up to a "|" does not.
    topic = FUNDING_8H.replace("XRP|", "candles|", 1)
    strategy = Watcher()

    async def main():
        rt = Runtime()
        await rt.connect(live_config(live_venue.keys_file("testnet"), datasource_topics=(topic,)), strategy)
        run = asyncio.ensure_future(rt.start())
        await until(lambda: strategy.named("on_datasource_interval") or run.done(), what="a data row")
        assert not run.done(), run.result()
        os.kill(os.getpid(), signal.SIGINT)
        return await asyncio.wait_for(run, 20)

    asyncio.run(main())
    _, got, data = strategy.named("on_datasource_interval")[0]
    assert got == topic and list(data) == [topic] and data[topic][-1]["start"] == "1637222400007"
    candles = strategy.named("on_candle_closed")
    assert candles and all(c[1] == XRP_5M for c in candles)


class InitOrder(LiveRecorder):
    """Places a limit order in `on_init` that the venue takes and fills at once: both updates
    reach the process before `on_init` returns. Stops the run at a closed candle once the fill's
    trade has been handed on (or at the 20th)."""

    def __init__(self, venue):
        super().__init__()
        self.venue = venue
        self.positions = []
        self.stopping = False

    async def on_init(self, trader):
        self.calls.append(("on_init",))
        symbol = Symbol("XRP", "USDT")
        self.placed.append(await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, 10.0, limit=1.05))
        order = self.venue.bybit.orders[-1]
        fields = dict(symbol="XRPUSDT", orderId="init-1", orderLinkId=order["orderLinkId"], side="Buy",
                      orderType="Limit", price="1.05", qty="10")
        await asyncio.to_thread(self.venue.push_orders, [
            order_record(**fields, orderStatus="New", leavesQty="10"),
            order_record(**fields, orderStatus="Filled", cumExecQty="10", cumExecValue="10.5", avgPrice="1.05",
                         leavesQty="0")])
        # The stream reads frames in order and answers a ping only after it has handed on the push.
        stream = self.venue.stream
        stream.send(Frame.ping(b"after-push"))
        await until(lambda: Frame.pong(b"after-push") in stream.frames(), what="the push read by the process")

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.calls.append(("on_candle_closed", topic, symbol, data))
        if len(self.named("on_candle_closed")) == 1:
            self.positions.append(await trader.position(Exchange.BybitLinear, symbol))
        if (self.named("on_trade") or len(self.named("on_candle_closed")) >= 20) and not self.stopping:
            self.stopping = True
            os.kill(os.getpid(), signal.SIGINT)


def test_updates_of_an_order_placed_in_on_init_come_before_the_first_candle(live_venue):
    strategy = InitOrder(live_venue)

    async def main():
        rt = Runtime()
        await rt.connect(live_config(live_venue.keys_file("testnet"), datasource_topics=()), strategy)
        return await asyncio.wait_for(rt.start(), 30)

    asyncio.run(main())
    names = [c[0] for c in strategy.calls]
    first_candle = names.index("on_candle_closed")
    # on_init, then the venue's two updates (and the fill's trade), then the first candle.
    assert names[:3] == ["on_init", "on_order_update", "on_order_update"], names
    updates = [u for (_, u) in strategy.named("on_order_update")]
    assert [(u.exchange_order_id, u.filled_size) for u in updates] == [("init-1", 0.0), ("init-1", 10.0)]
    assert names.index("on_order_update") < first_candle
    # The fill reached the trader: the position holds the filled quantity at the first candle.
    position = strategy.positions[0]
    assert (position.long.quantity, position.short.quantity) == (10.0, 0.0)
    trades = strategy.named("on_trade")
    assert trades and (trades[0][1].side, trades[0][1].quantity) == (OrderSide.Buy, 10.0)


class Stopper(LiveRecorder):
    """Sends SIGINT once `n` closed candles have been handled (places no order)."""

    def __init__(self, n=2):
        super().__init__()
        self.n = n

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.calls.append(("on_candle_closed", topic, symbol, data))
        if len(self.named("on_candle_closed")) == self.n:
            os.kill(os.getpid(), signal.SIGINT)


def run_live(config, strategy):
    async def main():
        rt = Runtime()
        await rt.connect(config, strategy)
        return await asyncio.wait_for(rt.start(), 30)

    return asyncio.run(main())


class KeepsItsTrader(Stopper):
    """Keeps the trader handle it was given, as a stored exception's traceback would."""

    async def on_init(self, trader):
        await super().on_init(trader)
        self.kept = trader


def test_the_private_stream_ends_with_the_runtime_even_while_the_strategy_keeps_a_handle(live_venue):
    strategy = KeepsItsTrader(n=1)
    run_live(live_config(live_venue.keys_file("testnet")), strategy)
    stream = live_venue.stream
    # The Runtime is gone; the trader handle the strategy kept must not keep the venue's stream.
    assert stream.wait_for(lambda s: s.open_connections == 0, timeout=10)
    accepted = stream.connections_accepted
    time.sleep(5)  # longer than the first reconnection delay
    assert (stream.open_connections, stream.connections_accepted) == (0, accepted)
    assert strategy.kept is not None


class GivesUpAtInit(LiveRecorder):
    """Its `on_init` cancels the task awaiting the run's start (a supervisor giving up), in the
    middle of the run's step."""

    waiting = None

    async def on_init(self, trader):
        await super().on_init(trader)
        if self.waiting is not None:
            self.waiting.cancel()


def test_a_live_start_cancelled_by_its_own_on_init_ends_cancelled_with_its_stream(live_venue, capture):
    strategy = GivesUpAtInit()

    async def main():
        rt = Runtime()
        await rt.connect(live_config(live_venue.keys_file("testnet")), strategy)
        task = strategy.waiting = asyncio.ensure_future(rt.start())
        done, _ = await asyncio.wait({task}, timeout=30)
        assert done, "the cancelled start never ended"
        assert task.cancelled()
        strategy.waiting = None
        await rt.connect(live_config(live_venue.keys_file("testnet")), strategy)  # the run has stopped

    asyncio.run(main())
    assert [c[0] for c in strategy.calls] == ["on_init"]
    assert live_venue.stream.wait_for(lambda s: s.open_connections == 0, timeout=10)
    maranthex._flush_logs()
    assert [m for _, level, m in capture.records if level >= logging.ERROR] == []


@pytest.mark.parametrize("runtime_dropped", [False, True], ids=["run ended", "runtime dropped"])
def test_a_trader_kept_after_its_run_has_ended_places_no_order(live_venue, runtime_dropped):
    """The run is over (its `start` has returned, or its Runtime is gone): an order through the
    trader handle the strategy kept is refused, and nothing reaches the venue, since no stream is
    left to report its fills."""
    strategy = KeepsItsTrader(n=1)

    async def run():
        rt = Runtime()
        await rt.connect(live_config(live_venue.keys_file("testnet")), strategy)
        await asyncio.wait_for(rt.start(), 30)
        return rt

    rt = asyncio.run(run())
    if runtime_dropped:
        del rt
        gc.collect()
    orders = len(live_venue.bybit.orders)

    async def late():
        with pytest.raises(Exception, match="The run has ended: its trader places no more orders"):
            await strategy.kept.open(Exchange.BybitLinear, Symbol("XRP", "USDT"), OrderSide.Buy, 10.0, limit=1.05)

    asyncio.run(late())
    assert len(live_venue.bybit.orders) == orders


def test_credentials_from_the_management_service_over_tls(live_venue):
    from tools.fake_management import FakeManagement, exchange_secret

    creds = {"exchange": "bybit_linear", "api_key": live_venue.key, "api_secret": live_venue.secret,
             "environment": "testnet"}
    with FakeManagement([exchange_secret("sid", creds)], tls_dir=os.path.join(live_venue.folder, "tls"),
                        token="token") as srv:
        os.environ["MANAGEMENT_API_URL"] = srv.url
        try:
            strategy = Stopper()
            perf = run_live(live_config(secret_id="sid", access_token="token"), strategy)
            assert isinstance(perf, Performance) and len(strategy.named("on_candle_closed")) >= 2
            assert live_venue.private.good_logins >= 1

            with pytest.raises(Exception) as refused:
                run_live(live_config(secret_id="sid", access_token="wrong"), Stopper())
        finally:
            del os.environ["MANAGEMENT_API_URL"]
    assert str(refused.value).startswith(
        "Failed to create a runtime: Failed to fetch secrets from management api: status: Unauthenticated")


@pytest.mark.parametrize("mode, environment, exchange, logged, error", [
    (RuntimeMode.Live, "testnet", "bybit_linear", "Provided api key for Testnet when attempting to run Live Trade.",
     "Conflicting environment in retrieved api keys"),
    (RuntimeMode.Live, "demo", "bybit_linear", "Provided api key for Testnet when attempting to run Live Trade.",
     "Conflicting environment in retrieved api keys"),
    (RuntimeMode.LiveTestnet, "mainnet", "bybit_linear",
     "Provided api key for Mainnet when attempting to run LiveTestnet.", "Conflicting environment in retrieved api keys"),
    (RuntimeMode.LiveTestnet, "demo", "bybit_linear",
     "Provided api key for Mainnet when attempting to run LiveTestnet.", "Conflicting environment in retrieved api keys"),
])
def test_keys_of_another_network_are_refused(live_venue, capture, mode, environment, exchange, logged, error):
    path = live_venue.keys_file(environment, exchange)
    with pytest.raises(ConfigError) as refused:
        run_live(live_config(path, mode=mode), LiveRecorder())
    assert str(refused.value) == f"Failed to create a runtime: {error} (exchange-keys file {path})"
    maranthex._flush_logs()
    if logged:
        assert logged in capture.messages("maranthex.runtime")


def closed_stream_port(monkeypatch):
    """Bybit's private stream hosts sent to a loopback port nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    endpoints = json.loads(os.environ["MARANTHEX_ENDPOINTS"])
    for host in ("stream.bybit.com", "stream-testnet.bybit.com"):
        endpoints[host] = f"https://127.0.0.1:{port}"
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", json.dumps(endpoints))
    return port


# A live connect that fails, raising the class of its cause: a candle topic whose pair the venue does not
# list is the back-test's refusal, the same ConfigError and text naming the topic; an account order stream
# that cannot be opened is a StreamError. (the configuration's changes, what the venue does, class, text)
LIVE_CONNECT_FAILURES = {
    "unlisted candle topic pair": (dict(candle_topics=["candles-5m-NOPE/USD-bybit"]), None, ConfigError,
                                   lambda port: FAILED_CONNECTS["unknown candle topic"][2]),
    "order stream unreachable": ({}, closed_stream_port, StreamError,
                                 lambda port: f"Failed to create a runtime: Failed to connect: I/O error: cannot "
                                              f"connect to 127.0.0.1:{port}: Connection refused (host "
                                              f"127.0.0.1:{port}, from MARANTHEX_ENDPOINTS)"),
}


@pytest.mark.parametrize("failure", LIVE_CONNECT_FAILURES)
def test_a_live_connect_failure_raises_the_class_of_its_cause(live_venue, monkeypatch, failure):
    changes, venue_does, cls, text = LIVE_CONNECT_FAILURES[failure]
    port = venue_does(monkeypatch) if venue_does else None

    async def connect():
        await Runtime().connect(live_config(live_venue.keys_file(), **changes), LiveRecorder())

    with pytest.raises(Exception) as failed:
        asyncio.run(connect())
    assert (type(failed.value), str(failed.value)) == (cls, text(port))


@pytest.mark.parametrize("mode, content, logged, error", [
    (RuntimeMode.Live, None, "Failed to open exchange-keys file from provided path {path}: {os}", "{os}"),
    (RuntimeMode.LiveTestnet, None, "Failed to open exchange api-keys file from provided path {path}: {os}", "{os}"),
    (RuntimeMode.LiveTestnet, '[{"exchange": "bybit_linear", "api_key": "TOP-SECRET-KEY", "environment": "testnet"}]',
     "Failed to parse exchange api-keys from user-inputed file: {reason}", "{reason}"),
    (RuntimeMode.LiveTestnet, '{"exchange": "bybit_linear", "api_key": "TOP-SECRET-KEY"}',
     "Failed to parse exchange api-keys from user-inputed file: {reason}", "{reason}"),
    (RuntimeMode.LiveTestnet, '[{"exchange": "bybit_linear", "api_key": "TOP-SECRET-KEY", "api_secret": 7, '
     '"environment": "testnet"}]', "Failed to parse exchange api-keys from user-inputed file: {reason}", "{reason}"),
])
def test_unreadable_keys_files_fail_connect_without_quoting_values(live_venue, capture, mode, content, logged, error):
    path = os.path.join(live_venue.folder, "keys.json")
    if content is not None:
        with open(path, "w") as f:
            f.write(content)
    with pytest.raises(ConfigError) as refused:
        run_live(live_config(path, mode=mode), LiveRecorder())
    text = str(refused.value)
    note = f" (exchange-keys file {path})"  # the error names the file
    assert text.startswith("Failed to create a runtime: ") and text.endswith(note)
    reason = text[len("Failed to create a runtime: "):-len(note)]
    maranthex._flush_logs()
    values = {"path": path, "os": "No such file or directory (os error 2)", "reason": reason}
    assert reason == error.format(**values)
    assert logged.format(**values) in capture.messages("maranthex.runtime")
    # No value of the file (its place in it, "at line 1 column 74", is no value).
    assert "TOP-SECRET-KEY" not in reason and "7" not in re.sub(r" at line \d+ column \d+$", "", reason)


def test_a_subscription_the_data_service_refuses_ends_the_start_naming_the_topic(live_venue, capture):
    unknown = "XRP|XRPUSDT|indicator/unknown?symbol=XRPUSDT"
    strategy = Stopper(n=3)
    with pytest.raises(Exception) as refused:
        run_live(live_config(live_venue.keys_file(), datasource_topics=[unknown]), strategy)
    service_text = f"Unknown topic: {unknown}|Normalized (Unknown data topic: {unknown}|Normalized)"
    assert str(refused.value) == ("An error occurred while executing the runtime: The data service refused the "
                                  f"subscription to {unknown}|Normalized: {service_text}")
    assert strategy.named("on_datasource_interval") == []
    maranthex._flush_logs()
    errors = [m for (n, lv, m) in capture.records if lv >= 40]
    assert "DataSource server error: " + service_text in errors, errors


def test_rows_of_a_topic_without_a_ring_buffer_are_skipped(live_venue, capture, monkeypatch):
    import subprocess
    import sys

    from conftest import ROOT

    stray = "candles-1h-XRP/USDT-bybit|Normalized"
    proc = subprocess.Popen(
        [sys.executable, "-m", "tools.datasource_service", "--port", "0", "--data",
         os.path.join(ROOT, "examples", "data"), "--ws-interval", "0.05", "--ws-from", "1637220600000",
         "--ws-live", "--ws-extra-topic", stray], cwd=ROOT, stdout=subprocess.PIPE, text=True)
    try:
        info = json.loads(proc.stdout.readline())
        monkeypatch.setenv("DATASOURCE_RESTFUL_HOST", info["http"])
        monkeypatch.setenv("DATASOURCE_WS_URL", info["ws"])
        strategy = Stopper(n=14)  # past 08:30, when the first hourly row has come
        perf = run_live(live_config(live_venue.keys_file(), datasource_topics=[]), strategy)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    assert isinstance(perf, Performance)
    candles = strategy.named("on_candle_closed")
    assert len(candles) == 14 and {c[1] for c in candles} == {XRP_5M}
    maranthex._flush_logs()
    warned = [m for (n, lv, m) in capture.records if lv == 30 and "candles-1h-XRP/USDT-bybit" in m]
    assert warned and all("skipped" in m for m in warned), warned


@pytest.mark.parametrize("keys", [
    [],
    [{"exchange": "bybit_inverse", "api_key": "inverse-key", "api_secret": "inverse-secret", "environment": "testnet"}],
])
def test_connect_warns_when_the_candle_topics_market_has_no_key(live_venue, capture, keys):
    path = os.path.join(live_venue.folder, "partial-keys.json")
    with open(path, "w") as f:
        json.dump(keys, f)

    async def connect():
        await Runtime().connect(live_config(path), LiveRecorder())

    try:
        asyncio.run(connect())
    except Exception:
        pass  # what the run does without the key is not this test's subject
    maranthex._flush_logs()
    warnings = [m for (n, lv, m) in capture.records if lv == 30 and n == "maranthex.runtime"]
    assert warnings.count(
        "No bybit_linear key among the exchange keys: the market updates of candle topic "
        f"{XRP_5M} need one and will fail") == 1, warnings


def test_no_warning_when_the_keys_cover_the_candle_topics(live_venue, capture):
    async def connect():
        await Runtime().connect(live_config(live_venue.keys_file()), LiveRecorder())

    asyncio.run(connect())
    maranthex._flush_logs()
    assert not [m for m in capture.messages("maranthex.runtime") if m.startswith("No bybit_linear key")]
