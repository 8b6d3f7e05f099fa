#!/usr/bin/env bash
# Writes the seed corpus of the splice fuzz target into fuzz/corpus/: a few
# packets per input, laid out as the target cuts its bytes (byte 0: number of
# inputs less one; every input but the last behind a two-byte length, high
# byte first). Run it again after changing a case; the files are checked in.
set -euo pipefail
cd "$(dirname "$0")"
corpus=corpus
mkdir -p "$corpus"

filler() { head -c "$1" /dev/zero | tr '\0' '\377'; }
# a packet in step that is not a GOP header packet
plain() { printf '\x47\x01'; filler 186; }
# 47 41, then the sequence header start code at bytes 23 to 26
header() { printf '\x47\x41'; filler 21; printf '\x00\x00\x01\xb3'; filler 161; }
# a packet without the sync byte
badsync() { printf '\x46\x41'; filler 186; }
# the first N bytes of a packet of the named kind (through a file: a pipe
# cut short would fail the generator)
part() { "$1" >"$work/packet"; head -c "$2" "$work/packet"; }

# A seed file of one or more inputs; each input is a string of words
# (plain, header, badsync, "part KIND N", or "raw '\\xNN...'" for odd bytes).
build() {
  local name=$1
  shift
  local count=$#
  local work
  work=$(mktemp -d)
  local index=0
  for input in "$@"; do
    : >"$work/$index"
    eval "set -- $input"
    while (($#)); do
      case $1 in
        part) part "$2" "$3" >>"$work/$index"; shift 3 ;;
        raw) printf "$2" >>"$work/$index"; shift 2 ;;
        *) "$1" >>"$work/$index"; shift ;;
      esac
    done
    index=$((index + 1))
  done
  {
    printf "\\x$(printf %02x $((count - 1)))"
    for ((index = 0; index < count; ++index)); do
      if ((index + 1 < count)); then
        local size
        size=$(stat -c %s "$work/$index")
        printf "\\x$(printf %02x $((size >> 8)))\\x$(printf %02x $((size & 255)))"
      fi
      cat "$work/$index"
    done
  } >"$corpus/$name"
  rm -r "$work"
}

build headers-at-2-5-7 "plain plain header plain plain header plain header plain"
build first-packet-header "header plain header plain"
build headers-in-a-row "header header header plain"
build one-header-then-more "plain header plain" "header plain header"
build empty ""
build no-header "plain plain plain"
build badsync-before-header "plain badsync header plain header"
build badsync-inside-gop "header plain badsync header"
build badsync-in-final-stretch "header plain header plain badsync plain"
build fragment-plain-dropped "header plain header plain part plain 100"
build fragment-badsync "header plain header plain part badsync 50"
build fragment-header-27 "header plain header plain part header 27"
build fragment-header-26 "header plain header plain part header 26"
build fragment-header-leading "plain part header 120"
build short-input-header "part header 100" "header plain header"
build one-byte-sync-after-header "header plain header" "raw '\\x47'"
build short-input-plain "part plain 60"
build short-input-badsync "raw '\\x00'"
build four-inputs "header plain header" "plain header plain plain header" \
  "header header" "plain header plain header plain"
build same-input-twice "header plain header plain" "header plain header plain"
build later-input-no-gop "header plain header" "plain plain"
build later-input-badsync "header plain header" "header badsync"
