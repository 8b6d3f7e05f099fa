// The queue between the search thread and the joiner, with two threads and
// rings of one to four events: every event arrives once and in order, the
// search waits behind the copies, and the joiner's stop frees a search that
// waits. A hand-over lost between them (each waiting for the other) ends the
// input as a read error, and a live one, however slow, never does. The tsan
// preset runs these under ThreadSanitizer.
#include "splicer/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "splicer/gop_ledger.h"
#include "splicer/packet_scanner.h"
#include "splicer/report.h"
#include "splicer/testing.h"
#include "tests/support/packets.h"

namespace {

constexpr std::uint64_t kEvents = 1000;

TEST(EventQueueTest, EveryEventArrivesOnceInOrder) {
  for (std::size_t length : {1, 2, 3}) {
    SCOPED_TRACE(length);
    EventQueue queue(length);
    std::thread search([side = queue.searchSide()]() mutable {
      for (std::uint64_t index = 0; index < kEvents; ++index) {
        if (!side.push(SearchEvent{EventKind::kGopHeader, index})) return;
      }
      side.push(SearchEvent{EventKind::kEnd, 0});
    });
    EventQueue::JoinerSide joiner = queue.joinerSide();
    std::uint64_t next = 0;
    bool ended = false;
    while (!ended) {
      const std::size_t count = joiner.takeAll();
      ASSERT_GE(count, 1u);
      ASSERT_LE(count, length);
      for (std::size_t index = 0; index < count; ++index) {
        if (joiner.taken(index).kind == EventKind::kEnd) {
          ended = true;
          EXPECT_EQ(index + 1, count);
        } else {
          EXPECT_EQ(joiner.taken(index).packetIndex, next);
          ++next;
        }
      }
    }
    EXPECT_EQ(next, kEvents);
    search.join();
  }
}

// The search, 4000 bytes ahead of the copies with a lead of 1000, waits
// until everything in front of the GOP it reads is copied.
TEST(EventQueueTest, TheSearchWaitsBehindTheCopies) {
  EventQueue queue(2);
  std::atomic<bool> passed{false};
  std::atomic<bool> allowed{false};
  std::thread search([side = queue.searchSide(), &passed, &allowed]() mutable {
    side.startCopiesAt(0);
    EXPECT_TRUE(side.waitForRoomAhead(1000, 5000, 1000));
    EXPECT_TRUE(allowed.load());
    passed = true;
  });
  EventQueue::JoinerSide joiner = queue.joinerSide();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // still 4500 bytes ahead, the GOP's start not reached
  joiner.copiedUpTo(500);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(passed.load());
  allowed = true;
  joiner.copiedUpTo(1000);
  search.join();
  EXPECT_TRUE(passed.load());
}

// Within the lead, or inside a GOP whose start is copied, it does not wait.
TEST(EventQueueTest, TheSearchGoesOnWithinTheLead) {
  EventQueue queue(1);
  EventQueue::SearchSide search = queue.searchSide();
  search.startCopiesAt(100);
  EXPECT_TRUE(search.waitForRoomAhead(5000, 1100, 1000));
  EXPECT_TRUE(search.waitForRoomAhead(100, 90000, 1000));
}

// Once the joiner takes no more, a search that waits for room in a full
// ring, or behind the copies, is let go, and told so.
TEST(EventQueueTest, TheJoinersStopFreesTheSearch) {
  EventQueue queue(1);
  std::atomic<int> results{0};
  std::thread search([side = queue.searchSide(), &results]() mutable {
    EXPECT_TRUE(side.push(SearchEvent{EventKind::kGopHeader, 0}));
    // the ring is full
    EXPECT_FALSE(side.push(SearchEvent{EventKind::kGopHeader, 1}));
    ++results;
    EXPECT_FALSE(side.waitForRoomAhead(1000, 90000, 0));
    ++results;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(results.load(), 0);
  queue.joinerSide().stop();
  search.join();
  EXPECT_EQ(results.load(), 2);
}

// Runs `scenario` and ends the test process where it has not returned within
// ten seconds (what takes milliseconds here, under ThreadSanitizer too): a
// queue that hangs fails at once, named, instead of at CTest's timeout.
template <typename Scenario>
void endsInBoundedTime(Scenario scenario) {
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (changed.wait_for(hold, std::chrono::seconds(10), [&] { return ended; })) return;
    std::fprintf(stderr, "%s: the two sides still wait for each other\n",
                 testing::UnitTest::GetInstance()->current_test_info()->name());
    std::abort();
  });
  scenario();
  {
    std::lock_guard<std::mutex> hold(lock);
    ended = true;
  }
  changed.notify_all();
  watch.join();
}

// What the search waits for in waitForRoomAhead.
struct RoomWait {
  std::uint64_t gopStart;
  std::uint64_t searchEnd;
  std::uint64_t lead;
};

// A hand-over lost: the search tells where the copies start, finds its
// events, then waits for copies; the joiner takes the events, tells how far
// it copied, and waits for more.
struct LostCase {
  const char* name;
  std::uint64_t copiesStartAt;
  std::vector<SearchEvent> found;
  std::uint64_t toldCopiedUpTo;  // 0: the joiner tells nothing
  RoomWait searchWaits;
};

const LostCase kLostCases[] = {
    // the first GOP at packet 5, the copies started at the input's start,
    // with no lead: the search waits inside the first GOP for copies that
    // only its end would bring
    {"CopiesStartedInFrontOfTheFirstGop", 0, {{EventKind::kGopHeader, 5}}, 0, {940, 1316, 0}},
    // the same with a lead, which the search has passed
    {"CopiesStartedInFrontOfTheFirstGopWithALead",
     0,
     {{EventKind::kGopHeader, 20}},
     0,
     {3760, 5000, 1000}},
    // a GOP of 10 packets found and copied whole, the copies told short of
    // its end, where the search's GOP starts
    {"CopiesToldShortOfTheGopsEnd",
     0,
     {{EventKind::kGopHeader, 0}, {EventKind::kGopHeader, 10}},
     1000,
     {1880, 5000, 1000}},
    {"CopiesNeverTold",
     0,
     {{EventKind::kGopHeader, 0}, {EventKind::kGopHeader, 10}},
     0,
     {1880, 2068, 0}},
};

void PrintTo(const LostCase& c, std::ostream* stream) {
  *stream << c.name;
}

// Either side may come to its wait last: the search, whose wait then lets
// the waiting joiner see the loss, or the joiner, which sees it at once.
class LostHandOverTest : public testing::TestWithParam<LostCase> {};

TEST_P(LostHandOverTest, EndsAsAReadErrorAndFreesTheSearch) {
  const LostCase& c = GetParam();
  for (const bool searchWaitsFirst : {true, false}) {
    SCOPED_TRACE(searchWaitsFirst ? "the search waits first" : "the joiner waits first");
    EventQueue queue(4);
    endsInBoundedTime([&] {
      std::thread search([&, side = queue.searchSide()]() mutable {
        side.startCopiesAt(c.copiesStartAt);
        for (const SearchEvent& event : c.found) ASSERT_TRUE(side.push(event));
        if (!searchWaitsFirst) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(side.waitForRoomAhead(c.searchWaits.gopStart, c.searchWaits.searchEnd,
                                           c.searchWaits.lead));
      });
      EventQueue::JoinerSide joiner = queue.joinerSide();
      std::vector<SearchEvent> events;
      while (events.size() < c.found.size()) {
        const std::size_t count = joiner.takeAll();
        for (std::size_t index = 0; index < count; ++index) events.push_back(joiner.taken(index));
      }
      if (c.toldCopiedUpTo != 0) joiner.copiedUpTo(c.toldCopiedUpTo);
      if (searchWaitsFirst) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const std::size_t count = joiner.takeAll();
      search.join();
      ASSERT_EQ(events.size(), c.found.size());
      for (std::size_t index = 0; index < events.size(); ++index) {
        EXPECT_EQ(events[index].kind, c.found[index].kind);
        EXPECT_EQ(events[index].packetIndex, c.found[index].packetIndex);
      }
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(joiner.taken(0).kind, EventKind::kReadError);
      EXPECT_EQ(joiner.taken(0).packetIndex, 0u);
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, LostHandOverTest, testing::ValuesIn(kLostCases),
                         [](const testing::TestParamInfo<LostCase>& info) {
                           return std::string(info.param.name);
                         });

// A joiner that waits for events after its own stop waits for nothing that
// can come: it gets the read error too.
TEST(EventQueueTest, NoEventComesAfterTheJoinersStop) {
  EventQueue queue(1);
  EventQueue::JoinerSide joiner = queue.joinerSide();
  joiner.stop();
  EXPECT_FALSE(queue.searchSide().push(SearchEvent{EventKind::kGopHeader, 0}));
  endsInBoundedTime([&] { ASSERT_EQ(joiner.takeAll(), 1u); });
  EXPECT_EQ(joiner.taken(0).kind, EventKind::kReadError);
}

// A search that returns with no event that ends the input (a fault of its
// loop) leaves nothing to wait for: the joiner takes what it handed over,
// then the read error.
TEST(EventQueueTest, ASearchThatEndsWithoutAnEndIsALostHandOver) {
  EventQueue queue(2);
  EventQueue::JoinerSide joiner = queue.joinerSide();
  endsInBoundedTime([&] {
    std::thread search([side = queue.searchSide()]() mutable {
      ASSERT_TRUE(side.push(SearchEvent{EventKind::kGopHeader, 3}));
      side.searchEnded();
    });
    ASSERT_EQ(joiner.takeAll(), 1u);
    EXPECT_EQ(joiner.taken(0).kind, EventKind::kGopHeader);
    ASSERT_EQ(joiner.takeAll(), 1u);
    EXPECT_EQ(joiner.taken(0).kind, EventKind::kReadError);
    search.join();
  });
}

// A live hand-over with no lead and a ring of one, so that each side waits
// for the other at every GOP: the search reads into each GOP and waits for
// the one before it to be copied, the joiner copies each GOP in two pieces.
// However slow either side is, and however soon the joiner waits again
// after the copies that let the search go, nothing is taken for lost.
struct LiveCase {
  const char* name;
  std::chrono::milliseconds searchPause;  // before each wait for copies
  std::chrono::milliseconds copyPause;    // before each piece copied
};

const LiveCase kLiveCases[] = {
    {"SlowCopies", std::chrono::milliseconds(0), std::chrono::milliseconds(2)},
    {"SlowSearch", std::chrono::milliseconds(2), std::chrono::milliseconds(0)},
    {"NeitherPauses", std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
};

TEST(EventQueueTest, ALiveHandOverIsNeverTakenForALostOne) {
  constexpr std::uint64_t kGops = 100;
  constexpr std::uint64_t kGopPackets = 10;
  constexpr std::uint64_t kGopSize = kGopPackets * kPacketSize;
  for (const LiveCase& c : kLiveCases) {
    SCOPED_TRACE(c.name);
    EventQueue queue(1);
    endsInBoundedTime([&] {
      std::thread search([&, side = queue.searchSide()]() mutable {
        side.startCopiesAt(0);
        ASSERT_TRUE(side.push(SearchEvent{EventKind::kGopHeader, 0}));
        for (std::uint64_t gop = 0; gop < kGops; ++gop) {
          std::this_thread::sleep_for(c.searchPause);
          const std::uint64_t gopStart = gop * kGopSize;
          ASSERT_TRUE(side.waitForRoomAhead(gopStart, gopStart + kGopSize / 2, 0));
          ASSERT_TRUE(side.push(SearchEvent{EventKind::kGopHeader, kGopPackets}));
        }
        side.push(SearchEvent{EventKind::kEnd, 0});
      });
      EventQueue::JoinerSide joiner = queue.joinerSide();
      std::uint64_t copied = 0;
      std::uint64_t gopEnds = 0;
      bool firstGop = true;
      bool ended = false;
      while (!ended) {
        const std::size_t count = joiner.takeAll();
        for (std::size_t index = 0; index < count && !ended; ++index) {
          const SearchEvent& event = joiner.taken(index);
          if (event.kind != EventKind::kGopHeader) {
            EXPECT_EQ(event.kind, EventKind::kEnd);
            ended = true;
          } else if (firstGop) {
            firstGop = false;
          } else {
            ++gopEnds;
            for (int piece = 0; piece < 2; ++piece) {
              std::this_thread::sleep_for(c.copyPause);
              copied += kGopSize / 2;
              joiner.copiedUpTo(copied);
            }
          }
        }
      }
      joiner.stop();
      search.join();
      EXPECT_EQ(gopEnds, kGops);
    });
  }
}

// The whole input's way with a wrong copies' start: the real scanner tests
// a packet more at a time on the search thread, the joiner acts on what it takes through the
// real ledger. The first GOP gets its line, then the input ends as a read
// error, the output at its start, and the search thread ends.
TEST(EventQueueTest, AWrongCopiesStartEndsTheInputAsAReadError) {
  const support::Bytes input = support::packets(".." + std::string("G...") + "G...G..");
  EventQueue queue(2);

  FakeOutput output;
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Report report(stream);
  std::vector<PendingGop> pending(4);
  GopLedger ledger(InputNames{"in.m2t", "out.m2t"}, &report, &output, pending.data(),
                   pending.size(), Interruption(), false);
  endsInBoundedTime([&] {
    std::thread search([&, side = queue.searchSide()]() mutable {
      // the search thread's loop with its copies' start wrong: at the
      // input's start rather than at its first GOP, with no lead; it reads
      // a packet at a time, waiting for the copies before each read
      side.startCopiesAt(0);
      PacketScanner scanner;
      for (std::size_t read = kPacketSize;; read += kPacketSize) {
        const std::size_t count = std::min(read, input.size());
        const std::optional<SearchEvent> event =
            scanner.scan(reinterpret_cast<const unsigned char*>(input.data()), 0, count, count == input.size());
        if (event) {
          if (!side.push(*event) || event->kind != EventKind::kGopHeader) return;
          read -= kPacketSize;  // the same bytes again, from the next packet on
          continue;
        }
        if (scanner.foundFirstGop() && !side.waitForRoomAhead(scanner.gopStart(), count, 0)) {
          return;
        }
      }
    });
    // the first GOP's end never comes: nothing is copied
    EventQueue::JoinerSide joiner = queue.joinerSide();
    for (bool goesOn = true; goesOn;) {
      const std::size_t count = joiner.takeAll();
      for (std::size_t index = 0; index < count && goesOn; ++index) {
        const SearchEvent& event = joiner.taken(index);
        if (event.kind == EventKind::kGopHeader && !ledger.foundFirstGop()) {
          ledger.startAtFirstGop(event);
        } else {
          EXPECT_NE(event.kind, EventKind::kGopHeader) << "the search went on past its first GOP";
          goesOn = ledger.endWith(event);
        }
      }
    }
    joiner.stop();
    search.join();
  });
  std::fflush(stream);
  std::rewind(stream);
  std::string lines;
  for (int c; (c = std::fgetc(stream)) != EOF;) lines += static_cast<char>(c);
  std::fclose(stream);
  EXPECT_EQ(lines, "in.m2t : hit GOP Header : packet[2] : size[178]\nfile read error : in.m2t\n");
  EXPECT_EQ(ledger.status(), kExitBadInput);
  EXPECT_EQ(output.closed(), "");
}

// The queue serves one input after another: a restart forgets the stop and
// the events of the input before, so the next search does not stop at once
// and the joiner takes only the new input's events.
TEST(EventQueueTest, ARestartServesTheNextInput) {
  EventQueue queue(1);
  EventQueue::SearchSide search = queue.searchSide();
  EventQueue::JoinerSide joiner = queue.joinerSide();
  ASSERT_TRUE(search.push(SearchEvent{EventKind::kGopHeader, 7}));
  joiner.stop();
  queue.restart();
  EXPECT_TRUE(search.push(SearchEvent{EventKind::kEnd, 0}));
  ASSERT_EQ(joiner.takeAll(), 1u);
  EXPECT_EQ(joiner.taken(0).kind, EventKind::kEnd);
}

}  // namespace
