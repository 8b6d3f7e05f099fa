#include "splicer/event_queue.h"

#include <algorithm>

EventQueue::EventQueue(std::size_t length)
    : length_(std::max<std::size_t>(length, 1)),
      ring_(new SearchEvent[length_]),
      takenRoom_(new SearchEvent[length_]) {}

void EventQueue::restart() {
  std::lock_guard<std::mutex> hold(lock_);
  pushed_ = 0;
  copiesStartAt_ = 0;
  taken_ = 0;
  copiedUpTo_ = 0;
  stopped_ = false;
  searchEnded_ = false;
  searchWaitsForCopies_ = false;
}

bool EventQueue::push(const SearchEvent& event) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return stopped_ || pushed_ - taken_ < length_; });
  if (stopped_) return false;
  ring_[pushed_ % length_] = event;
  ++pushed_;
  changed_.notify_all();
  return true;
}

void EventQueue::startCopiesAt(std::uint64_t inputOffset) {
  std::lock_guard<std::mutex> hold(lock_);
  copiesStartAt_ = inputOffset;
}

// The search waits so that what it has read is still in the page cache when
// the copy comes. It waits only while whole GOPs it found are still to be
// copied: inside a GOP longer than the lead, with everything in front of it
// copied, it has to go on to find its end. The tool's lead holds two GOPs of
// 60 MB, so that a long GOP is searched while the one in front of it is
// copied.
bool EventQueue::waitForRoomAhead(std::uint64_t gopStart, std::uint64_t searchEnd,
                                  std::uint64_t lead) {
  std::unique_lock<std::mutex> hold(lock_);
  const RoomAhead wait{gopStart, searchEnd, lead};
  if (stopped_ || hasRoomAhead(wait)) return !stopped_;
  searchWaitsFor_ = wait;
  searchWaitsForCopies_ = true;
  // a joiner waiting for events may now wait for this wait: it judges that
  changed_.notify_all();
  changed_.wait(hold, [&] { return stopped_ || hasRoomAhead(wait); });
  searchWaitsForCopies_ = false;
  return !stopped_;
}

bool EventQueue::hasRoomAhead(const RoomAhead& wait) const {
  // the lead counts from the first GOP on, before anything is copied too
  const std::uint64_t copied = std::max(copiesStartAt_, copiedUpTo_);
  return copied >= wait.gopStart || wait.searchEnd - copied <= wait.lead;
}

// Only the joiner's copies move the copies on, and only the search's pushes
// bring events: with the joiner waiting for events and the search waiting
// for copies, nothing can change. The search's wait is judged by what it
// waits for, not by its flag alone: a search that was just let go still
// holds the flag until it wakes.
bool EventQueue::handOverLost() const {
  return stopped_ || searchEnded_ ||
         (searchWaitsForCopies_ && !hasRoomAhead(searchWaitsFor_));
}

std::size_t EventQueue::takeAll(SearchEvent* into) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return pushed_ != taken_ || handOverLost(); });
  if (pushed_ == taken_) {
    // the input ends as a read error: nothing more of it can be had
    stopped_ = true;
    changed_.notify_all();
    into[0] = SearchEvent{EventKind::kReadError, 0};
    return 1;
  }
  std::size_t count = 0;
  for (; taken_ != pushed_; ++taken_) into[count++] = ring_[taken_ % length_];
  changed_.notify_all();
  return count;
}

void EventQueue::copiedUpTo(std::uint64_t inputOffset) {
  std::lock_guard<std::mutex> hold(lock_);
  copiedUpTo_ = inputOffset;
  changed_.notify_all();
}

void EventQueue::searchEnded() {
  std::lock_guard<std::mutex> hold(lock_);
  searchEnded_ = true;
  changed_.notify_all();
}

void EventQueue::stop() {
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = true;
  changed_.notify_all();
}
