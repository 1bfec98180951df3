#!/usr/bin/env bash
# Usage: bash scripts/test.sh [-h | --help]
#
#   bash scripts/test.sh                          # everything, on all cores
#   JOBS=2 bash scripts/test.sh                   # two parallel jobs in every step
#   MARANTHEX_SANITIZE=0 bash scripts/test.sh     # the C++ tests without sanitizers, in build/main
#   bash scripts/test.sh --help                   # this text (also -h); builds nothing
#
# Sets up, builds and runs every test. The optimised tree (build/main) builds the module users
# install, its test build for the Python tests (pytest) and the fake management program (not the
# benchmarks, which check nothing: scripts/build.sh builds them); the C++ tests are compiled once,
# in the sanitizer tree (build/sanitize: AddressSanitizer and UndefinedBehaviorSanitizer,
# scripts/sanitize.sh), and run there. With MARANTHEX_SANITIZE=0 (a quicker local run) the C++
# tests are built and run in build/main.
#
# Python is that of scripts/python.sh (PYTHON, or the project virtual environment .venv where
# python3 is the system's own). JOBS sets the parallel jobs of every step (default: all cores).
# Each step prints its wall and CPU seconds, and the run ends with its wall and CPU seconds (user
# + system of every process), a failed or cut-off step (Ctrl-C, a timeout) included: each step
# runs under scripts/counted.py, which waits for every process the step started. That closing
# line names a step that failed or was cut off (a signal between two steps: the step it came
# after; no step starts after it) and the steps left unrun, and counts the Python tests skipped
# once pytest has run to its end (pytest -rs gives them by the line that skipped them, with the
# reason: those that need the second data service, ../shared/tools/second_datasource.py, skip
# where it is absent, and the soak of test_trader_cancelled_waits.py unless asked for).
set -euo pipefail
# The usage: this file's opening comment.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
if [ $# -gt 0 ]; then
  if [ $# = 1 ] && { [ "$1" = -h ] || [ "$1" = --help ]; }; then
    usage
    exit 0
  fi
  echo "scripts/test.sh takes no argument but -h or --help (given: $*)" >&2
  usage >&2
  exit 2
fi
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
sanitize=${MARANTHEX_SANITIZE:-1}

# A signal that cuts the run off reaches the step's processes too: the run ends once the step has
# ended, with the step's account, and with the signal's exit status.
interrupted=""
trap 'interrupted=129' HUP
trap 'interrupted=130' INT
trap 'interrupted=143' TERM

cpu_file=$(mktemp)
# pytest's results (JUnit XML), read for the skipped tests' count.
results_file=$(mktemp)
# CPU: the user + system seconds of this shell's finished children (and all of theirs). `times`
# must run in this shell itself, not in a command substitution's subshell.
cpu_seconds() {
  times > "$cpu_file"
  CPU=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } printf "%.0f", t }' "$cpu_file")
}
now() { date +%s.%N; }
run_start=$(now)
# The steps of the run in their order, those that ended, and the part under way (the set-up, or
# a step): the closing line names the one that failed or was cut off and the steps never run.
if [ "$sanitize" != "0" ]; then
  planned=(build sanitize-build ctest pytest sanitize-ctest)
else
  planned=(build ctest pytest)
fi
ended=()
current=set-up
# The step that ran last to its end, passed or failed: a signal after it (before the next) cut the
# run off after it.
finished=""
skipped=""
summary() {
  local rc=$?
  cpu_seconds
  local how="" left=() name
  if [ -n "$interrupted" ] && [ "$current" = "$finished" ]; then
    how=", cut off after $current"
  elif [ -n "$interrupted" ]; then
    how=", cut off in $current"
  elif [ "$rc" != 0 ]; then
    how=", $current failed (exit status $rc)"
  fi
  for name in "${planned[@]}"; do
    [[ " ${ended[*]} " == *" $name "* ]] || [ "$name" = "$current" ] || left+=("$name")
  done
  if [ ${#left[@]} -gt 0 ] && [ -n "$how" ]; then
    how+="; not run: $(printf '%s, ' "${left[@]}")"
    how=${how%, }
  fi
  [ -z "$skipped" ] || how+="; pytest skipped $skipped test$([ "$skipped" = 1 ] || echo s)"
  awk -v a="$run_start" -v b="$(now)" -v c="$CPU" -v j="$JOBS" -v how="$how" \
    'BEGIN { printf "[test] run took %.0fs wall, %ss CPU (user + system), JOBS=%s%s\n", b - a, c, j, how }'
  rm -f "$cpu_file" "$results_file"
  exit $rc
}
trap summary EXIT
# The interpreter the steps count with and the build installs into (the project virtual
# environment is made by the set-up, which also installs Python itself where it is missing).
bash scripts/setup.sh
[ -z "$interrupted" ] || exit "$interrupted"
source scripts/python.sh
# step NAME COMMAND...: runs the command and prints its wall and CPU seconds, also when it fails
# or is cut off.
step() {
  local name=$1 rc=0
  shift
  local t0 c0 how=""
  # A signal between steps (the skipped tests' count, say) starts no further step.
  [ -z "$interrupted" ] || exit "$interrupted"
  current=$name
  t0=$(now)
  cpu_seconds
  c0=$CPU
  "$MARANTHEX_BASE_PYTHON" scripts/counted.py "$@" || rc=$?
  cpu_seconds
  # A step that ended by SIGINT, SIGTERM or SIGHUP (status 128 + its number) was cut off, also
  # when this shell could not see the signal: one started with SIGINT ignored (a background job of
  # a script) can set no trap for it, yet ninja, which catches SIGINT whatever its disposition,
  # stops on it and exits with 130.
  case $rc in
    129 | 130 | 143) interrupted=${interrupted:-$rc} ;;
  esac
  if [ -n "$interrupted" ]; then
    how=" (cut off)"
  elif [ "$rc" != 0 ]; then
    how=" (failed: exit status $rc)"
  fi
  awk -v n="$name" -v a="$t0" -v b="$(now)" -v c0="$c0" -v c1="$CPU" -v how="$how" \
    'BEGIN { printf "[step] %s: %.0fs wall, %ss CPU%s\n", n, b - a, c1 - c0, how }'
  if [ -n "$interrupted" ]; then
    exit "$interrupted"
  fi
  finished=$name
  [ "$rc" != 0 ] || ended+=("$name")
  return "$rc"
}

# The count of the tests pytest skipped (not those expected to fail), from its results.
count_skipped() {
  skipped=$("$MARANTHEX_BASE_PYTHON" -c 'import sys, xml.etree.ElementTree as tree
try:
    root = tree.parse(sys.argv[1]).getroot()
except (OSError, tree.ParseError):
    sys.exit()
print(sum(1 for s in root.iter("skipped") if s.get("type") != "pytest.xfail"))' "$results_file") || skipped=""
}

if [ "$sanitize" != "0" ]; then
  step build env MARANTHEX_CXX_TESTS=OFF MARANTHEX_BENCH=OFF bash scripts/build.sh
  step sanitize-build bash scripts/sanitize.sh build
else
  step build env MARANTHEX_CXX_TESTS=ON MARANTHEX_BENCH=OFF bash scripts/build.sh
fi
step ctest ctest --test-dir build/main --output-on-failure -j "$JOBS"
pytest_rc=0
step pytest env PYTHONPATH="$PWD/build/main/bindings/python${PYTHONPATH:+:$PYTHONPATH}" "$PY" -m pytest -q -rs \
  --junitxml="$results_file" tests/python || pytest_rc=$?
count_skipped
# Cut off during the count: the run ends here, also where no step follows.
[ -z "$interrupted" ] || exit "$interrupted"
[ "$pytest_rc" = 0 ] || exit "$pytest_rc"
if [ "$sanitize" != "0" ]; then
  step sanitize-ctest bash scripts/sanitize.sh test
fi
