# Sourced by the scripts: sets PY to the Python interpreter they build for and run with.
#
# PYTHON names the interpreter (default: python3, so an active virtual environment's). An
# interpreter that the system manages, which refuses packages installed by pip (PEP 668:
# Debian's own /usr/bin/python3 says "externally-managed-environment"), is not used itself: the
# scripts use a project virtual environment made from it, MARANTHEX_VENV (default: .venv in the
# repository), which `. .venv/bin/activate` activates. An interpreter of one's own (a virtual
# environment, pyenv, conda) is used as it is.
#
#   source scripts/python.sh   # PY, MARANTHEX_BASE_PYTHON, MARANTHEX_VENV
#   ensure_python              # makes the project virtual environment when PY is it and it is missing

MARANTHEX_BASE_PYTHON=${PYTHON:-python3}
MARANTHEX_VENV=${MARANTHEX_VENV:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.venv}

# Succeeds when the interpreter is the system's own: marked as externally managed, and not a
# virtual environment.
externally_managed() {
  "$1" -c 'import os, sys, sysconfig
marked = os.path.isfile(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED"))
sys.exit(0 if marked and sys.prefix == sys.base_prefix else 1)' 2>/dev/null
}

if externally_managed "$MARANTHEX_BASE_PYTHON"; then
  PY=$MARANTHEX_VENV/bin/python
else
  PY=$MARANTHEX_BASE_PYTHON
fi

ensure_python() {
  if [ "$PY" = "$MARANTHEX_VENV/bin/python" ] && [ ! -x "$PY" ]; then
    echo "[setup] $MARANTHEX_BASE_PYTHON is managed by the system; making the project virtual environment" \
      "$MARANTHEX_VENV (activate it with: . $MARANTHEX_VENV/bin/activate)"
    "$MARANTHEX_BASE_PYTHON" -m venv "$MARANTHEX_VENV"
  fi
}
