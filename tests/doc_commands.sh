#!/usr/bin/env bash
# Runs the shell commands a document shows, as written, and compares what
# they print with what the document shows: a Markdown document (README.md),
# or the EXAMPLES of a manual page (doc/gopjoin.1).
#
#   doc_commands.sh DOCUMENT DIR...
#
# The convention a Markdown document follows:
# - A fenced block opened with ```sh is run with bash, its lines as they
#   stand, in one temporary folder shared by every block of the document (it
#   is also $HOME), with the DIRs first on PATH (the built gopjoin, m2tgen).
#   Blocks run in the order of the document; files one block makes are there
#   for the next, and nothing else is: the document shows every command that
#   makes what its examples use.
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
# - A command the reader is not shown cannot run: an HTML comment
#   `<!-- doc-test: ... -->`, which once made sample recordings out of sight,
#   fails the test.
#
# In a manual page, each line `$ COMMAND` of an example (between .EX and
# .EE, under .SH EXAMPLES) is a command, run as a ```sh block is, and the
# lines under it up to the next `$ ` or .EE are what it prints, byte for
# byte (nothing when there are none), with roff's escapes \- \& \e taken
# out as man prints them.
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

# A manual page's examples, as the Markdown blocks above, in a file of their
# own; source_line maps each of its lines to the page's.
source_line=()
if [[ $document == *.[1-9] ]]; then
  page=$document
  document=$(mktemp "${TMPDIR:-/tmp}/doc_examples.XXXXXX") || exit 1
  trap 'rm -rf "$work" "$document"' EXIT
  markdown=()
  emit() {
    markdown+=("$1")
    source_line[${#markdown[@]}]=$2
  }
  roff_text() {
    local text=$1
    text=${text//\\-/-}
    text=${text//\\&/}
    text=${text//\\e/\\}
    printf '%s' "$text"
  }
  in_examples=no in_example=no output_open=no number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    if [[ $line =~ ^\.SH ]]; then
      in_examples=no
      [[ $line =~ ^\.SH\ +\"?EXAMPLES\"?$ ]] && in_examples=yes
    elif [ $in_examples = yes ] && [[ $line == .EX ]]; then
      in_example=yes
    elif [ $in_example = yes ] && [[ $line == .EE ]]; then
      [ $output_open = yes ] && emit '```' "$number"
      in_example=no output_open=no
    elif [ $in_example = yes ] && [[ $line =~ ^\$\ (.*)$ ]]; then
      [ $output_open = yes ] && emit '```' "$number"
      emit '```sh' "$number"
      emit "$(roff_text "${BASH_REMATCH[1]}")" "$number"
      emit '```' "$number"
      emit '```text' "$number"
      output_open=yes
    elif [ $in_example = yes ] && [ $output_open = yes ]; then
      emit "$(roff_text "$line")" "$number"
    elif [ $in_example = yes ]; then
      echo "FAILED: line $number of $page is an example's output with no \$ command above it"
      exit 1
    fi
  done <"$page"
  [ ${#markdown[@]} = 0 ] || printf '%s\n' "${markdown[@]}" >"$document"
fi
# The line of the document the reader sees.
shown_line() {
  printf '%s' "${source_line[$1]:-$1}"
}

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
      echo "FAILED: the block at line $(shown_line "$line") printed something else than the document shows:"
      diff -u <(printf '%s' "$expected") <(printf '%s' "$output") | tail -n +3
    fi
  elif [ "$status" != 0 ]; then
    failures=$((failures + 1))
    echo "FAILED: the block at line $(shown_line "$line") ended with status $status:"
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
      elif [[ $line =~ ^\<!--\ *doc-test ]]; then
        flush_pending
        failures=$((failures + 1))
        echo "FAILED: line $number hides commands from the reader; show them in a block instead"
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

echo "${page:-$document}: $run blocks run, $skipped not run, $failures failed"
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
