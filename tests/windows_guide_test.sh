#!/usr/bin/env bash
# Runs the cmd commands of the Windows guide (doc/windows-guide.txt, the
# zip's README.txt) with gopjoin.exe, as written, and compares what each
# prints with what the guide shows.
#
#   windows_guide_test.sh GUIDE GOPJOIN_EXE M2TGEN RUNNER [ARGUMENT...]
#
# RUNNER [ARGUMENT...] starts a Windows program (cmake/wine-run.sh WINE
# PREFIX, or wine); M2TGEN is the benchmark's generator, a Linux program or
# an .exe started by the runner.
#
# The guide's convention: an indented line "    C:\Videos> COMMAND" is a cmd
# command, and the indented lines under it, up to the next prompt or a line
# that is not indented, are what it prints. The commands run in order in one
# cmd session (a batch file), in a fresh folder holding gopjoin.exe and the
# sample recordings made below, which the guide's examples name. A line
# "    PS C:\Videos> ..." is PowerShell, which Wine does not have: it is not
# run, and the test says so.
set -u

if [ $# -lt 4 ]; then
  echo "usage: windows_guide_test.sh GUIDE GOPJOIN_EXE M2TGEN RUNNER [ARGUMENT...]" >&2
  exit 2
fi
guide=$(realpath "$1") exe=$(realpath "$2") m2tgen=$(realpath "$3") || exit 1
shift 3
runner=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/windows_guide.XXXXXX") || exit 1
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cp "$exe" "$work/gopjoin.exe" || exit 1
cd "$work" || exit 1

# The sample recordings: three parts (the join's example), two takes (the
# forgotten output) and a recording cut into two pieces (copy /b).
generate() {
  if [[ $m2tgen == *.exe ]]; then
    "${runner[@]}" "$m2tgen" "$@"
  else
    "$m2tgen" "$@"
  fi
}
if ! generate 500 1 part1.m2t 300000 part2.m2t 300000 part3.m2t 300000 >/dev/null ||
  ! generate 500 2 take1.m2t 200000 take2.m2t 200000 >/dev/null ||
  ! generate 500 3 recording.m2t 300000 >/dev/null; then
  echo "FAILED: m2tgen could not make the sample recordings"
  exit 1
fi
split -b 150000 -d -a 3 --numeric-suffixes=1 recording.m2t rec.
mv recording.m2t recording-whole.m2t

# What Wine's cmd does not print as Windows's does: compared without these.
declare -A wine_differs=(
  ["copy"]="Wine's copy prints no \"1 file(s) copied.\""
)

commands=()
expected=()
lines=()
current=-1
skipped=0
number=0
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  line=${line%$'\r'}
  if [[ $line =~ ^\ \ \ \ C:\\Videos\>\ (.*)$ ]]; then
    commands+=("${BASH_REMATCH[1]}")
    expected+=("")
    lines+=("$number")
    current=$((${#commands[@]} - 1))
  elif [[ $line =~ ^\ \ \ \ PS\ C:\\ ]]; then
    echo "not run: line $number is PowerShell, which Wine does not have"
    skipped=$((skipped + 1))
    current=-1
  elif [[ $line =~ ^\ \ \ \ (.*)$ && $current -ge 0 ]]; then
    expected[current]+="${BASH_REMATCH[1]}"$'\n'
  else
    current=-1
  fi
done <"$guide"
if [ ${#commands[@]} = 0 ]; then
  echo "FAILED: $guide shows no \"    C:\\Videos> \" command"
  exit 1
fi

# One batch file: a marker line before each command, so that what each
# prints can be told apart.
{
  printf '@echo off\r\n'
  for index in "${!commands[@]}"; do
    printf 'echo @@doc-test %s\r\n%s\r\n' "$index" "${commands[index]}"
  done
} >guide.cmd
# into a file: Wine's server, started on the way, keeps a pipe open for
# seconds after the program has ended
"${runner[@]}" cmd /c guide.cmd </dev/null >guide.out 2>&1
output=$(cat guide.out; echo "@@end")
output=${output%@@end}
output=${output//$'\r'/}

failures=0
for index in "${!commands[@]}"; do
  printed=${output#*"@@doc-test $index"$'\n'}
  printed=${printed%%@@doc-test*}
  word=${commands[index]%% *}
  if [[ -n ${wine_differs[$word]:-} ]]; then
    echo "output not compared: line ${lines[index]} (${commands[index]}): ${wine_differs[$word]}"
    continue
  fi
  if [ "$printed" != "${expected[index]}" ]; then
    failures=$((failures + 1))
    echo "FAILED: line ${lines[index]} (${commands[index]}) printed something else than the guide shows:"
    diff -u <(printf '%s' "${expected[index]}") <(printf '%s' "$printed") | tail -n +3
  fi
done
if ! cmp -s whole.m2t recording-whole.m2t; then
  failures=$((failures + 1))
  echo "FAILED: copy /b did not put the pieces back together"
fi

echo "$guide: ${#commands[@]} commands run, $skipped not run, $failures failed"
[ "$failures" = 0 ]
