"""A failure that is logged and then raised reaches a user who has not configured `logging` once
(in the traceback), not also through Python's last-resort handler; with logging configured the
record is there too. Its text names the host tried and the setting that chose it."""
import json
import os
import subprocess
import sys

import pytest

import maranthex
from conftest import ROOT

RUN = '''
import asyncio, logging, sys
from datetime import datetime, timezone
if sys.argv[1] == "configured":
    logging.basicConfig()
from maranthex.models import RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime

class Strategy:
    async def on_init(self, trader): ...

config = RuntimeConfig(mode=RuntimeMode.Backtest, datasource_topics=[], candle_topics=["candles-1m-BTC/USD-bybit"],
                       hedge_mode=False, active_order_interval=1, initial_capital=1000.0,
                       start_time=datetime(2022, 1, 3, tzinfo=timezone.utc),
                       end_time=datetime(2022, 1, 4, tzinfo=timezone.utc), data_count=10)

async def main():
    runtime = Runtime()
    await runtime.connect(config, Strategy())
    await runtime.start()

asyncio.run(main())
'''

CLOSED = "127.0.0.1:1"  # nothing listens there


@pytest.mark.parametrize("variable, value, raised, text", [
    # The history download: the data service's host.
    ("DATASOURCE_RESTFUL_HOST", f"http://{CLOSED}", "maranthex.errors.ServiceUnavailableError",
     f'request to the data service failed: could not connect: Connection refused (host {CLOSED}, from '
     'DATASOURCE_RESTFUL_HOST)'),
    # The instrument list of the simulated trader: the venue's host, moved by the override.
    ("MARANTHEX_ENDPOINTS", json.dumps({"api.bybit.com": f"https://{CLOSED}"}), "maranthex.errors.SendError",
     f'Failed to create a runtime: Type: Send Message: Unable to send GET request'),
])
@pytest.mark.parametrize("logging_setup, printed", [("unconfigured", 1), ("configured", 2)])
def test_a_raised_error_prints_once_without_logging_configured(services, tmp_path, variable, value, raised, text,
                                                               logging_setup, printed):
    script = tmp_path / "run.py"
    script.write_text(RUN)
    env = dict(os.environ, **{variable: value})
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(maranthex.__file__), env.get("PYTHONPATH", "")]
                                        if p)
    out = subprocess.run([sys.executable, str(script), logging_setup], cwd=ROOT, env=env, capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 1
    last = out.stderr.strip().splitlines()[-1]
    # The exception's class: the failure's kind (the data service unreachable, a request to the venue not sent).
    assert last.split(": ", 1)[0] == raised and text in last, out.stderr
    if variable == "MARANTHEX_ENDPOINTS":
        assert last.endswith(f" (host {CLOSED}, from MARANTHEX_ENDPOINTS) Code None"), last
    assert out.stderr.count(text) == printed, out.stderr


TRADER = '''
import asyncio, sys
from maranthex.models import Environment, Exchange, OrderSide, OrderType, Symbol, TimeInForce
from maranthex.trader import Trader

async def main():
    trader = await Trader.connect(None, None, Exchange.BinanceLinear, Environment.Mainnet, False,
                                  exchange_keys=sys.argv[1])
    await trader.place_order(Exchange.BinanceLinear, Symbol("BTC", "USDT"), OrderSide.Buy, OrderType.Limit,
                             TimeInForce.GTC, 1.0, 20000.0, False, False, False)

asyncio.run(main())
'''


@pytest.mark.parametrize("case", ["refused key", "unreachable host", "missing keys file"])
def test_a_trader_failure_prints_once_without_logging_configured(tmp_path, case):
    from test_errors import FAPI
    from tools.fake_venues import FakeVenues, keys_file

    fake = FakeVenues(str(tmp_path)).serve_in_thread()
    try:
        with open(os.path.join(ROOT, "qz-exchanges", "tests", "data", "binance", "usdm", "exchange_info.json")) as f:
            fake.serve(FAPI, "GET", "/fapi/v1/exchangeInfo", json.load(f))
        fake.serve(FAPI, "POST", "/fapi/v1/order",
                   {"code": -2015, "msg": "Invalid API-key, IP, or permissions for action."}, status=401)
        keys = keys_file(str(tmp_path), "keys.json", [{"exchange": "binance_linear", "api_key": "k", "api_secret": "s",
                                                       "environment": "mainnet"}])
        env = dict(os.environ, MARANTHEX_ENDPOINTS=fake.endpoints(), SSL_CERT_FILE=fake.ca)
        env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(maranthex.__file__), env.get("PYTHONPATH", "")]
                                            if p)
        # What the error says, once; what must not be printed besides.
        text, absent = {
            "refused key": ("Invalid API-key, IP, or permissions for action.", "log_msg="),
            "unreachable host": (f"(host {CLOSED}, from MARANTHEX_ENDPOINTS)", "retries remaining"),
            "missing keys file": (str(tmp_path / "missing.json"), "Failed to open exchange"),
        }[case]
        if case == "unreachable host":
            env["MARANTHEX_ENDPOINTS"] = json.dumps({FAPI: f"https://{CLOSED}"})
        if case == "missing keys file":
            keys = str(tmp_path / "missing.json")
        script = tmp_path / "trader.py"
        script.write_text(TRADER)
        out = subprocess.run([sys.executable, str(script), keys], cwd=ROOT, env=env, capture_output=True, text=True,
                             timeout=120)
    finally:
        fake.close()
    assert out.returncode == 1
    assert text in out.stderr.strip().splitlines()[-1], out.stderr
    assert out.stderr.count(text) == 1 and absent not in out.stderr, out.stderr
