#!/usr/bin/env bash
# Writes the seed corpus of the splice fuzz target into fuzz/corpus/: a few
# packets per input, laid out as the target reads its bytes (see the comment
# at the top of splice_fuzz.cpp): four header bytes that choose how the
# inputs are read and the splicer's limits, then the inputs, every one but
# the last behind a two-byte length, high byte first. Run it again after
# changing a case; the files are checked in. Inputs the fuzzer found are
# kept in the same folder under names of their own, which this leaves alone.
set -euo pipefail
cd "$(dirname "$0")"
corpus=corpus
mkdir -p "$corpus"

# The choices of the header, in the target's order (the tool's own choice and
# limits, then the read modes of ../splicer/read_modes.def, one a line
# `READ_MODE(kName, "name")`; kGopBufferSizes, ...).
modes=()
while IFS= read -r line; do
  [[ $line == READ_MODE* ]] || continue
  if [[ ! $line =~ ^READ_MODE\(k[A-Za-z]+,\ \"([a-z-]+)\"\)[[:space:]]*$ ]]; then
    echo "make_corpus.sh: not a read mode's line in ../splicer/read_modes.def: $line" >&2
    exit 1
  fi
  modes+=("${BASH_REMATCH[1]}")
done <../splicer/read_modes.def
if [[ ${#modes[@]} -eq 0 ]]; then
  echo "make_corpus.sh: no read modes in ../splicer/read_modes.def" >&2
  exit 1
fi
readings=(tool "${modes[@]}")
# the modes that force a path
forced_modes=()
for mode in "${modes[@]}"; do
  [[ $mode == automatic ]] || forced_modes+=("$mode")
done
gop_buffer_sizes=(188 376 500 1000 1128 2048 3760 7000)
minimum_reads=(1 188 300 5000)
search_reads=(100 188 400 1000)
search_leads=(0 188 564 2000)
copy_pieces=(100 188 376 1000)
scratch_sizes=(188 200 512 1000)
write_through_blocks=(100 188 400 1000)

# Sets variable $1 to the index of value $2 among the rest; a value not
# among them is an error.
index_of() {
  local name=$1 value=$2 index=0
  shift 2
  for choice in "$@"; do
    if [[ $choice == "$value" ]]; then
      printf -v "$name" %d "$index"
      return
    fi
    index=$((index + 1))
  done
  echo "make_corpus.sh: $value is not one of: $*" >&2
  exit 1
}

# How the inputs of the next seeds are read, and the limits: words
# READING [scratch-copies] [gop=N] [min=N] [search=N] [queue=N] [lead=N]
# [piece=N] [scratch=N] [block=N] [limit=N | stop=N], READING one of the
# modes' names (read_modes.def) or tool (the tool's own choice and limits);
# limit=N lets the output grow to N × 47 bytes only,
# stop=N interrupts the run as the report's line N is printed. Unnamed limits
# keep the small defaults below.
setting() {
  reading=$1
  shift
  scratch_copies=0 gop=1128 min=188 search=100 queue=1 lead=0 piece=100 scratch=188 block=100
  limit= stop=
  for word in "$@"; do
    case $word in
      scratch-copies) scratch_copies=1 ;;
      *=*) eval "${word%%=*}=${word#*=}" ;;
      *) echo "make_corpus.sh: unknown setting $word" >&2; exit 1 ;;
    esac
  done
}

header_bytes() {
  local count=$1 reading_index gop_index min_index search_index lead_index piece_index
  local scratch_index block_index
  index_of block_index "$block" "${write_through_blocks[@]}"
  index_of reading_index "$reading" "${readings[@]}"
  index_of gop_index "$gop" "${gop_buffer_sizes[@]}"
  index_of min_index "$min" "${minimum_reads[@]}"
  index_of search_index "$search" "${search_reads[@]}"
  index_of lead_index "$lead" "${search_leads[@]}"
  index_of piece_index "$piece" "${copy_pieces[@]}"
  index_of scratch_index "$scratch" "${scratch_sizes[@]}"
  ((queue >= 1 && queue <= 4)) || { echo "make_corpus.sh: queue=$queue" >&2; exit 1; }
  local byte0=$(((count - 1) | (reading_index & 3) << 2 | scratch_copies << 4 | gop_index << 5))
  local byte1=$((min_index | search_index << 2 | (queue - 1) << 4 | lead_index << 6))
  local limited=0 byte3=0
  [[ -n $limit ]] && limited=1 byte3=$limit
  [[ -n $stop ]] && byte3=$stop
  local byte2=$((piece_index | scratch_index << 2 | (reading_index >> 2) << 4 | block_index << 5 |
    limited << 7))
  printf "\\x$(printf %02x $byte0)\\x$(printf %02x $byte1)\\x$(printf %02x $byte2)\\x$(printf %02x $byte3)"
}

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

# A seed file of one or more inputs, read as the last `setting` says; each
# input is a string of words (plain, header, badsync, KIND*N for N packets of
# a kind, "part KIND N", or "raw '\\xNN...'" for odd bytes).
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
        *\**) for ((n = 0; n < ${1#*\*}; ++n)); do "${1%\**}" >>"$work/$index"; done; shift ;;
        *) "$1" >>"$work/$index"; shift ;;
      esac
    done
    index=$((index + 1))
  done
  {
    header_bytes "$count"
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

# The cutting rule, each case read in every way: each mode with the small
# limits, and as the tool reads with its own. The small limits make every
# case refill the buffer; no GOP here is longer than the 1128-byte buffer, so
# a pipe joins them all.
for reading in "${readings[@]}"; do
  setting "$reading"
  build "headers-at-2-5-7.$reading" "plain plain header plain plain header plain header plain"
  build "first-packet-header.$reading" "header plain header plain"
  build "headers-in-a-row.$reading" "header header header plain"
  build "one-header-then-more.$reading" "plain header plain" "header plain header"
  build "empty.$reading" ""
  build "no-header.$reading" "plain plain plain"
  build "badsync-before-header.$reading" "plain badsync header plain header"
  build "badsync-inside-gop.$reading" "header plain badsync header"
  build "badsync-in-final-stretch.$reading" "header plain header plain badsync plain"
  build "fragment-plain-dropped.$reading" "header plain header plain part plain 100"
  build "fragment-badsync.$reading" "header plain header plain part badsync 50"
  build "fragment-header-27.$reading" "header plain header plain part header 27"
  build "fragment-header-26.$reading" "header plain header plain part header 26"
  build "fragment-header-leading.$reading" "plain part header 120"
  build "short-input-header.$reading" "part header 100" "header plain header"
  build "one-byte-sync-after-header.$reading" "header plain header" "raw '\\x47'"
  build "short-input-plain.$reading" "part plain 60"
  build "short-input-badsync.$reading" "raw '\\x00'"
  build "four-inputs.$reading" "header plain header" "plain header plain plain header" \
    "header header" "plain header plain header plain"
  build "same-input-twice.$reading" "header plain header plain" "header plain header plain"
  build "later-input-no-gop.$reading" "header plain header" "plain plain"
  build "later-input-badsync.$reading" "header plain header" "header badsync"
done

# A pipe joins a GOP that fills the buffer exactly, also when the header
# packet that ends it comes in a later read than the GOP's start, which is
# then moved to the front; one packet more is too long.
setting unseekable gop=1128
build pipe-gop-fills-buffer "plain header plain*5 header plain"
setting unseekable gop=188
build pipe-gop-of-one-packet-fills-buffer "plain header header plain"
setting unseekable gop=1128
build pipe-gop-one-packet-too-long "header plain*2 header plain*6 header plain"
setting unseekable gop=1128 min=1
build pipe-gop-fills-buffer-reads-of-one "header plain*5 header plain*2 header"
# 940 bytes join, 1128 do not
setting unseekable gop=1000
build pipe-gop-too-long-between-sizes "header plain*4 header plain*5 header"
setting unseekable gop=500
build pipe-gop-too-long-in-second-input "header plain header plain" "header plain*2 header"
# stretches that are not a complete GOP have no bound, however long
setting unseekable gop=188 min=1
build pipe-long-stretches "plain*12 header header plain*12"
setting unseekable gop=376
build pipe-long-gop-cut-by-badsync "header header plain*8 badsync"
# The limit holds whatever else the buffer has room for: a header fragment
# that ends a GOP too long for the buffer, though it would fit where the
# header packet goes; reads longer than the buffer (the buffer has room for
# them, GOPs must not use it).
setting unseekable gop=1000 min=1
build pipe-header-fragment-ends-long-gop "header plain*5 part header 27"
setting unseekable gop=188 search=1000
build pipe-search-read-longer-than-buffer "header plain header header"

# From memory, a file: a GOP longer than the buffer is copied by offset, in
# pieces, and a short one behind it from memory again.
setting from-memory gop=376 piece=100
build from-memory-gop-longer-than-buffer "header plain*10 header header plain*3 header plain"
setting from-memory scratch-copies gop=188 piece=1000 scratch=200
build from-memory-scratch-copies "header plain*9 header plain"
# room is made before every read
setting from-memory gop=500 min=5000
build minimum-read-larger-than-buffer "plain*3 header plain header plain*2 header plain"

# Written through: blocks of a whole packet, of many packets (several GOPs
# end in one block), and of less than a packet.
for block in 188 400 1000; do
  setting written-through block=$block
  build "written-through-block-$block" "plain header plain*3 header header plain*2 header plain*4 \
    header plain" "header plain*5 header plain part header 27"
done

# The output may grow so far only: every mode that forces a path keeps the GOPs that
# fit and reports the one that does not (limits inside the first GOP, at its
# end exactly, and inside the second). A limit met in a final stretch is no
# error: that stretch is never part of the output, whatever was written of it
# ahead.
for reading in "${forced_modes[@]}"; do
  for limit in 9 12 16; do
    setting "$reading" limit=$limit block=188 queue=2 lead=564 search=400 piece=188
    build "output-limit-$((limit * 47)).$reading" \
      "plain header plain*2 header plain*2 header plain*2 header plain" "header plain header"
  done
  setting "$reading" limit=16 block=188
  build "output-limit-in-final-stretch.$reading" "plain header plain*2 header plain*5" \
    "header plain"
done

# Beside the search: a queue of one event and no lead keep the search
# waiting on the copies; a GOP longer than the lead still has to be searched
# to its end.
setting beside-search queue=1 lead=0 search=100 piece=100
build beside-search-many-gops-queue-of-one "header plain header plain header header plain*3 header \
  header plain header plain*2 header header plain header plain header"
setting beside-search queue=2 lead=188 search=400 piece=188
build beside-search-gop-longer-than-lead "header plain*15 header plain*2 header plain*3 header" \
  "plain*4 header plain header"
setting beside-search scratch-copies queue=4 lead=2000 search=1000 piece=376 scratch=200
build beside-search-scratch-copies "header plain*3 header plain*4 header plain header"
setting tool scratch-copies
build tool-scratch-copies "header plain header plain plain header" "plain header plain header"

# Interrupted as a line of the report is printed, in every mode that forces
# a path:
# the run ends with the GOPs announced in the output, no more and no fewer.
# Written through in blocks shorter than a GOP, the interruption comes while
# part of a GOP is in the output; with the GOPs near the end held (as into
# xfs), that GOP is finished first, also when it is the last before the held
# ones, and a GOP longer than the buffer copied by offset is finished too.
for way in "${forced_modes[@]}"; do
  for stop in 1 2 4; do
    setting "$way" stop=$stop gop=376 block=188 piece=188
    build "interrupted-at-line-$stop.$way" \
      "plain header plain*3 header plain*4 header plain*5 header plain*2 header plain*6 header \
      plain*3 header plain" "header plain*4 header plain*2 header plain"
  done
done
# Interrupted by a line printed as a write ends on a page boundary of the
# output, which a GOP ends behind: that GOP goes out whole before the run
# ends, no cut needed.
setting written-through-holding-end stop=3 block=1000
build interrupted-with-a-gop-behind-the-page "header plain*9 header plain*10 header header \
  plain*17 header plain*19 header plain*19 header plain*19 header plain*19 header plain*3"
