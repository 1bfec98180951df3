"""What a newcomer sees of the module from Python: docstrings and keyword signatures of every
public class and method, help() texts, and the type stubs that editors and type checkers read."""
import datetime as dt
import inspect
import os
import pydoc
import subprocess
import sys
import typing

import pytest

import maranthex
import maranthex.models as models
from conftest import ROOT
from maranthex.runtime import DataSourceResult, Runtime, StrategyTrader
from maranthex.trader import Trader

PUBLIC = [value for sub in (maranthex.models, maranthex.runtime, maranthex.trader)
          for name, value in vars(sub).items() if isinstance(value, type) and not name.startswith("_")]


def public_methods(cls):
    for name, value in vars(cls).items():
        if name.startswith("_"):
            continue
        if isinstance(value, staticmethod) or inspect.isfunction(value):
            yield name, getattr(cls, name)


@pytest.mark.parametrize("cls", PUBLIC, ids=lambda c: c.__name__)
def test_every_class_has_a_docstring_and_a_signature(cls):
    assert cls.__doc__ and cls.__doc__.strip(), cls
    inspect.signature(cls)  # raises when there is none
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert cls.__doc__.splitlines()[0] in text


@pytest.mark.parametrize("cls", PUBLIC, ids=lambda c: c.__name__)
def test_every_method_has_a_docstring_and_a_keyword_signature_with_none_defaults(cls):
    for name, method in public_methods(cls):
        assert method.__doc__ and method.__doc__.strip(), f"{cls.__name__}.{name}"
        sig = inspect.signature(method)
        for p in sig.parameters.values():
            assert p.kind in (p.POSITIONAL_OR_KEYWORD, p.VAR_POSITIONAL, p.VAR_KEYWORD), f"{cls.__name__}.{name}: {p}"
            assert p.default is inspect.Parameter.empty or p.default is None, f"{cls.__name__}.{name}: {p}"
            assert p.annotation is not inspect.Parameter.empty or p.name == "self", f"{cls.__name__}.{name}: {p}"
        assert sig.return_annotation is not inspect.Signature.empty, f"{cls.__name__}.{name}"


MODULES = [maranthex, maranthex.models, maranthex.runtime, maranthex.trader, maranthex.errors]


def undocumented(name, value):
    """What `value`, public as `name`, lacks of a docstring and a signature."""
    lacks = [] if value.__doc__ and value.__doc__.strip() else [f"{name}: no docstring"]
    # (An exception class that kept Python's own constructor would have none.)
    if callable(value):
        try:
            inspect.signature(value)
        except ValueError:
            lacks.append(f"{name}: no signature")
    return lacks


def test_every_public_name_of_the_package_has_a_docstring_and_a_signature():
    # Every module and class attribute not named with an underscore, methods of native types and
    # properties included (an enumeration's values are values, not names to document).
    lacks = []
    for module in MODULES:
        public = {name for name in dir(module) if not name.startswith("_")}
        if hasattr(module, "__all__"):
            assert public == set(module.__all__), f"{module.__name__}: {sorted(public ^ set(module.__all__))}"
        for name in sorted(public):
            value = getattr(module, name)
            if inspect.ismodule(value):
                continue
            lacks += undocumented(f"{module.__name__}.{name}", value)
            if not isinstance(value, type):
                continue
            for attr, raw in vars(value).items():
                member = getattr(value, attr)
                if attr.startswith("_") or isinstance(member, value):
                    continue
                if callable(member) or isinstance(raw, property) or inspect.isdatadescriptor(raw):
                    lacks += undocumented(f"{module.__name__}.{name}.{attr}", raw if not callable(member) else member)
    assert lacks == []


LIST_METHODS = ["append", "extend", "insert", "pop", "remove", "clear", "sort", "reverse", "copy", "index", "count"]


def test_the_rows_list_methods_have_the_signatures_of_a_lists_and_say_what_they_do():
    from maranthex.runtime import Rows

    assert sorted(name for name in vars(Rows) if not name.startswith("_")) == sorted(LIST_METHODS)
    text = pydoc.render_doc(Rows, renderer=pydoc.plaintext)
    for name in LIST_METHODS:
        method, its = getattr(Rows, name), getattr(list, name)
        assert inspect.signature(method) == inspect.signature(its), name
        assert method.__doc__ and method.__doc__.strip(), name
        assert f"{name}{inspect.signature(its)}" in text, name
    assert "Append object to the end of the rows." in text


def test_the_stubs_give_the_rows_and_their_list_methods_with_their_docstrings():
    import ast

    from maranthex.runtime import Rows

    with open(os.path.join(stub_folder(), "runtime.pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    rows = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "Rows")
    assert " ".join(ast.get_docstring(rows).split()) == " ".join(Rows.__doc__.split())
    stubbed = {node.name: node for node in rows.body if isinstance(node, ast.FunctionDef)}
    for name in LIST_METHODS:
        stub = stubbed[name].args
        # As at run time: the same parameters, positional ones positional only.
        assert [a.arg for a in stub.posonlyargs + stub.args] == ["self", *[
            p.name for p in inspect.signature(getattr(Rows, name)).parameters.values()
            if p.kind is p.POSITIONAL_ONLY][1:]], name
        assert [a.arg for a in stub.kwonlyargs] == [
            p.name for p in inspect.signature(getattr(Rows, name)).parameters.values() if p.kind is p.KEYWORD_ONLY]
        assert " ".join(ast.get_docstring(stubbed[name]).split()) == " ".join(getattr(Rows, name).__doc__.split())


def test_signatures_read_as_documented():
    # Annotations name the classes with their modules, as Python shows any class outside builtins;
    # a number is any real number (typing.SupportsFloat, which Python shows its own way).
    real = inspect.formatannotation(typing.SupportsFloat)
    assert str(inspect.signature(StrategyTrader.open)) == (
        "(self, exchange: maranthex.models.Exchange, symbol: maranthex.models.Symbol, "
        f"side: maranthex.models.OrderSide, quantity: {real}, limit: typing.SupportsFloat | None = None, "
        "take_profit: typing.SupportsFloat | None = None, stop_loss: typing.SupportsFloat | None = None) "
        "-> collections.abc.Awaitable[maranthex.models.OrderResponse]")
    assert str(inspect.signature(Trader.connect)) == (
        "(secret_id: str | None, access_token: str | None, exchange: maranthex.models.Exchange, "
        "environment: maranthex.models.Environment, hedge_mode: bool, api_url: str | None = None, "
        "exchange_keys: str | None = None) -> collections.abc.Awaitable[maranthex.trader.Trader]")
    assert str(inspect.signature(models.Symbol)) == "(base: str, quote: str)"
    assert list(inspect.signature(models.RuntimeConfig).parameters) == [
        "mode", "datasource_topics", "candle_topics", "hedge_mode", "active_order_interval", "permutation_id",
        "api_key", "api_secret", "exchange_keys", "initial_capital", "start_time", "end_time", "data_count",
        "secret_id", "access_token"]
    assert str(inspect.signature(DataSourceResult.new)) == "() -> maranthex.runtime.DataSourceResult"
    # Every error is made from its message as the others are, exchange errors with their kind too.
    for name in maranthex.errors.__all__:
        parameters = list(inspect.signature(getattr(maranthex.errors, name)).parameters.values())
        assert (parameters[0].name, parameters[0].annotation, parameters[0].default) == ("message", str, ""), name
    assert str(inspect.signature(maranthex.errors.ConfigError)) == "(message: str = '') -> None"
    assert inspect.signature(Runtime).parameters == {}


def test_a_subclass_with_a_constructor_of_its_own_shows_its_own_signature():
    class Sweep(Runtime):
        def __init__(self, params: dict, runs: int = 1):
            super().__init__()

    assert str(inspect.signature(Sweep)) == "(params: dict, runs: int = 1)"
    assert str(inspect.signature(Runtime)) == "()"


@pytest.mark.parametrize("cls, kwargs", [
    (models.Symbol, dict(base="BTC", quote="USDT")),
    (models.ExchangeConfig, dict(exchange=models.Exchange.BybitLinear, environment=models.Environment.Testnet)),
    (models.OrderBookSubscriptionParams, dict(depth=50, speed=None, extra_params={"a": "b"})),
    (models.OrderSize, dict(unit=models.OrderSizeUnit.Quote, value=100.0)),
    (models.StopParams, dict(trigger_price=1.5, trigger_direction=models.Direction.Up)),
    (models.OrderParams, dict(side=models.OrderSide.Sell, quantity=2.0, symbol=models.Symbol("XRP", "USDT"),
                              exchange=models.Exchange.BybitLinear, limit=1.1, reduce=None)),
    (models.OpenedTrade, dict(quantity=1.0, side=models.OrderSide.Buy, entry_price=2.0,
                              entry_time=dt.datetime(2022, 1, 3, tzinfo=dt.timezone.utc))),
    (models.RuntimeConfig, dict(mode=models.RuntimeMode.Backtest, datasource_topics=[],
                                candle_topics=["candles-1m-BTC/USD-bybit"], hedge_mode=False,
                                active_order_interval=1, data_count=10,
                                start_time=dt.datetime(2022, 1, 3, tzinfo=dt.timezone.utc),
                                end_time=dt.datetime(2022, 1, 4, tzinfo=dt.timezone.utc))),
])
def test_constructors_take_their_fields_as_keywords_as_the_signature_names_them(cls, kwargs):
    assert set(kwargs) <= set(inspect.signature(cls).parameters)
    made = cls(**kwargs)
    for name, value in kwargs.items():
        if name.endswith("_topics"):
            assert getattr(made, name) == [t + "|Normalized" for t in value]
        elif value is not None and not isinstance(value, (dt.datetime, models.Symbol)):
            assert getattr(made, name) == value, name


def test_classes_report_their_module_and_construct_as_before():
    assert (models.Symbol.__module__, models.Exchange.__module__) == ("maranthex.models",) * 2
    assert (Runtime.__module__, Trader.__module__) == ("maranthex.runtime", "maranthex.trader")
    assert maranthex.errors.RateLimitError.__module__ == "maranthex.errors"
    with pytest.raises(TypeError, match="Symbol.__new__\\(\\) missing 1 required positional argument: 'quote'"):
        models.Symbol("BTC")
    with pytest.raises(TypeError, match="No constructor defined"):
        models.Exchange()
    with pytest.raises(Exception, match="call the 'connect' static method"):
        Trader()


# ---- The fills frame ----------------------------------------------------------------------------

def performance(hedge, trades):
    made = sys.modules["maranthex._models_testing"].blank("Performance")
    made.trades, made.hedge_mode, made.initial_capital = trades, hedge, 1000.0
    return made


def opened(side, quantity, price, minute, closes=False):
    return models.OpenedTrade(quantity, side, price, dt.datetime(2024, 1, 1, 0, minute, tzinfo=dt.timezone.utc),
                              closes)


BUY, SELL = models.OrderSide.Buy, models.OrderSide.Sell
RUNS = {
    "no fill": (False, {}),
    "one-way": (False, {"BTCUSDT": [opened(BUY, 1, 100, 1), opened(SELL, 1, 110, 2, True)]}),
    "hedge": (True, {"BTCUSDT": [opened(SELL, 2, 102, 3)], "ETHUSDT": [opened(BUY, 1, 10, 4)]}),
}
MINUTES = {"no fill": [], "one-way": [1, 2], "hedge": [3, 4]}  # of each run's fills, in the frame's order


# A sweep concatenates its runs' frames: a run without a fill gives the columns and dtypes of any
# other, wherever it comes, so the whole keeps them (time a datetime column, is_close a bool one).
@pytest.mark.parametrize("sweep", [("no fill", "one-way"), ("one-way", "no fill", "hedge"), ("hedge", "no fill"),
                                   ("no fill", "no fill")], ids="+".join)
def test_the_fills_frames_of_a_sweep_have_the_same_columns_and_dtypes(sweep):
    import pandas

    frames = [performance(*RUNS[run]).to_dataframe() for run in sweep]
    full = performance(*RUNS["one-way"]).to_dataframe()
    for run, frame in zip(sweep, frames):
        assert dict(frame.dtypes) == dict(full.dtypes), run
        assert len(frame) == sum(len(fills) for fills in RUNS[run][1].values()), run
    assert list(full.columns) == ["symbol", "time", "side", "quantity", "price", "is_close"]
    assert pandas.api.types.is_datetime64_any_dtype(full.time) and pandas.api.types.is_bool_dtype(full.is_close)
    whole = pandas.concat(frames, ignore_index=True)
    assert dict(whole.dtypes) == dict(full.dtypes)
    opening = [fill for run in sweep for fills in RUNS[run][1].values() for fill in fills if not fill.is_close]
    assert (~whole.is_close).sum() == len(opening)
    assert list(whole.time.dt.minute) == [minute for run in sweep for minute in MINUTES[run]]


# ---- Type stubs ----------------------------------------------------------------------------------

def stub_folder() -> str:
    """The stubs written beside the installed module of this build."""
    here = os.path.dirname(maranthex.__file__)
    for folder in (os.path.join(here, "package", "maranthex"), os.path.join(here, "maranthex")):
        if os.path.isfile(os.path.join(folder, "__init__.pyi")):
            return folder
    pytest.fail(f"no type stubs beside {maranthex.__file__} (the build writes them with the module)")


def test_stubs_cover_the_package_and_its_submodules():
    folder = stub_folder()
    assert sorted(os.listdir(folder)) == [
        "__init__.pyi", "errors.pyi", "models.pyi", "py.typed", "runtime.pyi", "trader.pyi"]
    with open(os.path.join(folder, "runtime.pyi"), encoding="utf-8") as f:
        runtime = f.read()
    assert "class StrategyTrader" in runtime and "def open(self, exchange:" in runtime
    assert "class Rows(MutableSequence[dict[str, str]]):" in runtime
    with open(os.path.join(folder, "models.pyi"), encoding="utf-8") as f:
        stub = f.read()
    for name in maranthex.models.__all__:
        assert f"class {name}" in stub, name
    with open(os.path.join(folder, "errors.pyi"), encoding="utf-8") as f:
        errors = f.read()
    for name in maranthex.errors.__all__:
        assert f"class {name}(" in errors, name


def mypy(tmp_path, *paths):
    env = dict(os.environ, MYPYPATH=os.path.dirname(stub_folder()))
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "mypy-cache"),
         "--check-untyped-defs", "--python-version", "3.11", *paths],
        cwd=str(tmp_path), env=env, capture_output=True, text=True)


def test_numpy_numbers_type_check_where_numbers_are_asked(tmp_path):
    (tmp_path / "grid.py").write_text(
        "import datetime as dt\n"
        "import numpy as np\n"
        "from maranthex.models import (Exchange, OrderParams, OrderSide, OrderSize, OrderSizeUnit, OrderType,\n"
        "                              RuntimeConfig, RuntimeMode, Symbol, TimeInForce)\n"
        "from maranthex.runtime import StrategyTrader\n"
        "from maranthex.trader import Trader\n"
        "for capital in np.linspace(1000, 5000, 3):\n"
        "    RuntimeConfig(RuntimeMode.Backtest, [], [], False, np.int64(60), initial_capital=capital,\n"
        "                  start_time=dt.datetime.now(dt.timezone.utc), data_count=np.arange(2, 4)[0])\n"
        "OrderSize(OrderSizeUnit.Base, np.int64(1))\n"
        "OrderParams(OrderSide.Buy, np.float32(1), Symbol('XRP', 'USDT'), Exchange.BybitLinear, limit=np.int32(2))\n"
        "async def f(trader: StrategyTrader, live: Trader) -> None:\n"
        "    await trader.open(Exchange.BybitLinear, Symbol('XRP', 'USDT'), OrderSide.Buy, np.float32(10),\n"
        "                      take_profit=np.int64(2))\n"
        "    await trader.close(Exchange.BybitLinear, Symbol('XRP', 'USDT'), OrderSide.Buy, np.uint8(10))\n"
        "    await live.place_order(Exchange.BybitLinear, Symbol('XRP', 'USDT'), OrderSide.Buy, OrderType.Limit,\n"
        "                           TimeInForce.GTC, np.int64(10), np.float32(1.5), False, False, False)\n")
    checked = mypy(tmp_path, "--strict", "grid.py")
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_examples_type_check_strictly_against_the_stubs(tmp_path):
    examples = os.path.join(ROOT, "examples")
    checked = mypy(tmp_path, "--strict",
                   *(os.path.join(examples, f) for f in sorted(os.listdir(examples)) if f.endswith(".py")))
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_type_checker_finds_misuse_through_the_stubs(tmp_path):
    (tmp_path / "misuse.py").write_text(
        "from maranthex.models import Exchange, OrderSide, Symbol\n"
        "from maranthex.runtime import StrategyTrader\n"
        "async def f(trader: StrategyTrader) -> None:\n"
        "    reply = await trader.open(Exchange.BybitLinear, Symbol('XRP', 'USDT'), OrderSide.Buy, '10')\n"
        "    reply.no_such_field\n")
    checked = mypy(tmp_path, "misuse.py")
    assert checked.returncode == 1, checked.stdout
    assert ('Argument 4 to "open" of "StrategyTrader" has incompatible type "str"; expected "SupportsFloat"'
            in checked.stdout)
    assert '"OrderResponse" has no attribute "no_such_field"' in checked.stdout


def test_the_rows_of_a_data_map_have_an_importable_class_that_is_a_sequence(services):
    import asyncio
    import collections.abc

    from maranthex.runtime import Rows
    from rt_support import DAY, backtest_config
    from test_runtime_backtest import Recorder, run

    assert "Rows" in maranthex.runtime.__all__ and Rows.__module__ == "maranthex.runtime"
    assert issubclass(Rows, collections.abc.MutableSequence) and issubclass(Rows, collections.abc.Sequence)
    assert not issubclass(Rows, list)
    with pytest.raises(TypeError):
        Rows()

    class Kinds(Recorder):
        async def on_candle_closed(self, trader, topic, symbol, data):
            self.calls.append(("rows", type(data[topic]), isinstance(data[topic], collections.abc.Sequence)))

    strategy = Kinds()
    asyncio.run(run(strategy, backtest_config(end=DAY + dt.timedelta(minutes=10))))
    assert strategy.named("rows") == [("rows", Rows, True)] * 3


def test_the_type_checker_reads_the_rows_as_a_sequence_of_row_dicts(tmp_path):
    (tmp_path / "rows.py").write_text(
        "from collections.abc import Sequence\n"
        "from maranthex.runtime import Rows\n"
        "def last_closes(rows: Rows) -> list[float]:\n"
        "    window: list[dict[str, str]] = rows[-30:]\n"
        "    rows.sort(key=lambda row: row['start'])\n"
        "    kept: Sequence[dict[str, str]] = rows\n"
        "    rows += window\n"
        "    rows *= 2\n"
        "    same: Rows = rows\n"
        "    return [float(r['close']) for r in window + rows.copy() + list(kept) + list(same)]\n")
    checked = mypy(tmp_path, "--strict", "rows.py")
    assert checked.returncode == 0, checked.stdout + checked.stderr
