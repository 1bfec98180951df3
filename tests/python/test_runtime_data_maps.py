"""The handlers' data maps: rows are shared between calls, yet nothing a handler does to what it
was given reaches a later call, and what a handler keeps stays as it was handed."""
import asyncio
import copy

from maranthex.models import Exchange
from maranthex.runtime import Runtime
from rt_support import XRP_5M, backtest_config

TOPIC = XRP_5M + "|Normalized"


async def run(strategy, config):
    rt = Runtime()
    await rt.connect(config, strategy)
    return await rt.start()


class Seen:
    """Keeps a deep copy of every data map, as it was at the start of the call."""

    def __init__(self):
        self.seen = []

    async def on_init(self, trader):
        pass

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.seen.append(copy.deepcopy(data))

    async def on_active_order_interval(self, trader, orders):
        pass

    async def on_backtest_complete(self, trader):
        pass


class Vandal(Seen):
    """Changes everything it can reach of each data map after looking at it."""

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        rows = data[topic]
        for r in rows:
            r["close"] = "changed"
            r.pop("open")
            r["extra"] = "1"
        rows.append({"start": "0"})
        rows.reverse()
        data["other"] = []


class Keeper(Seen):
    """Keeps every data map (and its own deep copy) and checks them at the end."""

    def __init__(self):
        super().__init__()
        self.kept = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        self.kept.append((data, data[topic], copy.deepcopy(data)))


def test_changes_made_by_a_handler_never_reach_a_later_call(services):
    for data_count in (1, 3):
        config = backtest_config(data_count=data_count)
        plain, vandal = Seen(), Vandal()
        asyncio.run(run(plain, config))
        asyncio.run(run(vandal, config))
        assert len(plain.seen) == 13
        assert vandal.seen == plain.seen
        assert all(type(r) is dict for d in plain.seen for r in d[TOPIC])


def test_kept_data_maps_stay_as_they_were_handed(services):
    keeper, plain = Keeper(), Seen()
    config = backtest_config(data_count=3)
    asyncio.run(run(keeper, config))
    asyncio.run(run(plain, config))
    assert keeper.seen == plain.seen
    for data, rows, snapshot in keeper.kept:
        assert data == snapshot
        assert data[TOPIC] is rows
    assert len({id(d) for d, _, _ in keeper.kept}) == len(keeper.kept)


def test_trader_calls_of_a_handler_return_asyncio_futures(services):
    class Caller(Seen):
        def __init__(self):
            super().__init__()
            self.prices = []

        async def on_candle_closed(self, trader, topic, symbol, data):
            if len(self.prices) < 3:
                calls = [trader.get_current_price(Exchange.BybitLinear, symbol) for _ in range(2)]
                assert all(isinstance(c, asyncio.Future) for c in calls)
                self.prices.append(await asyncio.gather(*calls))
                self.prices[-1].append(float(data[topic][-1]["close"]))

    caller = Caller()
    asyncio.run(run(caller, backtest_config()))
    assert len(caller.prices) == 3
    assert all(a == b == c for a, b, c in caller.prices)


class RowKeeper(Seen):
    """Keeps single rows of its data maps (not the maps), and a deep copy of each."""

    def __init__(self):
        super().__init__()
        self.kept = []

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        rows = data[topic]
        for r in {id(rows[0]): rows[0], id(rows[-1]): rows[-1]}.values():
            self.kept.append((r, copy.deepcopy(r)))


class Marker(Seen):
    """Changes every other row it is given in place, keeping nothing."""

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        if len(self.seen) % 2:
            data[topic][-1]["close"] = "marked"


def test_rows_kept_or_changed_by_a_handler_stay_its_own(services):
    """A row leaving the window is made into the next one only when nothing but the run holds
    it and it is as it was made."""
    for data_count in (1, 3):
        config = backtest_config(data_count=data_count)
        plain, keeper, marker = Seen(), RowKeeper(), Marker()
        for s in (plain, keeper, marker):
            asyncio.run(run(s, config))
        assert keeper.seen == plain.seen and marker.seen == plain.seen
        assert all(row == snapshot for row, snapshot in keeper.kept)
        # One dict per candle: shared by the calls whose window holds it, never made into another.
        assert len({id(row) for row, _ in keeper.kept}) == len({row["start"] for row, _ in keeper.kept})


def test_traders_and_symbols_kept_or_changed_by_a_handler_stay_its_own(services):
    class Holder(Seen):
        def __init__(self, change):
            super().__init__()
            self.change, self.traders, self.symbols, self.pairs = change, [], [], []

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            self.pairs.append((symbol.base, symbol.quote))
            if self.change:
                symbol.base = "changed"  # dropped with the call; the next call names its pair again
            else:
                self.traders.append(trader)
                self.symbols.append(symbol)

    keeper, changer = Holder(False), Holder(True)
    asyncio.run(run(keeper, backtest_config()))
    asyncio.run(run(changer, backtest_config()))
    assert len(keeper.pairs) == 13 and changer.pairs == keeper.pairs == [("XRP", "USDT")] * 13
    assert len({id(t) for t in keeper.traders}) == 13 and len({id(s) for s in keeper.symbols}) == 13
    assert all(s.base == "XRP" for s in keeper.symbols)


class Texts(Seen):
    """Keeps no object it is given, only the bytes of every row's texts; with `hashing`, hashes
    every text first and notes each hash that differs from that of an equal new str."""

    def __init__(self, hashing):
        super().__init__()
        self.hashing, self.stale = hashing, []

    async def on_candle_closed(self, trader, topic, symbol, data):
        for r in data[topic]:
            for v in r.values():
                if self.hashing and hash(v) != hash(v.encode().decode()):
                    self.stale.append(v)
        self.seen.append([{k: v.encode() for k, v in r.items()} for r in data[topic]])


def test_texts_of_rows_are_those_of_their_candle_whatever_the_handler_kept_or_hashed(services):
    """Texts nobody else holds may be reused for later rows: a handler that keeps nothing still
    sees each candle's own texts, and a text once hashed is never changed under its hash."""
    for data_count in (1, 3):
        config = backtest_config(data_count=data_count)
        plain, bare, hashing = Seen(), Texts(False), Texts(True)
        for s in (plain, bare, hashing):
            asyncio.run(run(s, config))
        expected = [[{k: v.encode() for k, v in r.items()} for r in d[TOPIC]] for d in plain.seen]
        assert len(expected) == 13
        assert bare.seen == expected and hashing.seen == expected
        assert hashing.stale == []
