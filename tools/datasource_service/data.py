"""The data sets the local historical-data service serves, and how it reads topics and pages.

Reading of a candle page (the one rule of this service for "start" and "count"):

    A candle page asked for with "start" S and "count" N holds the N candles whose start time
    is at or before S (start <= S), oldest first. So a page ends at S and reaches N intervals
    back (further where candles are missing); the client pages backwards by asking for the next
    page at the oldest start time it received.

    Consequences for the callers:
    - A back-test replay asks for ceil((end - start) / L) + 1 candles at S = end and gets every
      candle from the window start to the window end, both included.
    - A back-test's history load asks at S = start - L (whole seconds): the candles that had
      closed when the window begins; the replay goes on from the candle after them.
    - A live history load that wants the newest N candles asks at S = now; asking at
      now - N intervals gets the N candles that end N intervals ago.

Reading of a data page: rows whose start time t satisfies start_time <= t < end_time (so a page
boundary shared by two neighbouring pages belongs to the later page). A data topic without a
window gets all rows of its series.

Every row value is a JSON string; candle rows carry "start", "open", "high", "low", "close" and
"volume", data rows "start" and the value under "open", "high", "low" and "close" (a series
with one value per row is its own OHLC).
"""

from __future__ import annotations

import bisect
import csv
import json
import os
import sys
from collections import Counter
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from decimal import Decimal

# Interval texts of candle topics and their lengths in milliseconds.
MINUTE = 60_000
INTERVALS = {
    "tick": MINUTE,
    "1": MINUTE, "1m": MINUTE,
    "3": 3 * MINUTE, "3m": 3 * MINUTE,
    "5": 5 * MINUTE, "5m": 5 * MINUTE,
    "15": 15 * MINUTE, "15m": 15 * MINUTE,
    "30": 30 * MINUTE, "30m": 30 * MINUTE,
    "60": 60 * MINUTE, "1h": 60 * MINUTE,
    "120": 120 * MINUTE, "2h": 120 * MINUTE,
    "240": 240 * MINUTE, "4h": 240 * MINUTE,
    "360": 360 * MINUTE, "6h": 360 * MINUTE,
    "720": 720 * MINUTE, "12h": 720 * MINUTE,
    "D": 1440 * MINUTE, "d": 1440 * MINUTE, "1d": 1440 * MINUTE, "1D": 1440 * MINUTE,
    "3d": 3 * 1440 * MINUTE, "3D": 3 * 1440 * MINUTE,
    "W": 7 * 1440 * MINUTE, "w": 7 * 1440 * MINUTE, "1w": 7 * 1440 * MINUTE, "1W": 7 * 1440 * MINUTE,
    "M": 30 * 1440 * MINUTE, "m": 30 * 1440 * MINUTE, "1M": 30 * 1440 * MINUTE,
}

# The interval texts that name each length, as a topic is usually written.
PREFERRED_INTERVALS = ("1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "6h", "12h", "1d", "3d", "1w", "1M")

CANDLE_FIELDS = ("open", "high", "low", "close", "volume")


class TopicError(Exception):
    """A topic this service cannot serve; its text goes into the reply's "_error"."""


def number_text(x) -> str:
    """A decimal text without exponent and without float noise ("7267451.9", "0.00001")."""
    if isinstance(x, str):
        return x
    if isinstance(x, int):
        return str(x)
    d = Decimal(repr(float(x)))
    t = format(d, "f")
    return t


_COMPACT = json.JSONEncoder(separators=(",", ":")).encode


def dump(value) -> bytes:
    """Compact JSON text, the form of every reply (json.dumps with separators "," and ":")."""
    return _COMPACT(value).encode()


def symbol_key(text: str) -> str:
    return "".join(ch for ch in text.upper() if ch.isalnum())


@dataclass
class Series:
    """Rows in start-time order with their start times for bisection, and (made on first use)
    each row's compact JSON text, so a page is served by joining texts rather than by writing
    its rows anew."""

    interval_ms: int
    starts: list = field(default_factory=list)
    rows: list = field(default_factory=list)
    _texts: list | None = None

    def page_range(self, start: int, count: int) -> tuple[int, int]:
        end = bisect.bisect_right(self.starts, start)
        return max(0, end - count), end

    def window_range(self, begin: int | None, end: int | None) -> tuple[int, int]:
        lo = 0 if begin is None else bisect.bisect_left(self.starts, begin)
        hi = len(self.rows) if end is None else bisect.bisect_left(self.starts, end)
        return (lo, hi) if hi > lo else (0, 0)

    def page_at_or_before(self, start: int, count: int) -> list:
        lo, hi = self.page_range(start, count)
        return self.rows[lo:hi]

    def window(self, begin: int | None, end: int | None) -> list:
        lo, hi = self.window_range(begin, end)
        return self.rows[lo:hi]

    def texts(self, lo: int, hi: int) -> list:
        """The compact JSON texts (bytes) of rows lo..hi, as json.dumps writes them; each row
        is written once, when a page first holds it."""
        if self._texts is None:
            self._texts = [None] * len(self.rows)
        out = self._texts[lo:hi]
        if None in out:
            for i in range(lo, hi):
                if self._texts[i] is None:
                    self._texts[i] = dump(self.rows[i])
            out = self._texts[lo:hi]
        return out


def _series(interval_ms: int, rows: list) -> Series:
    rows = sorted(rows, key=lambda r: int(r["start"]))
    return Series(interval_ms, [int(r["start"]) for r in rows], rows)


def _candle_rows_from_json(path: str) -> list:
    with open(path, encoding="utf-8") as f:
        raw = json.load(f)
    out = []
    for item in raw:
        row = {"start": str(int(item[0]))}
        for name, value in zip(CANDLE_FIELDS, item[1:6]):
            row[name] = number_text(value)
        out.append(row)
    return out


CSV_COLUMNS = ("timestamp",) + CANDLE_FIELDS
_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


class CsvError(Exception):
    """A candle file this service cannot serve; its text names the file and what to fix."""


def _warn(text: str) -> None:
    print(f"WARN {text}", file=sys.stderr, flush=True)


# Epoch times by magnitude: a number of seconds, milliseconds or microseconds since the epoch
# for any time from 1973 to 5138 (below 10^11 seconds, 10^14 milliseconds, 10^17 microseconds).
_EPOCH_UNITS = ((10**11, 1000, "seconds"), (10**14, 1, "milliseconds"), (10**17, Decimal("0.001"), "microseconds"))


class TimeUnitError(ValueError):
    """A timestamp number too large for any unit the service reads."""


def time_ms(text: str) -> int:
    """Milliseconds since the epoch of a candle's "timestamp": a date and time in UTC unless it
    names its offset ("2021-12-31 23:01:00.000000", "2021-12-31T23:01:00Z"), or a number of
    seconds, milliseconds or microseconds since the epoch, told apart by magnitude
    ("1641024060", "1641024060.5", "1641024060000", "1641024060000000")."""
    text = text.strip()
    if text[:1].isdigit() and text.replace(".", "", 1).isdigit():
        count = Decimal(text)
        for bound, per_unit, _ in _EPOCH_UNITS:
            if count < bound:
                return int(count * per_unit)
        raise TimeUnitError(f"timestamp {text} is too large for a time in seconds, milliseconds or microseconds "
                            "since the epoch")
    dt = datetime.fromisoformat(text)
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=timezone.utc)
    return (dt - _EPOCH) // timedelta(milliseconds=1)


def read_candle_csv(path: str, warn=_warn) -> list:
    """The candles of a CSV file with the columns "timestamp,open,high,low,close,volume" (the
    bundled btcusd-perp-1m.csv), in file order. A row whose time or numbers do not read is
    left out, and the rows left out are reported once through `warn`."""
    out = []
    skipped, first_skipped, why = 0, None, ""
    # "utf-8-sig": a byte-order mark before the first column name (as spreadsheets write) is read
    # as no part of it.
    with open(path, encoding="utf-8-sig", newline="") as f:
        reader = csv.DictReader(f)
        missing = [c for c in CSV_COLUMNS if c not in (reader.fieldnames or [])]
        if missing:
            raise CsvError(f"{path}: no column {', '.join(missing)}; a candle file's first line names the columns "
                           f"{','.join(CSV_COLUMNS)}")
        for rec in reader:
            try:
                row = {"start": str(time_ms(rec["timestamp"]))}
                for name in CANDLE_FIELDS:
                    value = rec[name].strip()
                    if not Decimal(value).is_finite():
                        raise ValueError(value)
                    row[name] = value
            except (ValueError, ArithmeticError, AttributeError) as e:  # AttributeError: a short row's None
                skipped += 1
                if first_skipped is None:
                    first_skipped, why = reader.line_num, f" ({e})" if isinstance(e, TimeUnitError) else ""
                continue
            out.append(row)
    if skipped:
        warn(f"{path}: left out {skipped} unreadable row(s), the first on line {first_skipped}{why}")
    return out


def infer_interval(starts: list) -> str | None:
    """The interval text of candles starting at `starts` (sorted): the most common gap between
    neighbours, when it is an interval of this service."""
    gaps = Counter(b - a for a, b in zip(starts, starts[1:]) if b > a)
    if not gaps:
        return None
    gap = gaps.most_common(1)[0][0]
    return next((name for name in PREFERRED_INTERVALS if INTERVALS[name] == gap), None)


# ---- Candles a back-test skips ----------------------------------------------------------------
# A back-test replays a candle only when its prices are above zero with the open and close
# within low..high, its volume is not negative, and its start time is new to the topic; the
# checks below say the same of a candle file when it is loaded.

def _utc_text(ms: int) -> str:
    return datetime.fromtimestamp(ms / 1000, timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


def candle_fault(row: dict) -> str | None:
    """The first fault of a candle row (its texts) that a back-test skips it for, in words; None
    for a sound candle."""
    try:
        o, h, lo, c, v = (Decimal(row[k]) for k in CANDLE_FIELDS)
    except (KeyError, ArithmeticError, TypeError):
        return "a price or volume missing or not a number"
    if not all(x.is_finite() for x in (o, h, lo, c, v)):
        return "a price or volume missing or not a number"
    if min(o, h, lo, c) <= 0:
        return "a price at or below zero"
    if h < lo:
        return "its high below its low"
    if not (lo <= o <= h and lo <= c <= h):
        return "its open or close outside its low..high"
    if v < 0:
        return "a negative volume"
    return None


def warn_impossible_candles(rows: list, path: str, warn=_warn) -> None:
    """One warning per fault that rows of the file have (a repeated time too), with their count
    and the time of the first (in file order)."""
    found: dict[str, list] = {}
    seen = set()
    for row in rows:
        fault = candle_fault(row)
        if fault is None and row["start"] in seen:
            fault = "the time of an earlier row"
        seen.add(row["start"])
        if fault is not None:
            found.setdefault(fault, [0, row["start"]])[0] += 1
    for fault, (count, first) in found.items():
        warn(f"{path}: {count} row(s) with {fault}, the first at {_utc_text(int(first))}; a back-test skips them")


def _gap_name(gap: int) -> str:
    return next((n for n in PREFERRED_INTERVALS if INTERVALS[n] == gap), f"{gap / 1000:g} seconds")


def warn_spacing(starts: list, interval: str, path: str, warn=_warn) -> None:
    """A warning when the rows (their sorted start times) lie apart by other than `interval`,
    the interval they are served as: each row is then served as one candle of that interval. So
    are rows closer than it to the row before (a stretch of 1m rows in a 5m file), each candle
    then overlapping the one before it, and rows further from it (a gap), before which no candle
    is served."""
    gaps = Counter(b - a for a, b in zip(starts, starts[1:]) if b > a)
    if not gaps:
        return
    gap = gaps.most_common(1)[0][0]
    length = INTERVALS[interval]
    if gap != length:
        warn(f"{path}: the rows lie {_gap_name(gap)} apart, not {interval} (--interval); each row is served as one "
             f"{interval} candle")
        return
    closer = [(a, b) for a, b in zip(starts, starts[1:]) if 0 < b - a < length]
    if closer:
        a, b = closer[0]
        warn(f"{path}: {len(closer)} row(s) lie closer than {interval} to the row before, the first at {_utc_text(b)} "
             f"({_gap_name(b - a)} after it); each is served as one {interval} candle, overlapping the one before")
    further = [(a, b) for a, b in zip(starts, starts[1:]) if b - a > length]
    if further:
        a, b = further[0]
        warn(f"{path}: {len(further)} row(s) lie further than {interval} from the row before, the first at "
             f"{_utc_text(b)} ({_gap_name(b - a)} after it); no candle is served between them")


def _value_rows_from_json(path: str) -> list:
    with open(path, encoding="utf-8") as f:
        raw = json.load(f)
    out = []
    for item in raw:
        v = number_text(item[1])
        out.append({"start": str(int(item[0])), "open": v, "high": v, "low": v, "close": v})
    return out


def aggregate(base: Series, interval_ms: int) -> Series:
    """Candles of a longer interval made from a shorter one (buckets aligned to the epoch)."""
    rows = []
    cur = None
    for row in base.rows:
        bucket = int(row["start"]) // interval_ms * interval_ms
        if cur is None or cur["start"] != str(bucket):
            if cur is not None:
                rows.append(_finish(cur))
            cur = {"start": str(bucket), "open": row["open"], "high": row["high"], "low": row["low"],
                   "close": row["close"], "volume": Decimal(row["volume"])}
        else:
            if Decimal(row["high"]) > Decimal(cur["high"]):
                cur["high"] = row["high"]
            if Decimal(row["low"]) < Decimal(cur["low"]):
                cur["low"] = row["low"]
            cur["close"] = row["close"]
            cur["volume"] += Decimal(row["volume"])
    if cur is not None:
        rows.append(_finish(cur))
    return _series(interval_ms, rows)


def _finish(cur: dict) -> dict:
    out = dict(cur)
    out["volume"] = format(cur["volume"].normalize(), "f") if cur["volume"] != 0 else "0"
    return out


@dataclass
class DataSet:
    path: str
    symbol: str
    interval_ms: int
    paths: list
    series: Series | None = None


class Store:
    """Every series of a data folder, described by its datasets.json (or by `manifest`, in the
    same form, whose files are relative to `folder` or absolute)."""

    def __init__(self, folder: str, manifest: dict | None = None):
        self.folder = folder
        if manifest is None:
            with open(os.path.join(folder, "datasets.json"), encoding="utf-8") as f:
                manifest = json.load(f)
        # (symbol key, interval ms) -> file, loaded on first use
        self._candle_files = {}
        self._candles = {}
        # The candle topic of each file, "candles-<interval>-<BASE/QUOTE>-bybit".
        self.candle_topics = []
        for entry in manifest.get("candles", []):
            key = (symbol_key(entry["symbol"]), INTERVALS[entry["interval"]])
            self._candle_files[key] = os.path.join(folder, entry["file"])
            self.candle_topics.append(f"candles-{entry['interval']}-{entry['symbol']}-bybit")
        self._data = [
            DataSet(os.path.join(folder, e["file"]), symbol_key(e["symbol"]), int(e["interval_ms"]), list(e["paths"]))
            for e in manifest.get("data", [])
        ]

    @classmethod
    def from_csv(cls, path: str, symbol: str = "BTC/USD", interval: str | None = None) -> "Store":
        """A store of one candle file (`read_candle_csv`), served as the candles of `symbol`
        ("BASE/QUOTE") at `interval` (by default the most common gap between its rows) and at
        the longer intervals made from them."""
        if symbol.count("/") != 1 or not all(symbol.split("/")):
            raise CsvError(f"the symbol {symbol!r} is not BASE/QUOTE, e.g. BTC/USD")
        if interval is not None and interval not in INTERVALS:
            raise CsvError(f"unknown interval {interval!r}; one of {', '.join(PREFERRED_INTERVALS)}")
        rows = read_candle_csv(path)
        if not rows:
            raise CsvError(f"{path}: no readable candle row")
        warn_impossible_candles(rows, path)
        series = _series(0, rows)
        if interval is not None:
            warn_spacing(series.starts, interval, path)
        else:
            interval = infer_interval(series.starts)
            if interval is None:
                raise CsvError(f"{path}: the gaps between the rows' times are no candle interval; name the interval "
                               f"({', '.join(PREFERRED_INTERVALS)})")
            warn_spacing(series.starts, interval, path)
        series.interval_ms = INTERVALS[interval]
        path = os.path.abspath(path)
        store = cls(os.path.dirname(path), {"candles": [{"file": path, "symbol": symbol, "interval": interval}]})
        store._candles[(symbol_key(symbol), series.interval_ms)] = series
        return store

    # ---- candles ---------------------------------------------------------------------------

    def _load_candles(self, key) -> Series:
        if key in self._candles:
            return self._candles[key]
        path = self._candle_files[key]
        rows = read_candle_csv(path) if path.endswith(".csv") else _candle_rows_from_json(path)
        s = _series(key[1], rows)
        self._candles[key] = s
        return s

    def candle_series(self, topic: str) -> Series:
        """The series of a candle topic "candles-<interval>-<BASE/QUOTE>-<exchange>"."""
        parts = topic.split("-")
        if len(parts) < 3 or parts[0].lower() != "candles" or "/" not in parts[2]:
            raise TopicError(f"Not a candle topic: {topic}")
        if parts[1] not in INTERVALS:
            raise TopicError(f"Invalid interval: {parts[1]}")
        pair = parts[2].split("/")
        sym = symbol_key(pair[0] + pair[1])
        interval_ms = INTERVALS[parts[1]]
        key = (sym, interval_ms)
        if key in self._candle_files:
            return self._load_candles(key)
        if key in self._candles:
            return self._candles[key]
        # A longer interval made from the longest stored interval that divides it.
        bases = sorted((k for k in self._candle_files if k[0] == sym and interval_ms % k[1] == 0),
                       key=lambda k: -k[1])
        if not bases:
            raise TopicError(f"No candles for {parts[2]} at interval {parts[1]}")
        s = aggregate(self._load_candles(bases[0]), interval_ms)
        self._candles[key] = s
        return s

    def candle_page(self, topic: str, start: int, count: int) -> list:
        return self.candle_series(topic).page_at_or_before(start, count)

    def candle_page_texts(self, topic: str, start: int, count: int) -> list:
        series = self.candle_series(topic)
        return series.texts(*series.page_range(start, count))

    # ---- data topics -----------------------------------------------------------------------

    def data_window(self, topic: str) -> tuple[Series, int, int]:
        """The series of a data topic "<a>|<b>|<path>?<k=v&...>[|Normalized]" and the range of
        its rows that the topic's window selects."""
        parts = topic.split("|")
        if len(parts) < 3:
            raise TopicError(f"Not a data topic: {topic}")
        request = parts[2].split("?")
        path = request[0]
        params = {}
        if len(request) > 1 and request[1]:
            for item in request[1].split("&"):
                if not item:
                    continue
                k, _, v = item.partition("=")
                params[k] = v
        sym = symbol_key(params.get("symbol", parts[1]))
        for ds in self._data:
            if path in ds.paths and ds.symbol == sym:
                if ds.series is None:
                    ds.series = _series(ds.interval_ms, _value_rows_from_json(ds.path))
                try:
                    begin = int(params["start_time"]) if "start_time" in params else None
                    end = int(params["end_time"]) if "end_time" in params else None
                except ValueError:
                    raise TopicError(f"Unreadable window in topic: {topic}") from None
                lo, hi = ds.series.window_range(begin, end)
                return ds.series, lo, hi
        raise TopicError(f"Unknown data topic: {topic}")

    def data_rows(self, topic: str) -> list:
        series, lo, hi = self.data_window(topic)
        return series.rows[lo:hi]

    def data_texts(self, topic: str) -> list:
        series, lo, hi = self.data_window(topic)
        return series.texts(lo, hi)
