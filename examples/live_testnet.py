"""A strategy run live on Bybit's test network.

    python3 examples/live_testnet.py --keys exchange-keys.json [--topic candles-1m-BTC/USDT-bybit] [--trade]

The keys file holds the test-network API key of a Bybit linear (USDT perpetual) account:

    [{"exchange": "bybit_linear", "api_key": "...", "api_secret": "...", "environment": "testnet"}]

Without --keys the credentials come from the management service: set MANAGEMENT_API_URL and
pass --secret-id and --access-token. The historical-data service's key pair comes from
MARANTHEX_DATA_KEY / MARANTHEX_DATA_SECRET. The run prints every closed candle, order update
and trade; with --trade it places one small limit buy 5% under the first closed candle's close
and cancels it on the next candle. Ctrl-C ends the run.
"""
import argparse
import asyncio
import os

from maranthex.models import Exchange, OrderSide, RuntimeConfig, RuntimeMode
from maranthex.runtime import Runtime


class Watcher:
    def __init__(self, trade: bool, quantity: float):
        self.trade = trade
        self.quantity = quantity
        self.order_id = None
        self.candles = 0

    async def on_init(self, trader):
        print("connected; waiting for live candles")

    async def on_candle_closed(self, trader, topic, symbol, data):
        rows = data[topic]
        last = rows[-1]
        self.candles += 1
        print(f"{symbol.base}/{symbol.quote} closed at {last['close']} ({len(rows)} rows of history)")
        if not self.trade:
            return
        if self.candles == 1:
            price = round(float(last["close"]) * 0.95, 2)
            reply = await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, self.quantity, limit=price)
            self.order_id = reply.client_order_id
            print("placed", reply)
        elif self.candles == 2 and self.order_id:
            print("cancelled", await trader.cancel(Exchange.BybitLinear, symbol, self.order_id))

    async def on_datasource_interval(self, trader, topic, data):
        print(topic, data[topic][-1])

    async def on_order_update(self, trader, update):
        print("order update", update)

    async def on_trade(self, trader, trade):
        print("trade", trade)

    async def on_active_order_interval(self, trader, orders):
        print(f"{len(orders)} active orders")


async def main(a) -> None:
    config = RuntimeConfig(
        mode=RuntimeMode.LiveTestnet,
        datasource_topics=[],
        candle_topics=[a.topic],
        hedge_mode=False,
        active_order_interval=1,
        data_count=a.history,
        api_key=os.environ.get("MARANTHEX_DATA_KEY", "none"),
        api_secret=os.environ.get("MARANTHEX_DATA_SECRET", "none"),
        exchange_keys=a.keys,
        secret_id=a.secret_id,
        access_token=a.access_token,
    )
    runtime = Runtime()
    await runtime.connect(config, Watcher(a.trade, a.quantity))
    await runtime.start()  # returns after Ctrl-C
    print("stopped")


if __name__ == "__main__":
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--keys", help="exchange-keys JSON file (test-network keys)")
    p.add_argument("--secret-id", help="management-service secret id (without --keys)")
    p.add_argument("--access-token", help="management-service access token (without --keys)")
    p.add_argument("--topic", default="candles-1m-BTC/USDT-bybit")
    p.add_argument("--history", type=int, default=20, help="candles of history loaded at the start")
    p.add_argument("--trade", action="store_true", help="place and cancel one small limit order")
    p.add_argument("--quantity", type=float, default=0.001)
    asyncio.run(main(p.parse_args()))
