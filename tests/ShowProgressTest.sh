#!/usr/bin/env bash
# show_progress (scripts/common.sh), the filter scripts/test and .ci/run pass
# builds and ctest through: lines pass as they came, ctest's start and result
# lines get the run's time in front, a silent test is named with its time so
# far, a silent build is said to still run, and the command's exit status
# comes through the pipe.
set -euo pipefail
source_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$source_root/scripts/common.sh"
progress_every=1

# Waits until the filter's output holds $2 (default 1) lines matching $1:
# the producer goes on only once the filter has said what is checked (at
# most 60 s).
wait_for() {
  local tries=0
  until [ "$(grep -cE -- "$1" "$work/out")" -ge "${2:-1}" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "no line matching '$1' within 60 s" >&2; return 1; }
    sleep 0.1
  done
}

passed=0
failed=0
check() { # name, extended regular expression the output must (or, with !, must not) hold
  local name=$1 pattern=$2 want=1
  [ "${pattern:0:1}" = "!" ] && { want=0; pattern=${pattern:1}; }
  if grep -qE -- "$pattern" "$work/out"; then have=1; else have=0; fi
  if [ "$have" = "$want" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name: $( [ "$want" = 1 ] && echo "no line" || echo "a line") matching '$pattern' in:"
    sed 's/^/  /' "$work/out"
    failed=$((failed + 1))
  fi
}

# ctest-shaped output: a quick test, a slow one that prints nothing until
# the filter has named it, and a failure's output, then a failing status.
: > "$work/out"
status=0
{
  echo "      Start  1: quick_tests"
  echo "      Start  2: slow_network_tests"
  echo "1/2 Test  #1: quick_tests ......................   Passed    0.10 sec"
  wait_for '^\[ *[0-9]+:[0-9]{2}\] ctest: running slow_network_tests \([0-9]+m[0-9]{2}s\)$'
  printf 'output of a failing test'
  wait_for 'ctest: running slow_network_tests' 2
  echo " ends here"
  echo "2/2 Test  #2: slow_network_tests ...............***Failed    9.00 sec"
  exit 8
} 2>&1 | show_progress ctest >> "$work/out" || status=$?
check "a start line is stamped" '^\[ *0:[0-9]{2}\]       Start  1: quick_tests$'
check "a result line is stamped" '^\[ *[0-9]+:[0-9]{2}\] 1/2 Test  #1: quick_tests \.+   Passed'
check "a silent test is named" '^\[ *[0-9]+:[0-9]{2}\] ctest: running slow_network_tests \([0-9]+m[0-9]{2}s\)$'
check "a finished test is not named" '!running.*quick_tests'
check "a line cut by a heartbeat comes whole" '^output of a failing test ends here$'
check "a failure's output is not stamped" '!\] output of'
if [ "$status" = 8 ]; then passed=$((passed + 1)); else
  echo "FAIL: the producer's status 8 came through as $status"; failed=$((failed + 1)); fi

# A build: no tests to name, so it says it still runs; a last line without
# its newline still comes out.
: > "$work/out"
status=0
{
  echo "[1/2] Building CXX object a.o"
  wait_for 'build: still running, nothing printed for [0-9]+ s$'
  printf '[2/2] Linking CXX executable a'
} 2>&1 | show_progress build >> "$work/out" || status=$?
check "a silent build says it still runs" '^\[ *[0-9]+:[0-9]{2}\] build: still running, nothing printed for [0-9]+ s$'
check "a build line passes unstamped" '^\[1/2\] Building CXX object a\.o$'
check "the last line without a newline comes out" '^\[2/2\] Linking CXX executable a$'
if [ "$status" = 0 ]; then passed=$((passed + 1)); else
  echo "FAIL: a producer that succeeded came through as $status"; failed=$((failed + 1)); fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
