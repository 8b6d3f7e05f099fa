// The run's worker thread: started when the first input is searched beside
// its copies, it then searches one input at a time, each handed to it by the
// joiner, until the splicer that holds it is gone.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class SearchWorker {
 public:
  SearchWorker() = default;
  SearchWorker(const SearchWorker&) = delete;
  SearchWorker& operator=(const SearchWorker&) = delete;
  // Ends the thread; no search may be running.
  ~SearchWorker();

  // Runs `search(context)` on the worker. False when no thread could be
  // had: nothing runs then.
  bool start(void (*search)(void*), void* context);
  // Waits until the search started last has returned.
  void finish();

 private:
  void serve();

  std::mutex lock_;
  std::condition_variable changed_;
  void (*search_)(void*) = nullptr;  // the search to run, until it has returned
  void* context_ = nullptr;
  bool closing_ = false;
  std::thread thread_;
};
