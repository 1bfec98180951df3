"""Runs a command and waits for the processes it started, so that their processor time reaches the
caller's account (bash's `times` counts the children a process has waited for, and theirs) also
when the command is cut off.

    python3 scripts/counted.py COMMAND [ARG...]

A process that ends before its children (pip, cmake or a shell ended by Ctrl-C or a timeout while
the compilers still run) leaves them to init, and their processor time with them. This program is
their subreaper (Linux): what is orphaned below it becomes its child, and it waits for it. Once
the command has ended on its own, processes it left running (a server a test forgot) are not
waited for; once a signal cut it off (SIGINT, SIGTERM or SIGHUP: Ctrl-C and `timeout` signal the
whole process group), the processes below it are ending too, and it waits for all of them, until
they have ended or a second signal comes. It exits as the command did (by the same signal, if the
command ended by one), except once a signal cut it off: then it ends by that signal, whatever the
command's status. Many commands catch Ctrl-C and exit with a status of their own (ninja and pytest
do, and so does a shell whose child did), and a shell that waited for a command takes a Ctrl-C as
handled when the command exited instead of dying of SIGINT: bash then runs no INT trap and goes
on. This program catches the signals only to wait for the processes first; it then ends as the
signal would have ended it, so its caller sees the cut-off as one.
"""
import ctypes
import os
import signal
import sys

PR_SET_CHILD_SUBREAPER = 36
CUT_OFF = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stop(Exception):
    """A second signal: stop waiting for what the command left."""


def main(argv: list) -> None:
    if not argv:
        sys.exit("usage: counted.py COMMAND [ARG...]")
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass  # no prctl: the command's own waits are all that count
    # The command starts with this program's signal mask and dispositions (an ignored SIGINT stays
    # ignored; SIGPIPE, which Python ignores, is default again); the signals are held until the
    # handlers below are in place.
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, CUT_OFF)
    try:
        command = os.posix_spawnp(argv[0], argv, os.environ, setsigmask=mask,
                                  setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
    except OSError as e:
        print(f"{argv[0]}: {e.strerror}", file=sys.stderr)
        sys.exit(127)
    received = []
    ended = False

    def on_signal(sig, frame):
        received.append(sig)
        if ended:
            raise Stop

    for sig in CUT_OFF:
        if signal.getsignal(sig) is not signal.SIG_IGN:
            signal.signal(sig, on_signal)
    signal.pthread_sigmask(signal.SIG_SETMASK, mask)

    status = 0
    while not ended:
        pid, st = os.waitpid(-1, 0)
        if pid == command:
            status, ended = st, True
    try:
        cut_off = received or os.WIFSIGNALED(status)
        while True:
            pid, _ = os.waitpid(-1, 0 if cut_off else os.WNOHANG)
            if pid == 0:
                break
    except (ChildProcessError, Stop):
        pass
    sig = received[0] if received else os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
    if sig in CUT_OFF:
        signal.signal(sig, signal.SIG_DFL)
        os.kill(os.getpid(), sig)
    if sig:
        sys.exit(128 + sig)
    sys.exit(os.WEXITSTATUS(status))


if __name__ == "__main__":
    main(sys.argv[1:])
