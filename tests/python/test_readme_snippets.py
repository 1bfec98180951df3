"""Every code block of README.md and examples/README.md runs as written, against the loopback
venues and data service, or names the test that runs it; a block added later with neither fails
here, so later edits of the READMEs stay covered.

Shell lines run in bash with `python3` being this interpreter; the `Trader` section's Python
blocks run as a notebook runs its cells (one namespace, `await` at the top level, on one running
event loop)."""
import ast
import asyncio
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import threading
from collections import Counter

import pytest

import maranthex
from conftest import ROOT
from maranthex.models import Environment, Exchange
from maranthex.trader import Trader

READMES = ("README.md", os.path.join("examples", "README.md"))


def blocks() -> list[tuple[str, str, str]]:
    """(README, language, text) of every fenced block, in order."""
    out = []
    for name in READMES:
        with open(os.path.join(ROOT, name), encoding="utf-8") as f:
            text = f.read()
        out += [(name, m.group(1), m.group(2)) for m in re.finditer(r"^```(\w*)\n(.*?)^```", text, re.S | re.M)]
    return out


def block(readme: str, first_line: str) -> str:
    """The text of the block of `readme` whose first line is `first_line`."""
    [text] = [t for name, _, t in blocks() if name == readme and t.splitlines()[0] == first_line]
    return text


# The first lines of the blocks run elsewhere, and where.
ELSEWHERE = {
    ("README.md", "bash scripts/demo.sh    # the main job: a back-test of the example strategy on bundled candles"):
        "test_demo.py runs the demo; scripts/test.sh is the test run itself",
    ("README.md", ". .venv/bin/activate"): "a shell's set-up: test_scripts_python.py makes the environment",
    ("README.md", "export DATASOURCE_RESTFUL_HOST=http://127.0.0.1:40531"):
        "what tools.backtest_venue prints: test_backtest_venue.py reads its lines",
    ("README.md", "python3 -m tools.live_venue --key my-key --secret my-secret --dir /tmp/maranthex-venue"):
        "test_live_walkthrough.py",
    ("README.md", "export SSL_CERT_FILE=/tmp/maranthex-venue/ca-bundle.pem"):
        "what tools.live_venue prints: test_live_walkthrough.py reads its lines",
    ("README.md", "python3 examples/live_testnet.py --keys /tmp/maranthex-venue/exchange-keys.json --trade"):
        "test_live_walkthrough.py",
    ("README.md", "PYTHONPATH=build/main/bindings/python python3 bench/backtest_bench.py   "
                  "# candles/s of whole back-tests"): "benchmarks print figures and check nothing (bench/)",
}
# The first lines of the blocks run here (once per block: two begin with "import asyncio").
HERE = [
    ("README.md", "import asyncio"),  # the strategy, run by the two back-test commands below
    ("README.md", "python3 -m tools.backtest_venue --csv my-candles.csv -- python3 my_strategy.py"),
    ("README.md", "python3 -m tools.backtest_venue --csv examples/data/btcusd-perp-1m.csv -- python3 strategy.py"),
    ("README.md", '[{"exchange": "bybit_linear", "api_key": "...", "api_secret": "...", "environment": "testnet"}]'),
    ("README.md", "from maranthex.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce"),
    ("README.md", '[{"exchange": "okx_linear", "api_key": "...", "api_secret": "...", "api_passphrase": "...", '
                  '"environment": "mainnet"},'),
    ("README.md", "import asyncio"),  # the errors block (a second block begins so)
    ("README.md", "import logging"),
    (os.path.join("examples", "README.md"), "import asyncio, datetime as dt"),
]


def test_every_block_is_run_here_or_names_where():
    seen = Counter((name, text.splitlines()[0]) for name, _, text in blocks())
    listed = Counter(HERE) + Counter(list(ELSEWHERE))
    assert seen - listed == Counter(), "a README block that no test runs"
    assert listed - seen == Counter(), "a listed block the READMEs no longer have"


# ---- Shell lines, as written -------------------------------------------------------------------


@pytest.fixture
def shell(tmp_path):
    """Runs a shell line as written in a folder of its own, with `python3` this interpreter (and
    the module under test and the repository's tools importable)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    # A script that calls this interpreter by its own path, not a link to it: a virtual
    # environment's python called through a link elsewhere finds no pyvenv.cfg beside the link and
    # runs as the base interpreter, without the environment's packages.
    python3 = bin_dir / "python3"
    python3.write_text(f'#!/bin/sh\nexec {shlex.quote(sys.executable)} "$@"\n')
    python3.chmod(0o755)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DATASOURCE_RESTFUL_HOST", "DATASOURCE_WS_URL", "SSL_CERT_FILE", "MARANTHEX_ENDPOINTS")}
    env["PATH"] = f"{bin_dir}{os.pathsep}{env['PATH']}"
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(maranthex.__file__), ROOT,
                                                    env.get("PYTHONPATH", "")] if p)
    work = tmp_path / "work"
    work.mkdir()

    def run(line: str, timeout: float = 300) -> subprocess.CompletedProcess:
        return subprocess.run(["bash", "-c", line], cwd=work, env=env, capture_output=True, text=True,
                              timeout=timeout)

    run.folder = work
    return run


def strategy_block() -> str:
    readme = [t for name, lang, t in blocks() if name == "README.md" and lang == "python"]
    return readme[0]


def test_the_strategy_runs_on_the_bundled_candles_as_the_readme_says(shell):
    os.symlink(os.path.join(ROOT, "examples"), shell.folder / "examples")
    (shell.folder / "strategy.py").write_text(strategy_block())
    line = block("README.md",
                 "python3 -m tools.backtest_venue --csv examples/data/btcusd-perp-1m.csv -- python3 strategy.py")
    out = shell(line)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("Performance: "), out.stdout  # the printed summary of the run
    assert "'realised_pnl': " in out.stdout  # and the same as a dict


def test_the_strategy_runs_on_ones_own_candles(shell):
    shutil.copy(os.path.join(ROOT, "examples", "data", "btcusd-perp-1m.csv"), shell.folder / "my-candles.csv")
    (shell.folder / "my_strategy.py").write_text(strategy_block())
    out = shell(block("README.md", "python3 -m tools.backtest_venue --csv my-candles.csv -- python3 my_strategy.py"))
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("Performance: "), out.stdout


def test_the_examples_strategy_runs_on_the_bundled_data(shell):
    (shell.folder / "breakout.py").write_text(block(os.path.join("examples", "README.md"),
                                                    "import asyncio, datetime as dt"))
    out = shell("python3 -m tools.backtest_venue -- python3 breakout.py")
    assert out.returncode == 0, out.stderr
    symbol, trades = out.stdout.splitlines()[-1].split()  # the trades per symbol
    # It enters when flat, which it reads from the legs' quantities: a strategy that compared the
    # legs themselves with 0 would never enter.
    assert symbol == "BTCUSD" and int(trades) > 0, out.stdout


def test_the_logging_block_runs_in_a_fresh_interpreter(shell):
    checks = ('\nassert logging.getLogger("maranthex").level == logging.DEBUG\n'
              'assert logging.getLogger("qz_exchanges").level == 5 == logging.getLevelName("TRACE")\n')
    (shell.folder / "logging_block.py").write_text(block("README.md", "import logging") + checks)
    out = shell("python3 logging_block.py")
    assert out.returncode == 0, out.stderr


# ---- The Trader section, as notebook cells ------------------------------------------------------


def cell(text: str):
    """A notebook cell: compiled with `await` allowed at the top level."""
    return compile(text, "<README cell>", "exec", flags=ast.PyCF_ALLOW_TOP_LEVEL_AWAIT)


async def run_cells(cells, namespace: dict) -> None:
    """Runs the cells one after another in `namespace`, on the running loop."""
    for code in cells:
        result = eval(code, namespace)
        if asyncio.iscoroutine(result):
            await result


@pytest.fixture
def venue(tmp_path, monkeypatch):
    """tools.live_venue's venue (Bybit REST and private stream, which pushes each order's
    updates) with the management service holding the README's "secret-id" for "access-token"."""
    from tools.fake_management import FakeManagement, exchange_secret
    from tools.live_venue import LiveVenue

    live = LiveVenue(str(tmp_path / "venue"), api_key="readme-key", api_secret="readme-secret").start()
    for name, value in live.environment_variables().items():
        monkeypatch.setenv(name, value)
    credential = {"exchange": "bybit_linear", "api_key": "readme-key", "api_secret": "readme-secret",
                  "environment": "testnet"}
    management = FakeManagement([exchange_secret("secret-id", credential)], tls_dir=os.path.join(live.folder, "tls"),
                                token="access-token")
    monkeypatch.setenv("MANAGEMENT_API_URL", management.url)
    try:
        yield live
    finally:
        management.close()
        live.close()


def test_the_trader_cells_run_as_written(venue, capsys):
    trader_cell = block("README.md",
                        "from maranthex.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce")
    errors_cell = [t for name, lang, t in blocks() if name == "README.md" and lang == "python"
                   and "from maranthex import errors" in t]
    assert len(errors_cell) == 1

    # The venue pushes a position once the position stream is subscribed (its fills would).
    def push_position():
        from tools.fake_ws.bybit_private import position_row
        if venue.private.wait_subscribed("position", timeout=60):
            venue.private.push(venue.stream, "position", [position_row("BTCUSDT", size="0.001")])

    pusher = threading.Thread(target=push_position, daemon=True)
    pusher.start()
    namespace: dict = {}

    async def session():
        await run_cells([cell(trader_cell)], namespace)
        # The errors cell's order meets a rate limit, which its first branch waits out.
        venue.rest.fail_next("/v5/order/create", 10006, "Too many visits!")
        await run_cells([cell(errors_cell[0])], namespace)

    asyncio.run(asyncio.wait_for(session(), 120))
    pusher.join(timeout=1)

    assert namespace["update"].client_order_id == namespace["reply"].client_order_id
    # One batch: the pushed one (or what the stream read of the account when it connected).
    assert all(type(p).__name__ == "ExchangePosition" for p in namespace["positions"])
    assert "orders" not in namespace  # the rate limit's branch, not the unknown outcome's
    assert venue.rest.problems == [] and venue.private.problems == []
    assert capsys.readouterr().out.startswith("[")  # the open orders and positions


def test_the_keys_file_of_a_live_run_is_read_as_written(venue, tmp_path):
    path = tmp_path / "keys.json"
    path.write_text(block("README.md",
                          '[{"exchange": "bybit_linear", "api_key": "...", "api_secret": "...", '
                          '"environment": "testnet"}]'))

    async def main():
        return await Trader.connect(None, None, Exchange.BybitLinear, Environment.Testnet, False,
                                    exchange_keys=str(path))

    assert isinstance(asyncio.run(main()), Trader)


def test_each_key_of_the_keys_file_example_connects_its_kind(tmp_path, monkeypatch):
    from test_trader_kinds import KINDS, recorded
    from tools.fake_venues import FakeVenues

    text = block("README.md", '[{"exchange": "okx_linear", "api_key": "...", "api_secret": "...", '
                              '"api_passphrase": "...", "environment": "mainnet"},')
    path = tmp_path / "keys.json"
    path.write_text(text)
    kinds = [next(e for e in Exchange if str(e).strip('"') == entry["exchange"]) for entry in json.loads(text)]
    fake = FakeVenues(str(tmp_path)).serve_in_thread()
    monkeypatch.setenv("MARANTHEX_ENDPOINTS", fake.endpoints())
    monkeypatch.setenv("SSL_CERT_FILE", fake.ca)
    try:
        for kind in kinds:
            for host, route, reply in KINDS[kind].listing:
                fake.serve(host, "GET", route, recorded(reply) if isinstance(reply, str) else reply)

        async def main():
            return [await Trader.connect(None, None, kind, Environment.Mainnet, False, exchange_keys=str(path))
                    for kind in kinds]

        assert all(isinstance(t, Trader) for t in asyncio.run(main()))
    finally:
        fake.close()
