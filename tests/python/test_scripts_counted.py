"""scripts/counted.py, under which scripts/test.sh runs each step: the processor time of a step's
processes reaches the caller's account also when a signal cuts the step off and their parents end
before them, and a step that ends on its own is not held up by what it left running; test.sh asked
for help prints its usage alone, and its closing line names a step that failed or was cut off, the
steps left unrun and the count of skipped Python tests."""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys

import pytest

from conftest import ROOT

COUNTED = os.path.join(ROOT, "scripts", "counted.py")
# Burns processor time, says so once it has burned 0.3 s, and goes on until it is ended.
BURNER = """
import time
said = False
while True:
    if not said and time.process_time() >= 0.3:
        print("burned", flush=True)
        said = True
"""


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def test_the_processes_of_a_command_cut_off_by_a_signal_are_counted():
    # A shell whose child burns; Ctrl-C or a timeout signals the whole process group: the shell
    # ends at once, leaving its child to whoever reaps orphans.
    before = children_cpu()
    step = subprocess.Popen([sys.executable, COUNTED, "sh", "-c", f'"{sys.executable}" -c "$0" & wait', BURNER],
                            stdout=subprocess.PIPE, text=True, start_new_session=True)
    assert step.stdout.readline() == "burned\n"
    os.killpg(step.pid, signal.SIGTERM)
    assert step.wait() == -signal.SIGTERM  # ended as the command did
    step.stdout.close()
    assert children_cpu() - before >= 0.3


def test_a_command_that_ends_on_its_own_is_not_held_up_by_what_it_left_running():
    # The shell leaves a reader of the pipe running: it ends once the pipe is closed.
    reader, writer = os.pipe()
    try:
        step = subprocess.run([sys.executable, COUNTED, "sh", "-c", "cat > /dev/null & exit 3"], stdin=reader,
                              timeout=60)
        assert step.returncode == 3
    finally:
        os.close(reader)
        os.close(writer)


def test_a_command_that_cannot_be_started_fails_as_a_shell_says():
    step = subprocess.run([sys.executable, COUNTED, "no-such-command-here"], capture_output=True, text=True)
    assert step.returncode == 127
    assert step.stderr == "no-such-command-here: No such file or directory\n"


# Stands in for a tool that catches the signal and exits with a status of its own, as ninja and
# pytest do on Ctrl-C (and a shell whose child did), or (with "dies") for one that dies of it.
STEP_TOOL = """
import os, signal, sys
for sig in (signal.SIGINT, signal.SIGTERM):
    if sys.argv[1] == "catches":
        signal.signal(sig, lambda sig, frame: sys.exit(128 + sig))
    else:
        signal.signal(sig, signal.SIG_DFL)
print("ready", flush=True)
while True:
    signal.pause()
"""


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=lambda s: s.name)
def test_a_command_cut_off_by_a_signal_that_it_catches_ends_by_that_signal(sig):
    # A shell without a trap for Ctrl-C goes on after a command that caught it and exited: it stops
    # only when the command died of SIGINT.
    step = subprocess.Popen([sys.executable, COUNTED, sys.executable, "-c", STEP_TOOL, "catches"],
                            stdout=subprocess.PIPE, text=True, start_new_session=True)
    assert step.stdout.readline() == "ready\n"
    os.killpg(step.pid, sig)
    assert step.wait(timeout=60) == -sig
    step.stdout.close()


def scripts_tree(tmp_path):
    """scripts/test.sh as it is, with its own counted.py and python.sh, in a tree whose set-up does
    nothing; its scripts folder."""
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    for name in ("test.sh", "counted.py", "python.sh"):
        shutil.copy(os.path.join(ROOT, "scripts", name), scripts / name)
    (scripts / "setup.sh").write_text("exit 0\n")
    return scripts


@pytest.mark.parametrize("args, status", [(["-h"], 0), (["--help"], 0), (["--hepl"], 2), (["-h", "-x"], 2)])
def test_the_test_command_asked_for_help_prints_its_usage_and_builds_nothing(tmp_path, args, status):
    scripts = scripts_tree(tmp_path)
    for name in ("setup.sh", "build.sh", "sanitize.sh"):
        (scripts / name).write_text(f"touch {name}.ran\n")
    run = subprocess.run(["bash", "scripts/test.sh", *args], cwd=tmp_path, capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, PYTHON=sys.executable))
    assert run.returncode == status, run.stdout + run.stderr
    usage = run.stdout if status == 0 else run.stderr
    assert usage.startswith("Usage: bash scripts/test.sh [-h | --help]\n" if status == 0 else
                            f"scripts/test.sh takes no argument but -h or --help (given: {' '.join(args)})\n"
                            "Usage: bash scripts/test.sh [-h | --help]\n"), usage
    assert "MARANTHEX_SANITIZE=0" in usage and "[test]" not in run.stdout + run.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scripts"]


@pytest.mark.parametrize("sig, tool, ignoring", [
    (signal.SIGINT, "catches", False),
    (signal.SIGINT, "dies", False),
    (signal.SIGTERM, "catches", False),
    (signal.SIGTERM, "dies", False),
    # Started with SIGINT ignored (a background job of a script): the shell can set no trap for
    # it, nor can counted.py catch it; the tool catches it whatever its disposition (as ninja does).
    (signal.SIGINT, "catches", True),
], ids=["INT-catches", "INT-dies", "TERM-catches", "TERM-dies", "INT-catches-started-ignoring-INT"])
def test_a_step_of_the_test_command_cut_off_by_a_signal_reads_as_cut_off(tmp_path, sig, tool, ignoring):
    # scripts/test.sh in a tree whose build is a shell running a tool that waits for the signal;
    # the signal goes to the whole process group, as a terminal sends Ctrl-C.
    scripts = scripts_tree(tmp_path)
    (tmp_path / "tool.py").write_text(STEP_TOOL)
    (scripts / "build.sh").write_text(f'"$PYTHON" tool.py {tool}\n')
    env = dict(os.environ, PYTHON=sys.executable, JOBS="1", MARANTHEX_SANITIZE="0")
    ignore = "trap '' INT; " if ignoring else ""
    run = subprocess.Popen(["bash", "-c", f"{ignore}exec bash scripts/test.sh"],
                           cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           start_new_session=True)
    assert run.stdout.readline() == "ready\n"
    os.killpg(run.pid, sig)
    out, _ = run.communicate(timeout=60)
    lines = out.splitlines()
    assert run.returncode == 128 + sig, out
    steps = [line for line in lines if line.startswith("[step]")]
    assert len(steps) == 1 and re.fullmatch(r"\[step\] build: \d+s wall, \d+s CPU \(cut off\)", steps[0]), out
    assert re.fullmatch(r"\[test\] run took \d+s wall, \d+s CPU \(user \+ system\), JOBS=1, cut off in build; "
                        r"not run: ctest, pytest", lines[-1]), out


# Steps that stand in for the real ones: each fails with a status of its own when FAIL names it.
# The Python tests are a real pytest run over three tests: one passes, one skips, one fails when
# asked to.
FAKE_STEPS = {
    "setup.sh": '[ "$FAIL" != set-up ] || exit 5\n',
    "build.sh": '[ "$FAIL" != build ] || exit 3\n',
    "sanitize.sh": '[ "$FAIL" != "sanitize-${1/#test/ctest}" ] || exit 4\n',
}
FAKE_CTEST = '#!/bin/sh\n[ "$FAIL" != ctest ] || exit 8\n'
# The Python of the run; with FAIL=count, a Ctrl-C while the skipped tests are counted (the one
# Python given pytest's XML to read): SIGINT to the run's process group, as a terminal sends it.
FAKE_PYTHON = f'''#!/bin/sh
case "$FAIL $2" in "count "*xml.etree*) kill -INT 0 ;; esac
exec "{sys.executable}" "$@"
'''
FAKE_TESTS = """
import os
import pytest

def test_passes():
    pass

@pytest.mark.skip(reason="needs what is absent here")
def test_skips():
    pass

def test_fails_when_asked():
    assert os.environ.get("FAIL") != "pytest"
"""


@pytest.mark.parametrize("sanitize, fail, end", [
    ("1", None, "; pytest skipped 1 test"),
    ("1", "set-up", ", set-up failed (exit status 5); not run: build, sanitize-build, ctest, pytest, sanitize-ctest"),
    ("1", "sanitize-build", ", sanitize-build failed (exit status 4); not run: ctest, pytest, sanitize-ctest"),
    # The sanitizer's C++ tests come last: a failed pytest leaves them unrun, and says so.
    ("1", "pytest", ", pytest failed (exit status 1); not run: sanitize-ctest; pytest skipped 1 test"),
    ("1", "sanitize-ctest", ", sanitize-ctest failed (exit status 4); pytest skipped 1 test"),
    ("0", "build", ", build failed (exit status 3); not run: ctest, pytest"),
    ("0", "ctest", ", ctest failed (exit status 8); not run: pytest"),
    # A Ctrl-C after pytest, while its skipped tests are counted: no count, and no step after it.
    ("1", "count", ", cut off after pytest; not run: sanitize-ctest"),
    ("0", "count", ", cut off after pytest"),
])
def test_the_test_commands_closing_line_names_a_failed_step_the_steps_not_run_and_the_skipped_tests(
        tmp_path, sanitize, fail, end):
    scripts = scripts_tree(tmp_path)
    for name, text in FAKE_STEPS.items():
        (scripts / name).write_text(text)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "ctest").write_text(FAKE_CTEST)
    (bin_dir / "ctest").chmod(0o755)
    (bin_dir / "python").write_text(FAKE_PYTHON)
    (bin_dir / "python").chmod(0o755)
    (tmp_path / "tests" / "python").mkdir(parents=True)
    (tmp_path / "tests" / "python" / "test_fake.py").write_text(FAKE_TESTS)
    env = dict(os.environ, PYTHON=str(bin_dir / "python"), JOBS="1", MARANTHEX_SANITIZE=sanitize, FAIL=fail or "",
               PYTEST_DISABLE_PLUGIN_AUTOLOAD="1",  # the fake tests need no plugin: a quicker start
               PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    run = subprocess.run(["bash", "scripts/test.sh"], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=120, start_new_session=True)  # a process group of its own, for the Ctrl-C
    out = run.stdout + run.stderr
    assert run.returncode == {None: 0, "set-up": 5, "build": 3, "sanitize-build": 4, "sanitize-ctest": 4,
                              "ctest": 8, "pytest": 1, "count": 130}[fail], out
    last = run.stdout.splitlines()[-1]
    assert re.fullmatch(r"\[test\] run took \d+s wall, \d+s CPU \(user \+ system\), JOBS=1" + re.escape(end), last), out
    # pytest names the skipped test, and why.
    assert ("SKIPPED [1] tests/python/test_fake.py" in out) == (end.endswith("skipped 1 test") or fail == "count"), out
