"""scripts/counted.py, under which scripts/test.sh runs each step: the processor time of a step's
processes reaches the caller's account also when a signal cuts the step off and their parents end
before them, and a step that ends on its own is not held up by what it left running."""
import os
import resource
import signal
import subprocess
import sys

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
