"""The README's live walkthrough, end to end on loopback: `python3 -m tools.live_venue` started
with a key and secret, its `export` lines applied, then `examples/live_testnet.py --trade`, which
buys at the market (filled), places a resting limit buy and cancels it, until Ctrl-C."""
import os
import queue
import shlex
import signal
import subprocess
import sys
import threading
import time

import maranthex
from conftest import ROOT


class Lines:
    """The lines a process writes to one of its streams, read on a thread."""

    def __init__(self, stream):
        self.seen: list[str] = []
        self._queue: queue.Queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def seen_or_until(self, match, timeout=60.0) -> str:
        """The first line so far for which `match` holds, or else the next one."""
        return next((l for l in self.seen if match(l)), None) or self.until(match, timeout)

    def drained(self, wait=1.0) -> list[str]:
        """Every line so far, with what the process still writes within `wait` seconds."""
        deadline = time.monotonic() + wait
        while True:
            try:
                line = self._queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return self.seen
            if line is None:
                self._queue.put(None)
                return self.seen
            self.seen.append(line)

    def until(self, match, timeout=60.0) -> str:
        """The first line, from where the last wait stopped, for which `match` holds."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("timed out; lines so far:\n" + "\n".join(self.seen[-40:])) from None
            if line is None:
                raise AssertionError("the stream ended; lines:\n" + "\n".join(self.seen[-40:]))
            self.seen.append(line)
            if match(line):
                return line


def exports_of(lines: list[str]) -> dict[str, str]:
    env = {}
    for line in lines:
        if line.startswith("export "):
            name, _, value = line[len("export "):].partition("=")
            env[name] = shlex.split(value)[0]
    return env


def is_feed(line: str) -> bool:
    """A line the candle feed writes for every candle (the run's and the trader's DEBUG records)."""
    return " closed at " in line or " DEBUG maranthex.runtime: {" in line or "maranthex.trader.common: [UPDATE" in line


def dump(streams: dict, folder) -> str:
    """What each process wrote, for a failure's report: every line but the candle feed's, and
    the whole of it in a file of `folder`."""
    parts = []
    for name, lines in streams.items():
        if lines is not None:
            seen = lines.drained()
            path = folder / (name.replace("'", "").replace(" ", "-") + ".log")
            path.write_text("\n".join(seen) + "\n")
            shown = [l for l in seen if not is_feed(l)]
            parts.append(f"---- {name} ({len(seen) - len(shown)} candle lines left out; all in {path}) ----")
            parts.extend(shown)
    return "\n".join(parts)


def test_the_readme_live_walkthrough_places_fills_and_cancels(tmp_path):
    venue = subprocess.Popen(
        [sys.executable, "-m", "tools.live_venue", "--key", "my-key", "--secret", "my-secret", "--dir",
         str(tmp_path / "venue"), "--interval", "0.2"],
        cwd=ROOT, stdout=subprocess.PIPE, text=True)
    run = venue_out = out = err = None
    try:
        venue_out = Lines(venue.stdout)
        keys_line = venue_out.until(lambda l: l.startswith("# exchange keys: "), timeout=30)
        keys = keys_line[len("# exchange keys: "):]
        env = dict(os.environ, **exports_of(venue_out.seen))
        assert set(exports_of(venue_out.seen)) == {
            "SSL_CERT_FILE", "MARANTHEX_ENDPOINTS", "DATASOURCE_RESTFUL_HOST", "DATASOURCE_WS_URL"}
        # The module under test (the test build) comes first on the path.
        env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(maranthex.__file__), env.get("PYTHONPATH", "")])
        run = subprocess.Popen(
            [sys.executable, "examples/live_testnet.py", "--keys", keys, "--trade", "--history", "5", "--debug"],
            cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = Lines(run.stdout), Lines(run.stderr)

        out.until(lambda l: l == "connected; waiting for live candles")
        bought = out.until(lambda l: l.startswith("placed market buy ")).split()[-1]
        resting = out.until(lambda l: l.startswith("placed limit buy at ")).split()[-1]
        out.until(lambda l: l.startswith("cancel sent "))
        # The cancellation's update may come before "cancel sent": the update handler runs
        # while the candle handler awaits the venue's reply, which the venue follows with its push.
        cancelled = f"order update: {resting} cancelled"
        out.seen_or_until(lambda l: l == cancelled)
        # The fill reached the strategy as an order update and a trade, in whatever order the
        # handlers interleaved with the placing one (the venue pushes orders and executions on
        # topics of their own, so the trade may also come after the cancellation).
        fills = lambda: [l for l in out.seen if l.startswith(f"order update: {bought} filled 10.0 at ")]
        trades = lambda: [l for l in out.seen if l.startswith("trade: OrderSide.Buy 10.0 at ")]
        if not (fills() and trades()):
            out.until(lambda l: bool(fills() and trades()), timeout=10)
        fills, trades = fills(), trades()
        assert len(fills) == 1 and len(trades) == 1, out.seen
        assert fills[0].split(" at ")[1] == trades[0].split(" at ")[1]
        # --debug switched the core's records to DEBUG.
        err.until(lambda l: " DEBUG maranthex." in l, timeout=10)

        run.send_signal(signal.SIGINT)
        out.until(lambda l: l == "stopped", timeout=30)
        assert run.wait(timeout=30) == 0
        assert out.seen.count(cancelled) == 1, out.seen

        venue_out.until(lambda l: l.startswith("filled Buy 10") and bought in l, timeout=10)
        venue_out.until(lambda l: l.startswith("cancelled Buy 10") and resting in l, timeout=10)
    except AssertionError as failure:
        # The venue's log and all the run wrote show where the order's story broke off.
        streams = {"venue": venue_out, "run's stdout": out, "run's stderr": err}
        raise AssertionError(f"{failure}\n{dump(streams, tmp_path)}") from None
    finally:
        for p in (run, venue):
            if p and p.poll() is None:
                p.terminate()
                p.wait(timeout=10)
