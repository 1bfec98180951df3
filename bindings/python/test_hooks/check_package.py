"""Imports the module as it is installed (from the folder given) and checks that it carries
none of the test build's hooks."""
import sys

sys.path.insert(0, sys.argv[1])
import maranthex  # noqa: E402

assert maranthex.__file__.startswith(sys.argv[1]), maranthex.__file__
hooks = sorted(n for n in dir(maranthex) if n.startswith("_") and not n.startswith("__"))
assert hooks == [], hooks
assert "maranthex._models_testing" not in sys.modules
print("no test hooks in", maranthex.__file__)
