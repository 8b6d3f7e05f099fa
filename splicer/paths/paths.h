// The read paths (see read_path.h), each one loop in a file of its own
// here, over the input's window, which it fills and keeps as its path
// needs: it reads, has the scanner classify the packets, hands each GOP's
// bytes to the output (written, or copied by offset) and tells the ledger
// what the output holds, until the input ends, a packet is bad, a read or
// a write fails or the run is interrupted. How the input ended is then the
// ledger's status; the loop returns the path it took. doc/building.md says
// how to add a path.
//
// They run on the joiner's thread; beside the search, the loop also hands
// the search thread its own loop, over the same window.
#pragma once

#include <cstdint>

#include "splicer/event_queue.h"
#include "splicer/gop_ledger.h"
#include "splicer/input_window.h"
#include "splicer/limits.h"
#include "splicer/offset_copier.h"
#include "splicer/output.h"
#include "splicer/packet_scanner.h"
#include "splicer/platform/interrupt.h"
#include "splicer/read_path.h"
#include "splicer/search_thread.h"

// written_through.cpp: each block written before its GOP is known to be
// complete; `inputSize` (kUnknownSize when not known) places the final GOPs
// the plan may hold whole.
PathTaken spliceWrittenThrough(const ReadPlan& plan, std::uint64_t inputSize, InputWindow& window,
                               GopLedger& ledger, Output& output, OffsetCopier& copier,
                               const SplicerLimits& limits);

// from_memory.cpp: each GOP written from the window once its end is known.
PathTaken spliceFromMemory(const ReadPlan& plan, InputWindow& window, GopLedger& ledger,
                           Output& output, OffsetCopier& copier, const SplicerLimits& limits);
// The same loop from where another path's loop stands: `scanner` and
// `window` as it left them, the ledger's GOPs all whole in the output and
// none of the GOP being read there.
void goOnFromMemory(PacketScanner& scanner, bool inputCanBeReread, InputWindow& window,
                    GopLedger& ledger, Output& output, OffsetCopier& copier,
                    const SplicerLimits& limits);

// beside_search.cpp: the search thread reads and classifies over `window`
// and puts the events into `queue`; this thread copies by offset.
PathTaken spliceBesideSearch(InputWindow& window, GopLedger& ledger, OffsetCopier& copier,
                             EventQueue& queue, SearchThread& searchThread, const SplicerLimits& limits,
                             Interruption interruption);

// The loop of the plan's path, for the input `window` reads, its copies by
// offset through `copier`: what the path takes in the end.
PathTaken spliceByPlan(const ReadPlan& plan, std::uint64_t inputSize, InputWindow& window,
                       GopLedger& ledger, Output& output, OffsetCopier& copier, EventQueue& queue,
                       SearchThread& searchThread, const SplicerLimits& limits,
                       Interruption interruption);
