"""A strategy run live on Bybit's test network (or on the loopback venue of tools.live_venue).

    python3 examples/live_testnet.py --keys exchange-keys.json [--topic candles-5m-XRP/USDT-bybit] [--trade]

The keys file holds the test-network API key of a Bybit linear (USDT perpetual) account:

    [{"exchange": "bybit_linear", "api_key": "...", "api_secret": "...", "environment": "testnet"}]

Without --keys the credentials come from the management service: set MANAGEMENT_API_URL and
pass --secret-id and --access-token. The historical-data service's key pair comes from
MARANTHEX_DATA_KEY / MARANTHEX_DATA_SECRET. The run prints every closed candle, order update
and trade. With --trade, on the first closed candle it buys --quantity at the market (an order
that fills) and places a limit buy 5% under the close (an order that rests), and cancels the
resting order on the next closed candle. Ctrl-C ends the run; --debug shows the core's records.
"""
import argparse
import asyncio
import logging
import os
from collections.abc import Sequence

from maranthex.models import (ActiveOrder, Exchange, OpenedTrade, OrderSide, OrderStatus, OrderUpdate,
                              RuntimeConfig, RuntimeMode, Symbol)
from maranthex.runtime import Runtime, StrategyTrader

Rows = dict[str, Sequence[dict[str, str]]]


class Watcher:
    def __init__(self, trade: bool, quantity: float) -> None:
        self.trade = trade
        self.quantity = quantity
        self.resting: str | None = None  # client order id of the limit order to cancel
        self.candles = 0

    async def on_init(self, trader: StrategyTrader) -> None:
        print("connected; waiting for live candles", flush=True)

    async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol, data: Rows) -> None:
        rows = data[topic]
        close = float(rows[-1]["close"])
        self.candles += 1
        print(f"{symbol.base}/{symbol.quote} closed at {close} ({len(rows)} rows of history)", flush=True)
        if not self.trade:
            return
        if self.candles == 1:
            # Other handlers run while this one awaits: the order's updates may be printed
            # before `open` returns.
            bought = await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, self.quantity)
            print("placed market buy", bought.client_order_id, flush=True)
            limit = round(close * 0.95, 4)
            resting = await trader.open(Exchange.BybitLinear, symbol, OrderSide.Buy, self.quantity, limit=limit)
            self.resting = resting.client_order_id
            print(f"placed limit buy at {limit}", resting.client_order_id, flush=True)
        elif self.resting:
            cancelled = await trader.cancel(Exchange.BybitLinear, symbol, self.resting)
            self.resting = None
            print("cancel sent", cancelled.client_order_id, flush=True)

    async def on_datasource_interval(self, trader: StrategyTrader, topic: str, data: Rows) -> None:
        print(topic, data[topic][-1], flush=True)

    async def on_order_update(self, trader: StrategyTrader, update: OrderUpdate) -> None:
        if update.status == OrderStatus.Filled:
            what = f"filled {update.filled_size} at {update.price}"
        elif update.status == OrderStatus.Cancelled:
            what = "cancelled"
        else:
            what = repr(update.status)
        print(f"order update: {update.client_order_id} {what}", flush=True)

    async def on_trade(self, trader: StrategyTrader, trade: OpenedTrade) -> None:
        print(f"trade: {trade.side!r} {trade.quantity} at {trade.entry_price}", flush=True)

    async def on_active_order_interval(self, trader: StrategyTrader, orders: list[ActiveOrder]) -> None:
        print(f"{len(orders)} active orders", flush=True)


async def main(a: argparse.Namespace) -> None:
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
    print("stopped", flush=True)


if __name__ == "__main__":
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--keys", help="exchange-keys JSON file (test-network keys)")
    p.add_argument("--secret-id", help="management-service secret id (without --keys)")
    p.add_argument("--access-token", help="management-service access token (without --keys)")
    p.add_argument("--topic", default="candles-5m-XRP/USDT-bybit")
    p.add_argument("--history", type=int, default=20, help="candles of history loaded at the start")
    p.add_argument("--trade", action="store_true", help="buy at the market, place a limit buy and cancel it")
    p.add_argument("--quantity", type=float, default=10.0, help="order quantity in the base coin (default 10)")
    p.add_argument("--debug", action="store_true", help="show the core's DEBUG records")
    args = p.parse_args()
    logging.basicConfig(format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    if args.debug:
        for name in ("maranthex", "qz_core", "qz_exchanges"):
            logging.getLogger(name).setLevel(logging.DEBUG)
    asyncio.run(main(args))
