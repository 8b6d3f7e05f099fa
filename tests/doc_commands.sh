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
#   package, needs the build tree, ...): it is not run, and the reason is
#   printed.
# - An HTML comment line `<!-- doc-test: COMMANDS -->` runs COMMANDS in the
#   folder at that point without showing them to the reader: it makes the
#   sample recordings the following blocks join. It must end with status 0.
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
# the same messages and sort order whatever the machine's locale
export LC_ALL=C
cd "$work" || exit 1

failures=0
run=0
skipped=0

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
      elif [[ $line == '```sh' ]]; then
        flush_pending
        state=sh block_line=$number block_text=""
      elif [[ $line == '```text' ]]; then
        state=text block_line=$number block_text=""
      elif [[ $line =~ ^\`\`\` ]]; then
        flush_pending
        state=other
      elif [[ $line =~ ^\<!--\ doc-test:\ (.*)\ --\>$ ]]; then
        flush_pending
        if ! setup_output=$(bash -c "${BASH_REMATCH[1]}" </dev/null 2>&1); then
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
[ "$failures" = 0 ]
