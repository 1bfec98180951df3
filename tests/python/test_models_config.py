import datetime as dt
import sys
from decimal import Decimal

import numpy as np
import pytest

import maranthex  # noqa: F401
from maranthex.errors import ConfigError
from maranthex.models import RuntimeConfig, RuntimeMode

hooks = sys.modules["maranthex._models_testing"]
UTC = dt.timezone.utc


def live(**kw):
    return RuntimeConfig(RuntimeMode.Live, kw.pop("ds", []), kw.pop("candles", []), False, kw.pop("interval", 1), **kw)


def test_smallest_live_configuration():
    cfg = live()
    assert (cfg.api_key, cfg.api_secret, cfg.permutation_id, cfg.initial_capital) == (
        "none", "none", "default_permutation", 10000.0)
    for name in ("exchange_keys", "start_time", "end_time", "data_count", "secret_id", "access_token"):
        assert getattr(cfg, name) is None
    assert repr(cfg) == (
        '{"datasourceTopics":[],"initialCapital":10000.0,"candleTopics":[],"activeOrderInterval":1,'
        '"apiKey":"none","apiSecret":"none","permutationId":"default_permutation","hedgeMode":false,'
        '"exchangeKeys":null,"startTime":null,"endTime":null,"dataCount":null,"secretId":null}'
    )
    with pytest.raises(Exception, match="^Failed to parse config: `data_count` is required when `mode` is "
                                        "RuntimeMode.Backtest$"):
        hooks.engine_config(cfg)


# (keyword arguments over the smallest live configuration, exception type, exact message or None);
# a refused configuration is a ConfigError, a ValueError (so an Exception, as before).
CONSTRUCTOR_FAILURES = [
    (dict(mode=RuntimeMode.Paper, candles=["bad"], ds=["x|y"]), ConfigError,
     "Invalid mode passed in. Runtime currently does not support Paper mode"),
    (dict(candles=["trades-1m-BTC/USDT-bybit"]), ConfigError,
     "Irrelevant topic passed in for candle topic: trades (in trades-1m-BTC/USDT-bybit); a candle topic reads "
     "candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USDT-bybit)"),
    (dict(candles=["candle-1m-BTC/USDT-bybit"]), ConfigError,
     "Irrelevant topic passed in for candle topic: candle (in candle-1m-BTC/USDT-bybit); a candle topic reads "
     "candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USDT-bybit)"),
    # Parts in another order: the form with an example, no rewrite of the topic.
    (dict(candles=["1m-candles-BTC/USDT-bybit"]), ConfigError,
     "Irrelevant topic passed in for candle topic: 1m (in 1m-candles-BTC/USDT-bybit); a candle topic reads "
     "candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"),
    (dict(candles=["candles-1m-BTCUSDT-bybit"], ds=["x|y"]), ConfigError,
     "Invalid topic passed in for candle topic: candles-1m-BTCUSDT-bybit. Perhaps the passed Symbol was not a pair? "
     "A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USDT-bybit)"),
    (dict(candles=["candles-1m-BTC/USDT"]), ConfigError,
     "Invalid topic passed in for candle topic: candles-1m-BTC/USDT. Perhaps exchange was not specified? A candle "
     "topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"),
    (dict(candles=["candles_1m_BTC/USD_bybit"]), ConfigError,
     "Invalid topic passed in for candle topic: candles_1m_BTC/USD_bybit. Its "
     "parts are joined by \"_\", where a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> "
     "(candles-1m-BTC/USD-bybit)"),
    (dict(candles=["candles_1m_BTC_USD_bybit"]), ConfigError,
     "Invalid topic passed in for candle topic: candles_1m_BTC_USD_bybit. Its "
     "parts are joined by \"_\", where a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> "
     "(candles-1m-BTC/USD-bybit)"),
    (dict(candles=["candles-1m-BTC-USD-bybit"]), ConfigError,
     "Invalid topic passed in for candle topic: candles-1m-BTC-USD-bybit. Perhaps the passed Symbol was not a pair? "
     "A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USD-bybit)"),
    (dict(ds=["x|y"], api_key="k"), ConfigError, "Invalid topic passed in for datasource topic: x|y."),
    (dict(api_key="k"), ConfigError, "Api key passed in without Api secret or vice versa!"),
    (dict(api_secret="s"), ConfigError, "Api key passed in without Api secret or vice versa!"),
    (dict(interval=0), ConfigError,
     "Invalid active_order_interval passed in: it must be at least 1 minute, got 0"),
    (dict(interval=-1), OverflowError, None),
    (dict(candles="candles-1m-BTC/USDT-bybit"), TypeError, None),
    (dict(initial_capital=True), TypeError, "argument 'initial_capital': "),
    (dict(initial_capital="1"), TypeError, "argument 'initial_capital': "),
    (dict(data_count=70000), OverflowError, None),
    (dict(data_count=1.0), TypeError, "argument 'data_count': "),
    (dict(start_time=dt.datetime(2024, 1, 1)), TypeError,
     "argument 'start_time': Not datetime.timezone.utc: a naive datetime (no tzinfo); give it "
     "tzinfo=datetime.timezone.utc"),
    (dict(end_time=dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=2)))), TypeError,
     "argument 'end_time': Not datetime.timezone.utc: its offset from UTC is 2:00:00; convert it with "
     ".astimezone(datetime.timezone.utc)"),
    (dict(start_time="2024"), TypeError, "argument 'start_time': "),
    (dict(exchange_keys=5), TypeError, "argument 'exchange_keys': "),
]


@pytest.mark.parametrize("kw,exc,message", CONSTRUCTOR_FAILURES)
def test_constructor_failures(kw, exc, message):
    mode = kw.pop("mode", RuntimeMode.Live)
    with pytest.raises(exc) as info:
        RuntimeConfig(mode, kw.pop("ds", []), kw.pop("candles", []), False, kw.pop("interval", 1), **kw)
    if message is not None:
        if message.endswith(": "):
            assert str(info.value).startswith(message)
        else:
            assert str(info.value) == message
            assert type(info.value) is exc


# A number a property is given is checked as the constructor checks it, with the same refusal.
SETTER_REFUSALS = [
    ("data_count", -1), ("data_count", np.int64(-1)), ("data_count", 70000), ("data_count", True),
    ("data_count", np.True_), ("data_count", np.array(True)), ("data_count", 5.0), ("data_count", Decimal(5)),
    ("active_order_interval", -1), ("active_order_interval", 2 ** 64), ("active_order_interval", True),
    ("active_order_interval", np.True_), ("active_order_interval", 0), ("active_order_interval", np.uint8(0)),
    ("active_order_interval", 1.0), ("initial_capital", True), ("initial_capital", np.True_),
    ("initial_capital", "1"), ("initial_capital", 1 + 0j), ("initial_capital", Decimal("1e400")),
    ("initial_capital", Decimal("sNaN")),
]


@pytest.mark.parametrize("name, value", SETTER_REFUSALS, ids=[f"{n}={v!r}" for n, v in SETTER_REFUSALS])
def test_a_number_set_is_refused_as_the_constructor_refuses_it(name, value):
    with pytest.raises(Exception) as by_constructor:
        backtest(**{"interval" if name == "active_order_interval" else name: value})
    cfg = backtest()
    before = repr(cfg)
    with pytest.raises(Exception) as by_setter:
        setattr(cfg, name, value)
    assert (type(by_setter.value), str(by_setter.value)) == (type(by_constructor.value), str(by_constructor.value))
    assert str(by_setter.value).startswith(f"argument '{name}': ") or type(by_setter.value) is ConfigError
    assert repr(cfg) == before


def test_hedge_mode_and_mode_types_are_checked():
    with pytest.raises(TypeError, match="^argument 'hedge_mode': "):
        RuntimeConfig(RuntimeMode.Live, [], [], 1, 1)
    with pytest.raises(TypeError, match="^argument 'mode': "):
        RuntimeConfig(2, [], [], False, 1)


def test_topics_are_normalised():
    cfg = live(candles=["candles-1m-BTC/USDT-bybit", "CANDLES-1m-BTC/USDT-bybit-extra"],
               ds=["a|b|indicator/funding_avg?window=1h&start_time=5"])
    assert cfg.candle_topics == ["candles-1m-BTC/USDT-bybit|Normalized", "CANDLES-1m-BTC/USDT-bybit-extra|Normalized"]
    assert cfg.datasource_topics == ["a|b|indicator/funding_avg?window=1h&start_time=5|Normalized"]
    # Setters store what they are given, without checks.
    cfg.candle_topics = ("nonsense",)
    assert cfg.candle_topics == ["nonsense"]


def backtest(**kw):
    args = dict(start_time=dt.datetime(1970, 1, 1, 0, 0, 1, tzinfo=UTC),
                end_time=dt.datetime(1970, 1, 1, 0, 0, 2, 900, tzinfo=UTC), data_count=100,
                api_key="key", api_secret="super-secret", access_token="tok", exchange_keys="/k.json")
    args.update(kw)
    return RuntimeConfig(RuntimeMode.Backtest, args.pop("ds", []), args.pop("candles", []), True,
                         args.pop("interval", 3), **args)


def test_backtest_window_and_engine_configuration():
    cfg = backtest(ds=["a|b|indicator/funding_avg?window=1h&start_time=5", "a|b|other?x=1",
                       "a|b|indicator/price_ohlc?weekend_time=1&k=v|fourth"])
    assert cfg.datasource_topics == [
        "a|b|indicator/funding_avg?window=1h&start_time=1000&end_time=2000|Normalized",
        "a|b|other?x=1|Normalized",
        "a|b|indicator/price_ohlc?k=v&start_time=1000&end_time=2000|Normalized",
    ]
    engine = hooks.engine_config(cfg)
    assert engine == {
        "mode": "Backtest", "notifier": None, "datasource_topics": cfg.datasource_topics, "candle_topics": [],
        "data_count": 100, "hedge_mode": True, "active_order_interval": 3, "api_key": "key",
        "api_secret": "super-secret", "start_date": cfg.start_time, "end_date": cfg.end_time,
        "initial_capital": 10000.0, "permutation_id": "default_permutation",
    }
    before = backtest(start_time=dt.datetime(1969, 12, 31, 23, 59, 59, 999500, tzinfo=UTC),
                      ds=["a|b|indicator/funding_avg?x=1"])
    assert before.datasource_topics == ["a|b|indicator/funding_avg?x=1&start_time=-1&end_time=2000|Normalized"]
    with pytest.raises(Exception, match="^Backtest should have end time$"):
        backtest(end_time=None)


def test_secret_is_masked_in_text_forms():
    cfg = backtest()
    text = repr(cfg)
    assert "super-secret" not in text and '"apiSecret":"***"' in text and "tok" not in text
    assert str(cfg) == text
    assert cfg.api_secret == "super-secret"
    assert '"startTime":"1970-01-01T00:00:01Z","endTime":"1970-01-01T00:00:02.000900Z"' in text
    assert len(__import__("json").loads(text)) == 13


def test_conversion_reads_the_values_as_they_stand():
    cfg = live(data_count=5, secret_id="sid", exchange_keys="keys.json")
    engine = hooks.engine_config(cfg)
    assert engine["mode"] == "Live" and engine["secret_id"] == "sid" and engine["access_token"] == ""
    assert engine["exchange_keys_path"] == "keys.json" and "start_date" not in engine
    cfg.mode = RuntimeMode.Paper
    assert hooks.engine_config(cfg)["mode"] == "Paper"
    cfg.mode = RuntimeMode.LiveTestnet
    assert hooks.engine_config(cfg)["mode"] == "LiveTestnet"
    # The setter refuses a zero interval as the constructor does.
    with pytest.raises(ConfigError, match="^Invalid active_order_interval passed in: it must be at least 1 minute, "
                                          "got 0$"):
        cfg.active_order_interval = 0
    assert cfg.active_order_interval == 1

    bt = backtest()
    bt.end_time = None
    with pytest.raises(Exception, match="`end_time` is required when `mode` is RuntimeMode.Backtest$"):
        hooks.engine_config(bt)
    bt = backtest()
    bt.initial_capital = None
    with pytest.raises(Exception, match="Initial capital must be given in backtests$"):
        hooks.engine_config(bt)
    bt = backtest()
    bt.data_count = None
    with pytest.raises(Exception, match="`data_count` is required when `mode` is RuntimeMode.Backtest$"):
        hooks.engine_config(bt)
    bt = backtest()
    bt.initial_capital = 5  # the setter takes any real number
    assert bt.initial_capital == 5.0
    bt.data_count, bt.active_order_interval = np.uint16(7), np.int64(9)
    assert (bt.data_count, bt.active_order_interval) == (7, 9) and type(bt.data_count) is int
