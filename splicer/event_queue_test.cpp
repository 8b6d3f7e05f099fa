// The queue between the search thread and the joiner, with two threads and
// rings of one to three events: every event arrives once and in order, the
// search waits behind the copies, and the joiner's stop frees a search that
// waits. The tsan preset runs these under ThreadSanitizer.
#include "splicer/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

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
