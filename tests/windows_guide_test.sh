#!/usr/bin/env bash
# Runs the commands of the Windows guide (doc/windows-guide.txt, the zip's
# README.txt) with gopjoin.exe, as written, and compares what each prints
# with what the guide shows.
#
#   windows_guide_test.sh GUIDE GOPJOIN_EXE M2TGEN M2TMUX RUNNER [ARGUMENT...]
#
# RUNNER [ARGUMENT...] starts a Windows program (cmake/wine-run.sh WINE
# PREFIX, or wine); M2TGEN is the benchmark's generator, a Linux program or
# an .exe started by the runner; M2TMUX the Linux m2tmux, which wraps video
# that ffmpeg encodes (- for none).
#
# The guide's convention: an indented line "    C:\Videos> COMMAND" is a cmd
# command, and the indented lines under it, up to the next prompt or a line
# that is not indented, are what it prints. The commands run in order in a
# fresh folder holding gopjoin.exe and the sample recordings made below,
# which the guide's examples name; the cmd commands one after the other in
# one cmd session (a batch file) as far as the next ffmpeg command. A
# command that starts with ffmpeg runs with this machine's ffmpeg in that
# folder (ffmpeg takes the same command line on Windows); where ffmpeg is
# not installed it is not run, and when nothing failed the test ends with
# status 77, which CTest counts as skipped. A line "    PS C:\Videos> ..."
# is PowerShell, which Wine does not have: it is not run, and the test says
# so.
set -u

if [ $# -lt 5 ]; then
  echo "usage: windows_guide_test.sh GUIDE GOPJOIN_EXE M2TGEN M2TMUX RUNNER [ARGUMENT...]" >&2
  exit 2
fi
guide=$(realpath "$1") exe=$(realpath "$2") m2tgen=$(realpath "$3") || exit 1
m2tmux=$4
[ "$m2tmux" = - ] || m2tmux=$(realpath "$m2tmux") || exit 1
shift 4
runner=("$@")
have_ffmpeg=no
if command -v ffmpeg >/dev/null 2>&1 && [ -x "$m2tmux" ]; then
  have_ffmpeg=yes
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/windows_guide.XXXXXX") || exit 1
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cp "$exe" "$work/gopjoin.exe" || exit 1
cd "$work" || exit 1

# The sample recordings: three parts (the join's example and the check of
# one part), two takes (the forgotten output), a recording split into three
# pieces (copy /b: real video where ffmpeg is installed, for it to decode)
# and two streams that gopjoin refuses (made by ffmpeg where it is
# installed, else packets with no GOP header).
generate() {
  if [[ $m2tgen == *.exe ]]; then
    "${runner[@]}" "$m2tgen" "$@"
  else
    "$m2tgen" "$@"
  fi
}
if ! generate 500 1 part1.m2t 300000 part2.m2t 300000 part3.m2t 300000 >/dev/null ||
  ! generate 500 2 take1.m2t 200000 take2.m2t 200000 >/dev/null; then
  echo "FAILED: m2tgen could not make the sample recordings"
  exit 1
fi
video_samples() {
  ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25:duration=6 -f lavfi -i sine=duration=6 \
    -c:v mpeg2video -q:v 4 -f mpeg2video sample.m2v -c:a mp2 -f mp2 sample.mp2 &&
    "$m2tmux" sample.m2v sample.mp2 recording.m2t >/dev/null &&
    rm sample.m2v sample.mp2 || return 1
  local n
  for n in 1 2; do
    ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25:duration=2 -c:v mpeg2video \
      -f mpegts take-$n.ts || return 1
  done
}
if [ $have_ffmpeg = yes ]; then
  if ! video_samples; then
    echo "FAILED: ffmpeg and m2tmux could not make the sample recordings"
    exit 1
  fi
else
  generate 500 3 recording.m2t 300000 >/dev/null || exit 1
  # sync bytes and nothing else: no GOP
  for n in 1 2; do
    for packet in 1 2 3 4 5; do printf '\x47'; head -c 187 /dev/zero; done >take-$n.ts
  done
fi
# a split at any byte, into three pieces
split -n 3 -d -a 3 --numeric-suffixes=1 recording.m2t rec.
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

runs_here() {
  [[ ${commands[$1]} == ffmpeg\ * ]]
}

# What each command printed, by its index. The cmd commands between two
# ffmpeg commands run as one batch file, with a marker line before each, so
# that what each prints can be told apart.
declare -a printed
run_batch() {
  local first=$1 end=$2 index output
  [ "$first" -lt "$end" ] || return 0
  {
    printf '@echo off\r\n'
    for ((index = first; index < end; index++)); do
      printf 'echo @@doc-test %s\r\n%s\r\n' "$index" "${commands[index]}"
    done
  } >guide.cmd
  # into a file: Wine's server, started on the way, keeps a pipe open for
  # seconds after the program has ended
  "${runner[@]}" cmd /c guide.cmd </dev/null >guide.out 2>&1
  output=$(cat guide.out; echo "@@end")
  output=${output%@@end}
  output=${output//$'\r'/}
  for ((index = first; index < end; index++)); do
    printed[index]=${output#*"@@doc-test $index"$'\n'}
    printed[index]=${printed[index]%%@@doc-test*}
  done
}
batch_start=0
missing_ffmpeg=no
for index in "${!commands[@]}"; do
  runs_here "$index" || continue
  run_batch "$batch_start" "$index"
  batch_start=$((index + 1))
  if [ $have_ffmpeg = yes ]; then
    printed[index]=$(bash -c "${commands[index]}" </dev/null 2>&1; echo "@@end")
    printed[index]=${printed[index]%@@end}
  else
    printed[index]=skipped
    missing_ffmpeg=yes
  fi
done
run_batch "$batch_start" "${#commands[@]}"

failures=0
for index in "${!commands[@]}"; do
  word=${commands[index]%% *}
  if [ "${printed[index]}" = skipped ]; then
    echo "not run: line ${lines[index]} (${commands[index]}) needs ffmpeg and m2tmux, which are not here"
    skipped=$((skipped + 1))
    continue
  fi
  if [[ -n ${wine_differs[$word]:-} ]]; then
    echo "output not compared: line ${lines[index]} (${commands[index]}): ${wine_differs[$word]}"
    continue
  fi
  if [ "${printed[index]}" != "${expected[index]}" ]; then
    failures=$((failures + 1))
    echo "FAILED: line ${lines[index]} (${commands[index]}) printed something else than the guide shows:"
    diff -u <(printf '%s' "${expected[index]}") <(printf '%s' "${printed[index]}") | tail -n +3
  fi
done
if ! cmp -s whole.m2t recording-whole.m2t; then
  failures=$((failures + 1))
  echo "FAILED: copy /b did not put the pieces back together"
fi

echo "$guide: ${#commands[@]} commands, $skipped not run, $failures failed"
[ "$failures" = 0 ] || exit 1
if [ $missing_ffmpeg = yes ]; then
  echo "SKIPPED: the ffmpeg commands were not run (ffmpeg or m2tmux is missing)"
  exit 77
fi
exit 0
