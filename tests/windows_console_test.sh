#!/usr/bin/env bash
# Runs the Windows tests that need a console window (ConsoleReportTest of
# windows_tests.exe) in a terminal. Wine gives a program started from a
# terminal a console there, and none to one started from a pipe or a file,
# as CTest starts its tests; `script` (bsdutils) makes the terminal.
#
#   windows_console_test.sh WINDOWS_TESTS_EXE RUNNER [ARGUMENT...]
#
# RUNNER [ARGUMENT...] starts a Windows program (cmake/wine-run.sh WINE
# PREFIX). Every case must run and pass: one that skips (no console after
# all) fails this test.
set -u

if [ $# -lt 2 ]; then
  echo "usage: windows_console_test.sh WINDOWS_TESTS_EXE RUNNER [ARGUMENT...]" >&2
  exit 2
fi
tests=$(realpath "$1") || exit 1
shift
if ! command -v script >/dev/null; then
  echo "SKIPPED: script (bsdutils) is not installed"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/windows_console.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The results as XML: what the terminal shows is drawn with escape sequences.
# Wine's drive Z: is the Unix root.
command=$(printf '%q ' "$@" "$tests" --gtest_filter='*ConsoleReportTest.*' \
  "--gtest_output=xml:Z:$work/results.xml")
script -qefc "$command" /dev/null </dev/null >"$work/terminal.txt" 2>&1
status=$?

results=$work/results.xml
if [ ! -f "$results" ]; then
  echo "FAILED: windows_tests.exe wrote no results (status $status); the terminal showed:"
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/terminal.txt"
  exit 1
fi
cases=$(grep -c '<testcase ' "$results")
if [ "$status" -ne 0 ] || grep -q '<failure' "$results" || grep -q '<skipped' "$results" ||
  [ "$cases" -lt 2 ]; then
  echo "FAILED: status $status, $cases cases; the results:"
  cat "$results"
  exit 1
fi
echo "the $cases console cases passed in a terminal"
