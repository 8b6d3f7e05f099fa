/*
 * Passes searches to one lasting thread through a single slot, task_: start() fills it, serve()
 * runs the task and empties it, and finish() waits for it to be empty.
 */
#include "splicer/search_thread.h"

#include <exception>

#include "splicer/platform/interrupt.h"

SearchThread::~SearchThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

bool SearchThread::runs() {
  if (thread_.joinable()) return true;
  try {
    thread_ = startSearchThread([this] { serve(); });
  } catch (const std::exception&) {
    // no thread to be had (std::system_error, or std::bad_alloc for its state)
    return false;
  }
  return true;
}

void SearchThread::start(SearchTask* task) {
  std::lock_guard<std::mutex> hold(lock_);
  task_ = task;
  changed_.notify_all();
}

void SearchThread::finish() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return task_ == nullptr; });
}

void SearchThread::serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return closing_ || task_ != nullptr; });
    // A task set together with closing_ is still run; the next pass then finds the slot empty and
    // returns.
    if (task_ == nullptr) return;
    SearchTask* task = task_;
    // task_ stays set while unlocked, so finish() keeps waiting until the search returns.
    hold.unlock();
    task->search();
    hold.lock();
    task_ = nullptr;
    changed_.notify_all();
  }
}
