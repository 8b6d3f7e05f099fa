#include "splicer/search_worker.h"

#include <exception>

#include "splicer/platform/interrupt.h"

SearchWorker::~SearchWorker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

bool SearchWorker::runs() {
  if (thread_.joinable()) return true;
  try {
    thread_ = startSearchThread([this] { serve(); });
  } catch (const std::exception&) {
    // no thread to be had (std::system_error, or std::bad_alloc for its state)
    return false;
  }
  return true;
}

void SearchWorker::start(void (*search)(void*), void* context) {
  std::lock_guard<std::mutex> hold(lock_);
  search_ = search;
  context_ = context;
  changed_.notify_all();
}

void SearchWorker::finish() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return search_ == nullptr; });
}

void SearchWorker::serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return closing_ || search_ != nullptr; });
    if (search_ == nullptr) return;
    void (*search)(void*) = search_;
    void* context = context_;
    hold.unlock();
    search(context);
    hold.lock();
    search_ = nullptr;
    changed_.notify_all();
  }
}
