"""The demo command: services up, the example strategy back-tested, trades and summary printed."""
import os
import subprocess
import sys

from rt_support import ROOT


def test_demo_runs_the_example_backtest_and_prints_trades_and_summary():
    env = dict(os.environ, MARANTHEX_DEMO_SKIP_BUILD="1", PYTHON=sys.executable)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", ""), ROOT] if p)
    out = subprocess.run(["bash", "scripts/demo.sh", "--start", "2022-01-03", "--end", "2022-01-04"], cwd=ROOT,
                         env=env, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert "1441 candles" in out.stdout
    assert "Trades (time UTC, side, quantity, price):" in out.stdout
    assert "BTCUSD" in out.stdout and "round trips" in out.stdout
