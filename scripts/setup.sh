#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test maranthex; does nothing
# when everything is present. The Python packages go into the interpreter of scripts/python.sh:
# PYTHON (default python3), or where that is the system's own interpreter (Debian's python3),
# the project virtual environment .venv, made here.
set -euo pipefail

APT_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config
  libboost1.81-dev libssl-dev libfmt-dev libgtest-dev libgmock-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  openssl python3-dev python3-venv
)
PY_PACKAGES=("scikit-build-core>=0.10" "nanobind>=2.0" "pytest>=7" "cryptography>=41" "websockets>=13" "mypy>=1.0"
             "numpy>=1.24" "pandas>=1.5")

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[setup] installing Debian packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

source "$(dirname "$0")/python.sh"
ensure_python
if ! "$PY" - "${PY_PACKAGES[@]}" <<'PYEOF'
import sys
from importlib import metadata
import re
for req in sys.argv[1:]:
    name, _, minimum = re.split(r'(>=)', req) if '>=' in req else (req, '', '')
    try:
        have = metadata.version(name)
    except metadata.PackageNotFoundError:
        sys.exit(1)
    if minimum:
        want = tuple(int(x) for x in minimum.split('.'))
        got = tuple(int(re.match(r'\d+', x).group()) for x in have.split('.')[:len(want)])
        if got < want:
            sys.exit(1)
PYEOF
then
  echo "[setup] installing Python packages: ${PY_PACKAGES[*]}"
  "$PY" -m pip install -q "${PY_PACKAGES[@]}"
fi
