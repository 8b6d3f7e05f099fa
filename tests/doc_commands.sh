#!/usr/bin/env bash
# Runs the shell commands a Markdown document shows, as written, and compares
# what they print with what the document shows.
#
#   doc_commands.sh DOCUMENT DIR...
#
# The convention the document follows:
# - A fenced block opened with ```sh is run with bash, its lines as they
#   stand, in one temporary folder shared by every block of the document (it
#   is also $HOME), with the DIRs first on PATH (the built gopjoin, m2tgen).
#   Blocks run in the order of the document; files one block makes are there
#   for the next.
# - The ```text block that follows it (only blank lines between) is what the
#   block prints, standard output and standard error together, byte for byte.
#   A block with no such text block must end with status 0.
# - ```sh no-test: REASON marks a block that cannot run here (it installs a
#   package, builds the project, ...): it is not run, and the reason is
#   printed.
# - ```sh needs: PROGRAM... marks a block that runs only where every PROGRAM
#   is installed (ffmpeg, ffprobe). Where one is missing the block is not
#   run, the test says which, and when nothing failed it ends with status 77,
#   which CTest counts as skipped: the document was not checked whole.
#   Blocks that use the files such a block makes need the same programs.
# - The folder holds build/release, a link to the first DIR, as the source
#   folder does after the release build: a command that names
#   build/release/m2tmux runs this build's m2tmux.
# - An HTML comment line `<!-- doc-test: COMMANDS -->` runs COMMANDS in the
#   folder at that point without showing them to the reader: it makes the
#   sample recordings the following blocks join. It must end with status 0.
#   `<!-- doc-test needs PROGRAM...: COMMANDS -->` runs only where every
#   PROGRAM is installed, as a block marked needs: does.
set -u

if [ $# -lt 1 ]; then
  echo "usage: doc_commands.sh DOCUMENT DIR..." >&2
  exit 2
fi
document=$(realpath "$1") || exit 1
shift
for dir in "$@"; do
  PATH="$(realpath "$dir"):$PATH"
done
export PATH

work=$(mktemp -d "${TMPDIR:-/tmp}/doc_commands.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export HOME="$work"
if [ $# -ge 1 ]; then
  mkdir -p "$work/build" && ln -s "$(realpath "$1")" "$work/build/release" || exit 1
fi
# the same messages and sort order whatever the machine's locale
export LC_ALL=C
cd "$work" || exit 1

failures=0
run=0
skipped=0
missing_programs=""  # programs that blocks need and this machine lacks

# The PROGRAMs that are not installed, each with a space in front.
lacking_programs() {
  local program lacking=""
  for program in "$@"; do
    command -v "$program" >/dev/null 2>&1 || lacking+=" $program"
  done
  printf '%s' "$lacking"
}
note_missing() {
  local program
  for program in "$@"; do
    [[ " $missing_programs " == *" $program "* ]] || missing_programs+=" $program"
  done
}

# run_block LINE TEXT EXPECTED HAS_EXPECTED
run_block() {
  local line=$1 text=$2 expected=$3 has_expected=$4 output status
  run=$((run + 1))
  output=$(bash -c "$text" </dev/null 2>&1; echo "status:$?")
  status=${output##*status:}
  output=${output%status:*}
  if [ "$has_expected" = yes ]; then
    if [ "$output" != "$expected" ]; then
      failures=$((failures + 1))
      echo "FAILED: the block at line $line printed something else than the document shows:"
      diff -u <(printf '%s' "$expected") <(printf '%s' "$output") | tail -n +3
    fi
  elif [ "$status" != 0 ]; then
    failures=$((failures + 1))
    echo "FAILED: the block at line $line ended with status $status:"
    printf '%s' "$output"
  fi
}

# The document's blocks, read line by line. `pending` is an sh block that
# waits for a text block to follow it.
state=outside   # outside, sh, skip, text, other
pending_line=0
pending_text=""
block_line=0
block_text=""
number=0
flush_pending() {
  if [ "$pending_line" != 0 ]; then
    run_block "$pending_line" "$pending_text" "" no
    pending_line=0
  fi
}
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  case $state in
    outside)
      if [[ $line =~ ^\`\`\`sh\ no-test:\ (.*)$ ]]; then
        flush_pending
        skipped=$((skipped + 1))
        echo "not run: the block at line $number: ${BASH_REMATCH[1]}"
        state=skip
      elif [[ $line =~ ^\`\`\`sh\ needs:\ (.*)$ ]]; then
        flush_pending
        lacking=$(lacking_programs ${BASH_REMATCH[1]})
        if [ -n "$lacking" ]; then
          skipped=$((skipped + 1))
          note_missing $lacking
          echo "not run: the block at line $number needs${lacking}, which is not installed"
          state=skip
        else
          state=sh block_line=$number block_text=""
        fi
      elif [[ $line == '```sh' ]]; then
        flush_pending
        state=sh block_line=$number block_text=""
      elif [[ $line == '```text' ]]; then
        state=text block_line=$number block_text=""
      elif [[ $line =~ ^\`\`\` ]]; then
        flush_pending
        state=other
      elif [[ $line =~ ^\<!--\ doc-test(\ needs\ ([^:]+))?:\ (.*)\ --\>$ ]]; then
        flush_pending
        setup=${BASH_REMATCH[3]}
        lacking=$(lacking_programs ${BASH_REMATCH[2]})
        if [ -n "$lacking" ]; then
          note_missing $lacking
          echo "not run: the set-up at line $number needs${lacking}, which is not installed"
        elif ! setup_output=$(bash -c "$setup" </dev/null 2>&1); then
          failures=$((failures + 1))
          echo "FAILED: the set-up at line $number: $setup_output"
        fi
      elif [[ -n $line ]]; then
        flush_pending
      fi
      ;;
    sh)
      if [[ $line == '```' ]]; then
        pending_line=$block_line pending_text=$block_text
        state=outside
      else
        block_text+="$line"$'\n'
      fi
      ;;
    text)
      if [[ $line == '```' ]]; then
        if [ "$pending_line" != 0 ]; then
          run_block "$pending_line" "$pending_text" "$block_text" yes
          pending_line=0
        fi
        state=outside
      else
        block_text+="$line"$'\n'
      fi
      ;;
    skip | other)
      [[ $line == '```' ]] && state=outside
      ;;
  esac
done <"$document"
flush_pending
if [ "$state" != outside ]; then
  echo "FAILED: the block at line $block_line is not closed"
  failures=$((failures + 1))
fi

echo "$document: $run blocks run, $skipped not run, $failures failed"
if [ "$run" = 0 ]; then
  echo "FAILED: no block to run"
  exit 1
fi
[ "$failures" = 0 ] || exit 1
if [ -n "$missing_programs" ]; then
  echo "SKIPPED: the blocks that need${missing_programs} were not run (install it to check them)"
  exit 77
fi
exit 0
