// The queue between the worker's search and the joiner: the events the
// search found, in order, in a bounded ring, and how far the joiner has
// copied, which bounds how far the search reads ahead. Everything both
// threads touch lives here, behind one lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "splicer/search_event.h"

class EventQueue {
 public:
  // `ring` holds `length` events (at least 1) and outlives the queue.
  EventQueue(SearchEvent* ring, std::size_t length) : ring_(ring), length_(length) {}

  // The search's side.
  // Waits for room in the ring; false when the joiner takes no more events.
  bool push(const SearchEvent& event);
  // The copies start at the input's first GOP: the lead counts from there.
  void startCopiesAt(std::uint64_t inputOffset);
  // Waits while the search, which has read up to `searchEnd`, is more than
  // `lead` bytes ahead of the copies and whole GOPs it found (everything in
  // front of `gopStart`) are still to be copied. False when the joiner takes
  // no more events.
  bool waitForRoomAhead(std::uint64_t gopStart, std::uint64_t searchEnd, std::uint64_t lead);

  // The joiner's side.
  // Moves every event the ring holds to `into` (room for `length`), waiting
  // for one when it is empty; returns how many.
  std::size_t takeAll(SearchEvent* into);
  // The output holds the input up to `inputOffset`.
  void copiedUpTo(std::uint64_t inputOffset);
  // The joiner takes no more events: the search stops at its next wait.
  void stop();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  SearchEvent* const ring_;
  const std::size_t length_;
  std::size_t pushed_ = 0;
  std::size_t taken_ = 0;
  bool stopped_ = false;
  std::uint64_t joinedUpTo_ = 0;  // input offset up to which the joiner has copied
};
