// The run's search thread: started when the first input is searched beside
// its copies (asked by the read path's choice, see CostlyFacts), it then
// searches one input at a time, each handed to it by the joiner, until the
// splicer that holds it is gone.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// What the joiner hands the search thread: one input's search. The task is
// the search thread's from start() until finish() has returned; the joiner
// touches none of it in between.
class SearchTask {
 public:
  virtual void search() = 0;

 protected:
  ~SearchTask() = default;
};

class SearchThread {
 public:
  SearchThread() = default;
  SearchThread(const SearchThread&) = delete;
  SearchThread& operator=(const SearchThread&) = delete;
  // Ends the thread; no search may be running.
  ~SearchThread();

  // Whether the thread runs: starts it where it has not run yet. False when
  // no thread could be had; the next input asks again.
  bool runs();
  // Runs `task` on the thread, which runs().
  void start(SearchTask* task);
  // Waits until the search started last has returned.
  void finish();

 private:
  void serve();

  std::mutex lock_;
  std::condition_variable changed_;
  SearchTask* task_ = nullptr;  // the search to run, until it has returned
  bool closing_ = false;
  std::thread thread_;
};
