"""A moving-average cross strategy with take-profit and stop-loss on a BTC perpetual, back-tested
on the bundled one-minute candles.

    python3 examples/ma_cross.py [--start 2022-01-03] [--end 2022-01-10] [--fast 20] [--slow 60]

The data service (DATASOURCE_RESTFUL_HOST) and the Bybit instrument endpoint (through
MARANTHEX_ENDPOINTS and SSL_CERT_FILE) must be reachable; scripts/demo.sh starts local ones
(python3 -m tools.backtest_venue -- python3 examples/ma_cross.py does the same).

How the strategy works: every closed candle brings the last `slow` candles of its topic (the
run's `data_count`). When the fast average crosses above the slow one and no position is open,
it buys with a take-profit above and a stop-loss below the entry; a cross below sells short
the same way. The take-profit and stop-loss orders close the position; the strategy only
watches its trades.
"""
import argparse
import asyncio
import datetime as dt
import logging
import sys
from collections.abc import Sequence

from maranthex.models import (ActiveOrder, Exchange, OpenedTrade, OrderSide, OrderUpdate, Performance, RuntimeConfig,
                              RuntimeMode, Symbol)
from maranthex.runtime import Runtime, StrategyTrader

TOPIC = "candles-1m-BTC/USD-bybit"
Rows = dict[str, Sequence[dict[str, str]]]  # a data map: topic -> rows, oldest first


class MovingAverageCross:
    def __init__(self, fast: int = 20, slow: int = 60, quantity: float = 0.5, take_profit: float = 0.006,
                 stop_loss: float = 0.003) -> None:
        self.fast, self.slow = fast, slow
        self.quantity = quantity
        self.take_profit, self.stop_loss = take_profit, stop_loss
        self.previous_diff: float | None = None
        self.trades: list[tuple[int, OrderSide, float, float]] = []  # (time ms, side, quantity, price)
        self.orders = 0
        self.candles = 0

    # ---- handlers (all coroutines; each receives a fresh StrategyTrader first) -------------------

    async def on_init(self, trader: StrategyTrader) -> None:
        config = trader.config
        print(f"Back-testing {', '.join(config.candle_topics)} from {config.start_time} to {config.end_time}")

    async def on_candle_closed(self, trader: StrategyTrader, topic: str, symbol: Symbol, data: Rows) -> None:
        self.candles += 1
        rows = data[topic]  # oldest first; the last row is the candle that just closed
        if len(rows) < self.slow:
            return
        closes = [float(r["close"]) for r in rows[-self.slow:]]
        fast = sum(closes[-self.fast:]) / self.fast
        slow = sum(closes) / len(closes)
        diff = fast - slow
        previous, self.previous_diff = self.previous_diff, diff
        if previous is None or (previous <= 0) == (diff <= 0):
            return  # no cross
        position = await trader.position(Exchange.BybitLinear, symbol)
        if position.long.quantity > 0 or position.short.quantity > 0:
            return  # one position at a time; its take-profit / stop-loss will close it
        price = closes[-1]
        if diff > 0:
            side, tp, sl = OrderSide.Buy, price * (1 + self.take_profit), price * (1 - self.stop_loss)
        else:
            side, tp, sl = OrderSide.Sell, price * (1 - self.take_profit), price * (1 + self.stop_loss)
        await trader.open(Exchange.BybitLinear, symbol, side, self.quantity, take_profit=round(tp, 1),
                          stop_loss=round(sl, 1))
        self.orders += 1

    async def on_trade(self, trader: StrategyTrader, trade: OpenedTrade) -> None:
        self.trades.append((trade.entry_time, trade.side, trade.quantity, trade.entry_price))

    async def on_order_update(self, trader: StrategyTrader, update: OrderUpdate) -> None:
        pass

    async def on_active_order_interval(self, trader: StrategyTrader, orders: list[ActiveOrder]) -> None:
        pass

    async def on_datasource_interval(self, trader: StrategyTrader, topic: str, data: Rows) -> None:
        pass

    async def on_backtest_complete(self, trader: StrategyTrader) -> None:
        pass

    async def set_param(self, identifier: str, value: str) -> None:
        setattr(self, identifier, type(getattr(self, identifier))(value))


async def backtest(start: dt.datetime, end: dt.datetime, fast: int,
                   slow: int) -> tuple[MovingAverageCross, Performance]:
    config = RuntimeConfig(
        mode=RuntimeMode.Backtest,
        datasource_topics=[],
        candle_topics=[TOPIC],
        hedge_mode=False,
        active_order_interval=60,
        start_time=start,
        end_time=end,
        data_count=slow,
        initial_capital=100_000.0,
        api_key="demo",
        api_secret="demo",
    )
    strategy = MovingAverageCross(fast=fast, slow=slow)
    runtime = Runtime()
    await runtime.connect(config, strategy)
    performance = await runtime.start()
    return strategy, performance


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--start", default="2022-01-03")
    p.add_argument("--end", default="2022-01-10")
    p.add_argument("--fast", type=int, default=20)
    p.add_argument("--slow", type=int, default=60)
    a = p.parse_args(argv)
    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
    start = dt.datetime.fromisoformat(a.start).replace(tzinfo=dt.timezone.utc)
    end = dt.datetime.fromisoformat(a.end).replace(tzinfo=dt.timezone.utc)
    strategy, performance = asyncio.run(backtest(start, end, a.fast, a.slow))

    print(f"\n{strategy.candles} candles, {strategy.orders} entries")
    print("\nTrades (time UTC, side, quantity, price):")
    for key, trades in performance.trades.items():
        for t in trades:
            when = dt.datetime.fromtimestamp(t.entry_time / 1000, dt.timezone.utc).strftime("%Y-%m-%d %H:%M")
            side = "Buy" if t.side == OrderSide.Buy else "Sell"
            print(f"  {key}  {when}  {side:>4}  {t.quantity:g}  {t.entry_price:,.1f}")
    # The fills matched first in, first out: realised PnL, closed round trips and their win rate,
    # the largest drawdown of realised equity, the final equity and what is still open.
    print()
    print(performance)
    summary = performance.summary()
    if summary["trades"]:
        print(f"  average PnL per round trip: {summary['realised_pnl'] / summary['trades']:+.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
