"""The handlers' data maps: rows are shared between calls, yet nothing a handler does to what it
was given reaches a later call, and what a handler keeps stays as it was handed."""
import asyncio
import collections.abc
import datetime as dt
import copy
import gc
import operator
import pickle
import sys

import numpy as np
import pytest
from maranthex.models import Exchange
from maranthex.runtime import Runtime
from rt_support import DAY, XRP_5M, backtest_config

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


class LongKeeper(Seen):
    """Keeps the data map and the rows of every `every`-th call with a deep copy (and, with
    `spoiling`, the dicts it was handed) and, with `spoiling`, spoils the newest row of every
    third call once it has looked at it."""

    def __init__(self, every, spoiling):
        super().__init__()
        self.every, self.spoiling, self.kept, self.calls = every, spoiling, [], 0

    async def on_candle_closed(self, trader, topic, symbol, data):
        await super().on_candle_closed(trader, topic, symbol, data)
        self.calls += 1
        rows = data[topic]
        if self.calls % self.every == 0:
            self.kept.append((data, rows, list(rows) if self.spoiling else None, copy.deepcopy(data)))
        if self.spoiling and self.calls % 3 == 0:
            spoil(rows[-1])


@pytest.mark.parametrize("data_count, every, spoiling", [(3, 1, False), (3, 7, True), (80, 1, True), (80, 5, False)])
def test_sequences_kept_for_many_calls_read_the_rows_of_their_call(services, data_count, every, spoiling):
    """However far the window has moved on since (further than the run keeps rows that left it
    for them), a kept sequence holds the rows of its call, also the ones that call changed."""
    config = backtest_config(data_count=data_count, end=DAY + dt.timedelta(hours=10))
    keeper, plain = LongKeeper(every, spoiling), Seen()
    asyncio.run(run(keeper, config))
    asyncio.run(run(plain, config))
    assert len(plain.seen) == 121
    assert keeper.seen == plain.seen
    for data, rows, handed, snapshot in keeper.kept:
        assert data[TOPIC] is rows
        if spoiling:
            assert len(rows) == len(handed) and all(a is b for a, b in zip(rows, handed))
        else:
            assert data == snapshot


def test_keeping_the_rows_copies_nothing(services):
    """While a handler keeps the rows of its call, the rows of the next call are held by the run
    alone, as when nothing is kept: a kept sequence holds no copy of its window."""

    class Counter(Seen):
        def __init__(self, keep):
            super().__init__()
            self.keep, self.counts = keep, []

        async def on_candle_closed(self, trader, topic, symbol, data):
            self.counts.append([sys.getrefcount(r) for r in data[topic]])
            if self.keep == "rows":
                self.kept = data[topic]
            elif self.keep == "map":
                self.kept = data

    counters = [Counter(keep) for keep in (None, "rows", "map")]
    for counter in counters:
        asyncio.run(run(counter, backtest_config(data_count=5)))
    plain, rows, whole = (c.counts for c in counters)
    assert len(plain) == 13 and len(plain[-1]) == 5
    assert rows == plain and whole == plain


class Probe:
    """Equal to everything or (`equal` False) to nothing; notes, for each row it is compared with,
    whether a list holds that row."""

    __hash__ = None

    def __init__(self, equal):
        self.equal, self.in_a_list = equal, []

    def __eq__(self, other):
        self.in_a_list.append(any(type(o) is list for o in gc.get_referrers(other)))
        return self.equal


def attempt(f):
    try:
        return f()
    except (ValueError, TypeError):
        return None


# Searches and comparisons of the rows with a probe, each comparing every row with it (the probe
# equal to every row or to none).
SEARCHES = {
    "membership": (lambda rows, probe: probe in rows, False),
    "count": (lambda rows, probe: rows.count(probe), False),
    "index": (lambda rows, probe: attempt(lambda: rows.index(probe)), False),
    "equality": (lambda rows, probe: rows == [probe] * len(rows), True),
    "ordering": (lambda rows, probe: rows < [probe] * len(rows), True),
}


def test_searching_comparing_and_reversing_the_rows_copies_nothing(services):
    """No list of the window is made: while a row is compared or handed out, no list holds it."""

    class Searcher(Seen):
        def __init__(self):
            super().__init__()
            self.compared, self.reversed = {name: [] for name in SEARCHES}, []

        async def on_candle_closed(self, trader, topic, symbol, data):
            rows = data[topic]
            for name, (search, equal) in SEARCHES.items():
                probe = Probe(equal)
                search(rows, probe)
                self.compared[name].append((probe.in_a_list, len(rows)))
            newest = next(reversed(rows))
            self.reversed.append(any(type(o) is list for o in gc.get_referrers(newest)))

    searcher = Searcher()
    asyncio.run(run(searcher, backtest_config(data_count=5)))
    assert len(searcher.reversed) == 13 and searcher.reversed == [False] * 13
    for name, calls in searcher.compared.items():
        assert len(calls) == 13 and all(held == [False] * compared for held, compared in calls), name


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


def spoil(row):
    row["close"] = "changed"
    row.pop("open", None)
    row["extra"] = "1"


class Grabber:
    """Spoils every row it is compared with; equal to it, or (`equal` False) to nothing."""

    __hash__ = None

    def __init__(self, equal=False):
        self.equal = equal

    def __eq__(self, other):
        if isinstance(other, dict):
            spoil(other)
        return self.equal


def index_of(rows, value):
    try:
        return rows.index(value)
    except ValueError:
        return None


def iadd(s):
    s += [{"added": "1"}]
    return s


def imul(s):
    s *= 2
    return s


# The ways a handler reaches rows of its data map; each spoils what it reaches, the newest row
# among them (the one that stays in the window).
REACHES = {
    "last item": lambda rows: spoil(rows[-1]),
    "item by a positive index": lambda rows: spoil(rows[len(rows) - 1]),
    "slice": lambda rows: [spoil(r) for r in rows[-2:]],
    "stepped slice": lambda rows: [spoil(r) for r in rows[::-2]],
    "iteration": lambda rows: [spoil(r) for r in rows],
    "reversed": lambda rows: [spoil(r) for r in reversed(rows)],
    "reversed, its first step": lambda rows: spoil(next(reversed(rows))),
    "unpacking": lambda rows: [spoil(r) for r in [*rows]],
    "copy": lambda rows: [spoil(r) for r in rows.copy()],
    "copy.copy": lambda rows: [spoil(r) for r in copy.copy(rows)],
    "concatenation": lambda rows: [spoil(r) for r in [] + rows],
    "sorted with a key": lambda rows: sorted(rows, key=lambda r: spoil(r) or 0),
    "comparison": lambda rows: rows == [Grabber(equal=True)] * len(rows),
    "membership": lambda rows: Grabber() in rows,
    "count": lambda rows: rows.count(Grabber()),
    "index": lambda rows: index_of(rows, Grabber()),
    "index from the newest": lambda rows: rows.index(Grabber(equal=True), -1),
    "ordering": lambda rows: rows <= [Grabber(equal=True)] * len(rows),
    "after changing the sequence": lambda rows: (rows.append({}), [spoil(r) for r in rows]),
}


class Spoiler(Seen):
    """Every other call keeps a deep copy of its data map (reading every row); the calls between
    reach rows in one way only, and spoil them."""

    def __init__(self, reach):
        super().__init__()
        self.reach, self.calls = reach, 0

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.calls += 1
        if self.calls % 2:
            await super().on_candle_closed(trader, topic, symbol, data)
        else:
            self.reach(data[topic])


@pytest.fixture(scope="module")
def plain_seen(services):
    """The data maps a handler that changes nothing sees, by data_count."""
    seen = {}

    def of(data_count):
        if data_count not in seen:
            plain = Seen()
            asyncio.run(run(plain, backtest_config(data_count=data_count)))
            assert len(plain.seen) == 13
            seen[data_count] = plain.seen
        return seen[data_count]

    return of


@pytest.mark.parametrize("reach", REACHES.values(), ids=REACHES.keys())
def test_rows_reached_any_way_and_changed_never_reach_a_later_call(plain_seen, reach):
    spoiler = Spoiler(reach)
    asyncio.run(run(spoiler, backtest_config(data_count=3)))
    assert spoiler.seen == plain_seen(3)[::2]


# Changes to the dict of a data map (its rows untouched).
MAP_CHANGES = {
    "a key added": lambda data, topic: data.__setitem__("other", []),
    "its key deleted": lambda data, topic: data.__delitem__(topic),
    "cleared": lambda data, topic: data.clear(),
    "its rows replaced by a list": lambda data, topic: data.__setitem__(topic, list(data[topic])),
}


@pytest.mark.parametrize("change", MAP_CHANGES.values(), ids=MAP_CHANGES.keys())
def test_a_data_map_changed_by_a_handler_never_reaches_a_later_call(plain_seen, change):
    class Changer(Seen):
        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            change(data, topic)

    changer = Changer()
    asyncio.run(run(changer, backtest_config(data_count=3)))
    assert changer.seen == plain_seen(3)


class LateSpoiler(Seen):
    """Keeps a row (or the whole sequence) in the calls between its deep copies, and spoils what
    it kept in later calls (with five rows in the window, a row kept is still in it two calls
    after it was spoiled)."""

    def __init__(self, keep):
        super().__init__()
        self.keep, self.kept, self.calls = keep, [], 0

    async def on_candle_closed(self, trader, topic, symbol, data):
        self.calls += 1
        if self.calls % 2:
            await super().on_candle_closed(trader, topic, symbol, data)
            return
        for rows in self.kept:
            for r in rows:
                spoil(r)
        self.kept.append(self.keep(data[topic]))


@pytest.mark.parametrize("keep", [lambda rows: [rows[-1]], lambda rows: rows], ids=["a row", "the sequence"])
def test_rows_kept_and_changed_in_a_later_call_never_reach_the_calls_after_it(plain_seen, keep):
    spoiler = LateSpoiler(keep)
    asyncio.run(run(spoiler, backtest_config(data_count=5)))
    assert spoiler.seen == plain_seen(5)[::2]


def test_an_iteration_begun_in_one_call_goes_on_over_the_rows_of_that_call(plain_seen):
    class Resumer(Seen):
        def __init__(self):
            super().__init__()
            self.it, self.rest = None, []

        async def on_candle_closed(self, trader, topic, symbol, data):
            if self.it is not None:
                self.rest.append(list(self.it))
            self.it = iter(data[topic])
            next(self.it)

    resumer = Resumer()
    asyncio.run(run(resumer, backtest_config(data_count=3)))
    assert resumer.rest == [d[TOPIC][1:] for d in plain_seen(3)[:-1]]


def matched(s):
    match s:
        case [first, *_, last]:
            return first["start"], last["start"]
        case _:
            return None


def outcome(f, s):
    try:
        return "returned", f(s)
    except Exception as e:  # noqa: BLE001 (the kind of error is what is compared)
        return "raised", type(e)


# What a handler may read of its rows, each done to the rows and to a list of them.
READS = {
    "len": len,
    "truth": bool,
    "first": lambda s: s[0],
    "last": lambda s: s[-1],
    "past the end": lambda s: s[len(s)],
    "before the start": lambda s: s[-len(s) - 1],
    "by a str": lambda s: s["close"],
    "slice": lambda s: s[-2:],
    "reversed slice": lambda s: s[::-1],
    "empty slice": lambda s: s[2:1],
    "iteration": lambda s: [r["start"] for r in s],
    "reversed": lambda s: [r["start"] for r in reversed(s)],
    "reversed, its first step": lambda s: next(reversed(s)),
    "reversed, its length": lambda s: operator.length_hint(reversed(s)),
    "reversed, the length left": lambda s: (lambda it: (next(it), operator.length_hint(it)))(reversed(s)),
    "reversed, run out": lambda s: (lambda it: (list(it), list(it), operator.length_hint(it)))(reversed(s)),
    "reversed twice": lambda s: list(reversed(list(reversed(s)))),
    "reversed with an argument": lambda s: s.__reversed__(1),
    "unpacking": lambda s: (lambda first, *rest: (first, rest))(*s),
    "a list after it": lambda s: s + [{}],
    "a list before it": lambda s: [{}] + s,
    "a tuple after it": lambda s: s + ({},),
    "repeated": lambda s: s * 2,
    "repeated from the left": lambda s: 2 * s,
    "membership": lambda s: s[1] in s,
    "membership of an equal row": lambda s: dict(s[-1]) in s,
    "membership of a stranger": lambda s: {} in s,
    "index": lambda s: s.index(s[-1]),
    "index of an equal row": lambda s: s.index(dict(s[-1])),
    "index of a stranger": lambda s: s.index({}),
    "index from a start": lambda s: s.index(s[-1], 1),
    "index from before the window": lambda s: s.index(s[-1], -100),
    "index past a start": lambda s: s.index(s[0], 1),
    "index from the end": lambda s: s.index(s[0], -2),
    "index up to a stop": lambda s: s.index(s[-1], 0, -1),
    "index between bounds": lambda s: s.index(s[1], True, 2 ** 70),
    "index with bounds of numpy": lambda s: s.index(s[1], np.int64(-2), np.uint8(3)),
    "index without a value": lambda s: s.index(),
    "index with four arguments": lambda s: s.index(s[0], 0, 1, 2),
    "index with a keyword": lambda s: s.index(s[0], start=0),
    "index with a bound of None": lambda s: s.index(s[0], None),
    "index with a bound of a float": lambda s: s.index(s[0], 0, 1.0),
    "count": lambda s: s.count(s[0]),
    "count of an equal row": lambda s: s.count(dict(s[0])),
    "count of a stranger": lambda s: s.count({}),
    "count without a value": lambda s: s.count(),
    "equal to its list": lambda s: s == [dict(r) for r in s],
    "equal to itself": lambda s: s == s,
    "equal to a shorter list": lambda s: s == [dict(r) for r in s][:-1],
    "equal to a list with another row": lambda s: s == [dict(r) for r in s][:-1] + [{}],
    "unequal to a list": lambda s: s != [],
    "unequal to its list": lambda s: s != list(s),
    "unequal to a list with another row": lambda s: s != [{}] + list(s)[1:],
    "equal to a tuple": lambda s: s == tuple(s),
    "ordered against a list": lambda s: s < [{}],
    "ordered against its list": lambda s: (s < list(s), s <= list(s), s > list(s), s >= list(s)),
    "ordered against a shorter list": lambda s: (s > list(s)[:1], s < list(s)[:1]),
    "ordered against a longer list": lambda s: (s < list(s) + [{}], s >= list(s) + [{}]),
    "ordered from the left": lambda s: ([{}] > s, list(s) <= s),
    "ordered against a tuple": lambda s: s < tuple(s),
    "copy": lambda s: s.copy(),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    "pickled": lambda s: pickle.loads(pickle.dumps(s)),
    "repr": repr,
    "hash": hash,
    "a mutable sequence": lambda s: isinstance(s, collections.abc.MutableSequence),
    "hashable": lambda s: isinstance(s, collections.abc.Hashable),
    "matched": lambda s: matched(s),
}

# Changes to the rows, done to them and to a list of them: each returns what it returns and the
# sequence it leaves.
CHANGES = {
    "append": lambda s: (s.append({"x": "1"}), s),
    "extend": lambda s: (s.extend([{}, {}]), s),
    "insert": lambda s: (s.insert(1, {}), s),
    "pop": lambda s: (s.pop(), s),
    "pop first": lambda s: (s.pop(0), s),
    "remove": lambda s: (s.remove(s[1]), s),
    "clear": lambda s: (s.clear(), s),
    "sort": lambda s: (s.sort(key=lambda r: r["close"], reverse=True), s),
    "reverse": lambda s: (s.reverse(), s),
    "item set": lambda s: (s.__setitem__(-1, {}), s),
    "item deleted": lambda s: (s.__delitem__(0), s),
    "slice set": lambda s: (s.__setitem__(slice(0, 2), [{}]), s),
    "slice deleted": lambda s: (s.__delitem__(slice(None, None, 2)), s),
    "added in place": lambda s: (iadd(s) is s, s),
    "repeated in place": lambda s: (imul(s) is s, s),
    "popped while reversed": lambda s: ((lambda it: (next(it), s.pop(), s.pop(), list(it)))(reversed(s)), s),
    "appended while reversed": lambda s: ((lambda it: (next(it), s.append({}), list(it)))(reversed(s)), s),
    "cleared while searched": lambda s: (Clearing(s) in s, s),
    "cleared while indexed": lambda s: (index_of(s, Clearing(s)), s),
    "cleared while counted": lambda s: (s.count(Clearing(s)), s),
    "cleared while compared": lambda s: ((s == [Clearing(s)] * 3, s.append({}), s < [Clearing(s)] * 3), s),
}


class Clearing:
    """Equal to nothing; clears the sequence the first time it is compared with one of its rows."""

    __hash__ = None

    def __init__(self, rows):
        self.rows = rows

    def __eq__(self, other):
        self.rows.clear()
        return False


def test_the_rows_read_and_change_as_a_list_of_them_does(services):
    class Reader(Seen):
        def __init__(self):
            super().__init__()
            self.differ = []

        async def on_candle_closed(self, trader, topic, symbol, data):
            await super().on_candle_closed(trader, topic, symbol, data)
            for name, f in READS.items():
                mine, theirs = outcome(f, data[topic]), outcome(f, list(data[topic]))
                # The same value of the same type (a slice or a copy is a list), or the same error.
                if mine != theirs or type(mine[1]) is not type(theirs[1]):
                    self.differ.append((name, mine, theirs))
            name = list(CHANGES)[len(self.seen) % len(CHANGES)]
            rows, copied = data[topic], list(data[topic])
            mine, theirs = CHANGES[name](rows), CHANGES[name](copied)
            if mine[0] != theirs[0] or list(mine[1]) != theirs[1] or data[topic] is not rows:
                self.differ.append((name, mine, theirs))
            data["other"] = [data.pop(topic)]

    reader, plain = Reader(), Seen()
    for s in (reader, plain):
        asyncio.run(run(s, backtest_config(data_count=3, end=DAY + dt.timedelta(hours=2))))
    assert len(reader.seen) == 25 >= len(CHANGES)
    assert reader.differ == []
    assert reader.seen == plain.seen
