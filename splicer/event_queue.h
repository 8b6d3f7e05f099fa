// The queue between the search beside the copies and the joiner: the events
// the search found, in order, in a bounded ring, and how far the joiner has
// copied, which bounds how far the search reads ahead. Of one input's state
// it is the one part both threads change, all of it behind one lock; the
// rest is either the search thread's for the input (its scanner, the window
// over the GOP buffer and the input's read position: see SearchBeside in
// paths/beside_search.cpp) or the joiner's, and both only read the run's
// interruption request. Each thread reaches the queue through its own side,
// which holds the only calls it may make: SearchSide for the search thread,
// JoinerSide for the joiner.
//
// A hand-over is lost when the joiner waits for events that cannot come:
// the search waits for copies that only more events would bring (copies
// started or told at a wrong offset), or it has returned without an event
// that ends the input. Both waits are under the one lock, and the search
// says when it has returned (searchEnded), so the joiner tells that for
// certain, and the input ends as a read error instead of hanging: its
// takeAll delivers {kReadError, 0} and the search's waits return false, as
// after stop(). No wait here has a timer. In every other wait the other side
// is outside the queue, reading the input or writing the output, which may
// rightly take minutes (a slow card, a throttled pipe), and a timer could
// not end that stall: a search let go leaves the joiner in its copy, and a
// joiner let go still waits, once the input has ended, for the search
// thread's read to return.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "splicer/search_event.h"

class EventQueue {
 public:
  // A ring of `length` events (at least 1), and as much room for what the
  // joiner takes at once: held for the run, the queue restarted per input.
  explicit EventQueue(std::size_t length);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Empties the queue for the next input, before its search starts: no
  // thread is using it then.
  void restart();

  // The search thread's side.
  class SearchSide {
   public:
    // Waits for room in the ring; false when the joiner takes no more events.
    bool push(const SearchEvent& event) { return queue_->push(event); }
    // The copies start at the input's first GOP: the lead counts from there.
    void startCopiesAt(std::uint64_t inputOffset) { queue_->startCopiesAt(inputOffset); }
    // Waits while the search, which has read up to `searchEnd`, is more than
    // `lead` bytes ahead of the copies and whole GOPs it found (everything in
    // front of `gopStart`) are still to be copied. False when the joiner
    // takes no more events, or found the hand-over lost.
    bool waitForRoomAhead(std::uint64_t gopStart, std::uint64_t searchEnd, std::uint64_t lead) {
      return queue_->waitForRoomAhead(gopStart, searchEnd, lead);
    }
    // The search has returned. Where it handed over no event that ends the
    // input, none can come: the joiner gets the read error instead of
    // waiting for one.
    void searchEnded() { queue_->searchEnded(); }

   private:
    friend class EventQueue;
    explicit SearchSide(EventQueue* queue) : queue_(queue) {}
    EventQueue* queue_;
  };

  // The joiner's side.
  class JoinerSide {
   public:
    // Takes every event the ring holds, waiting for one when it is empty;
    // returns how many, each then at taken(index) until the next takeAll.
    // Where none can come (the search waits for copies this side is not
    // making, or this side stopped), one event {kReadError, 0} instead, and
    // the search stops at its wait.
    std::size_t takeAll() { return queue_->takeAll(queue_->takenRoom_.get()); }
    const SearchEvent& taken(std::size_t index) const { return queue_->takenRoom_[index]; }
    // The output holds the input up to `inputOffset`.
    void copiedUpTo(std::uint64_t inputOffset) { queue_->copiedUpTo(inputOffset); }
    // The joiner takes no more events: the search stops at its next wait.
    void stop() { queue_->stop(); }

   private:
    friend class EventQueue;
    explicit JoinerSide(EventQueue* queue) : queue_(queue) {}
    EventQueue* queue_;
  };

  SearchSide searchSide() { return SearchSide(this); }
  JoinerSide joinerSide() { return JoinerSide(this); }

 private:
  bool push(const SearchEvent& event);
  void startCopiesAt(std::uint64_t inputOffset);
  bool waitForRoomAhead(std::uint64_t gopStart, std::uint64_t searchEnd, std::uint64_t lead);
  std::size_t takeAll(SearchEvent* into);
  void copiedUpTo(std::uint64_t inputOffset);
  void searchEnded();
  void stop();

  // What the search waits for in waitForRoomAhead: the copies to reach
  // `gopStart`, or to come within `lead` of `searchEnd`.
  struct RoomAhead {
    std::uint64_t gopStart;
    std::uint64_t searchEnd;
    std::uint64_t lead;
  };
  bool hasRoomAhead(const RoomAhead& wait) const;
  // The joiner, waiting for events: whether none can come.
  bool handOverLost() const;

  std::mutex lock_;
  std::condition_variable changed_;
  const std::size_t length_;
  const std::unique_ptr<SearchEvent[]> ring_;
  const std::unique_ptr<SearchEvent[]> takenRoom_;  // the joiner's: what it took at once
  // Each field has one writer, named; both threads read them all.
  std::size_t pushed_ = 0;           // the search thread: events put in the ring
  std::uint64_t copiesStartAt_ = 0;  // the search thread: the input's first GOP
  std::size_t taken_ = 0;            // the joiner: events taken out of it
  std::uint64_t copiedUpTo_ = 0;     // the joiner: input offset the output holds up to
  bool stopped_ = false;             // the joiner: it takes no more events, or none can come
  bool searchEnded_ = false;         // the search thread: its search has returned
  // Who waits: the search thread, while it waits for copies, and for what.
  bool searchWaitsForCopies_ = false;
  RoomAhead searchWaitsFor_{0, 0, 0};
};
