import logging
import sys

import pytest

import maranthex


def test_submodules_are_registered_in_order():
    assert maranthex.__all__ == ["models", "trader", "runtime", "errors"]
    for name in maranthex.__all__:
        sub = getattr(maranthex, name)
        assert sys.modules[f"maranthex.{name}"] is sub
        assert sub.__name__ == f"maranthex.{name}"
    import maranthex.runtime as rt

    assert rt is maranthex.runtime


def _load_alone(name):
    """The module's own initialiser of a submodule (PyInit_<name>), as the import system runs it."""
    import importlib.machinery
    import importlib.util

    loader = importlib.machinery.ExtensionFileLoader(name, maranthex.__file__)
    found = importlib.util.spec_from_file_location(name, maranthex.__file__, loader=loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def test_each_submodule_is_made_once_per_process():
    # The package made them at import: their own initialisers refuse a second making.
    for name in ("models", "trader", "runtime"):
        with pytest.raises(ImportError):
            _load_alone(name)


def test_the_submodule_initialisers_build_their_submodule_alone():
    import subprocess
    import textwrap

    script = textwrap.dedent("""
        import importlib.machinery, importlib.util, sys
        path = importlib.util.find_spec("maranthex").origin
        made = {}
        for name in ("models", "trader", "runtime"):
            loader = importlib.machinery.ExtensionFileLoader(name, path)
            found = importlib.util.spec_from_file_location(name, path, loader=loader)
            made[name] = importlib.util.module_from_spec(found)
            loader.exec_module(made[name])
        assert "maranthex" not in sys.modules and "maranthex.models" not in sys.modules
        assert made["models"].RuntimeConfig.__name__ == "RuntimeConfig"
        assert made["trader"].Trader.__name__ == "Trader"
        assert made["runtime"].__all__ == ["Runtime", "Rows", "DataSourceResult", "StrategyTrader"]
        # What such a module raises is its errors' own class, as with the package.
        config = made["models"].RuntimeConfig(made["models"].RuntimeMode.LiveTestnet, [], [], False, 1)
        try:
            made["runtime"].Runtime().connect(config, object())
        except Exception as e:
            assert type(e).__name__ == "ConfigError", repr(e)
        else:
            raise AssertionError("no error")
        print("alone")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "alone"


class _Capture(logging.Handler):
    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        self.records.append(record)


def _capture(name):
    handler = _Capture()
    logging.getLogger(name).addHandler(handler)
    return handler


@pytest.fixture
def root_takes_all():
    """The root logger at level 1: the system's own levels decide which records pass."""
    root = logging.getLogger()
    saved = root.level
    root.setLevel(1)
    try:
        yield
    finally:
        root.setLevel(saved)


def test_native_records_reach_python_logging_with_dotted_names_and_levels(root_takes_all):
    handler = _capture("maranthex.testing.bridge")
    maranthex._log_from_thread("maranthex::testing::bridge", 3, "from a native thread")
    maranthex._log("maranthex::testing::bridge", 2, "with the GIL held")
    maranthex._log_from_thread("maranthex::testing::bridge", 4, "debug of an own target is dropped")
    maranthex._flush_logs()
    assert [(r.name, r.levelno, r.getMessage()) for r in handler.records] == [
        ("maranthex.testing.bridge", 20, "from a native thread"),
        ("maranthex.testing.bridge", 30, "with the GIL held"),
    ]


def test_other_targets_pass_at_debug_and_trace_is_dropped(root_takes_all):
    handler = _capture("somelib.inner")
    maranthex._log_from_thread("somelib::inner", 4, "debug passes")
    maranthex._log_from_thread("somelib::inner", 5, "trace is dropped")
    maranthex._log_from_thread("somelib::inner", 1, "error passes")
    maranthex._flush_logs()
    assert [(r.levelno, r.getMessage()) for r in handler.records] == [(10, "debug passes"), (40, "error passes")]


def _runtime_connect():
    from maranthex.runtime import Runtime

    Runtime().connect(object(), object())


def test_a_level_changed_at_any_time_holds_from_the_next_record():
    name = "maranthex.testing.levels"
    handler = _capture(name)
    logger = logging.getLogger(name)
    target = name.replace(".", "::")
    try:
        logger.setLevel(logging.WARNING)
        maranthex._log(target, 3, "info while the logger is at WARNING")
        maranthex._log_from_thread(target, 3, "info from a thread while the logger is at WARNING")
        logger.setLevel(logging.INFO)
        maranthex._log(target, 3, "info once the level is lowered")
        maranthex._log_from_thread(target, 3, "info from a thread once the level is lowered")
        logging.disable(logging.INFO)
        maranthex._log(target, 3, "info while INFO is disabled")
        logging.disable(logging.NOTSET)
        logger.setLevel(logging.ERROR)
        maranthex._log_from_thread(target, 2, "warn once the level is raised")
        maranthex._flush_logs()
    finally:
        logging.disable(logging.NOTSET)
        logger.setLevel(logging.NOTSET)
        logger.removeHandler(handler)
    assert [r.getMessage() for r in handler.records] == [
        "info once the level is lowered", "info from a thread once the level is lowered"]


def test_a_record_is_kept_by_the_level_it_was_made_at_though_handed_over_later():
    # A record made with the GIL held waits behind the records of native threads not yet handed
    # to Python; a level raised meanwhile does not drop it, as it would not drop a Python record.
    name = "maranthex.testing.queued"
    handler = _capture(name)
    logger = logging.getLogger(name)
    target = name.replace(".", "::")
    try:
        for i in range(50):
            logger.setLevel(logging.DEBUG)
            maranthex._log_from_thread(target, 3, f"info {i}")
            maranthex._log(target, 4, f"debug {i}")
            logger.setLevel(logging.INFO)
        maranthex._flush_logs()
    finally:
        logger.setLevel(logging.NOTSET)
        logger.removeHandler(handler)
    assert [r.getMessage() for r in handler.records] == [m for i in range(50) for m in (f"info {i}", f"debug {i}")]


def test_python_levels_switch_the_core_records_of_own_targets_on_and_off():
    assert logging.getLevelName(5) == "TRACE" and logging.getLevelName("TRACE") == 5
    parent, child = logging.getLogger("maranthex.testing.switch"), logging.getLogger("maranthex.testing.switch.leaf")
    handler = _Capture()
    child.addHandler(handler)
    target = "maranthex::testing::switch::leaf"
    root = logging.getLogger()
    saved_root = root.level

    def emitted_after_connect():
        with pytest.raises(Exception):
            _runtime_connect()  # refused arguments; the levels are read first
        handler.records.clear()
        maranthex._log(target, 4, "debug")
        maranthex._log_from_thread(target, 5, "trace")
        maranthex._flush_logs()
        return [(r.levelname, r.getMessage()) for r in handler.records]

    try:
        child.setLevel(logging.DEBUG)
        assert emitted_after_connect() == [("DEBUG", "debug")]
        child.setLevel(logging.NOTSET)
        parent.setLevel("TRACE")  # a level on an ancestor logger counts for the targets below it
        assert emitted_after_connect() == [("DEBUG", "debug"), ("TRACE", "trace")]
        parent.setLevel(logging.NOTSET)
        root.setLevel(logging.DEBUG)  # the root logger's level leaves the system's defaults (INFO)
        assert emitted_after_connect() == []
    finally:
        root.setLevel(saved_root)
        parent.setLevel(logging.NOTSET)
        child.setLevel(logging.NOTSET)
        child.removeHandler(handler)
        with pytest.raises(Exception):
            _runtime_connect()
