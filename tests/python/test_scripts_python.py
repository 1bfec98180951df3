"""The interpreter the scripts build for and run with (scripts/python.sh): one's own as it is, a
system-managed one (PEP 668: Debian's /usr/bin/python3) through a project virtual environment
made from it."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT


def chosen(env_changes: dict, call: str = "") -> str:
    """PY after sourcing scripts/python.sh (and running `call`) with the given environment."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHON", "MARANTHEX_VENV")}
    env.update(env_changes)
    out = subprocess.run(["bash", "-c", f'source scripts/python.sh && {call or ":"} >&2 && printf %s "$PY"'], cwd=ROOT,
                         env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout


def prefix_of(python: str, env: dict | None = None) -> str:
    return subprocess.run([python, "-c", "import sys; print(sys.prefix)"], capture_output=True, text=True,
                          env=env, check=True).stdout.strip()


def system_managed(python: str) -> bool:
    probe = ("import os, sys, sysconfig; print(os.path.isfile(os.path.join(sysconfig.get_path('stdlib'), "
             "'EXTERNALLY-MANAGED')) and sys.prefix == sys.base_prefix)")
    return subprocess.run([python, "-c", probe], capture_output=True, text=True).stdout.strip() == "True"


def test_an_interpreter_of_ones_own_is_used_as_it_is(tmp_path):
    assert not system_managed(sys.executable)
    assert chosen({"PYTHON": sys.executable, "MARANTHEX_VENV": str(tmp_path / "venv")}) == sys.executable
    assert not (tmp_path / "venv").exists()


def test_an_active_virtual_environment_is_used(tmp_path):
    venv = tmp_path / "mine"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    env = {"PATH": f"{venv / 'bin'}{os.pathsep}{os.environ['PATH']}", "VIRTUAL_ENV": str(venv),
           "MARANTHEX_VENV": str(tmp_path / "project")}
    py = chosen(env)
    assert prefix_of(py, dict(os.environ, **env)) == str(venv)
    assert not (tmp_path / "project").exists()


SYSTEM = "/usr/bin/python3"


@pytest.mark.skipif(not (shutil.which(SYSTEM) and system_managed(SYSTEM)),
                    reason=f"{SYSTEM} is not a system-managed interpreter here")
def test_a_system_managed_interpreter_gets_a_project_virtual_environment(tmp_path):
    project = tmp_path / "venv"
    env = {"PYTHON": SYSTEM, "MARANTHEX_VENV": str(project)}
    # The choice alone makes nothing; ensure_python makes the environment from that interpreter.
    assert chosen(env) == str(project / "bin" / "python")
    assert not project.exists()
    py = chosen(env, "ensure_python")
    assert py == str(project / "bin" / "python")
    assert prefix_of(py) == str(project)
    assert not system_managed(py)
    # pip installs there (no externally-managed refusal), and a second run keeps the environment.
    pip = subprocess.run([py, "-m", "pip", "install", "--dry-run", "--no-index", "--no-deps", "pip"],
                         capture_output=True, text=True)
    assert pip.returncode == 0 and "externally-managed-environment" not in pip.stderr, pip.stderr
    marker = project / "kept"
    marker.write_text("")
    assert chosen(env, "ensure_python") == py and marker.exists()
    # The scripts' children then use that environment as one's own.
    assert chosen({"PYTHON": py, "MARANTHEX_VENV": str(tmp_path / "other")}) == py
