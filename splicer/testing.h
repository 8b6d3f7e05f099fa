// What the unit tests beside the code share: a fake output that records what
// it is given, a fake input that delivers its bytes in reads of chosen sizes,
// and the access the output file's own tests need. Tests only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "splicer/input_window.h"
#include "splicer/output.h"
#include "splicer/platform/files.h"

// What the output file's own tests do that the run does not.
struct OutputTestAccess {
  // Takes `handle` as the output as it stands: nothing is asked, locked or
  // cut, and it cannot be cut back (an output that refuses writes, a handle
  // opened for reading).
  static void adoptHandleAsItIs(OutputFile* file, NativeHandle handle) {
    file->handle_ = handle;
    file->isOpen_ = true;
  }
};

// An output in memory. It takes up to `room` bytes in all (as a full disk
// or a file-size limit), copies by offset from `source` (the input's bytes),
// and notes every call in `calls`: "write 0+376" (at offset 0, 376 bytes
// taken), "copy 376+188", "cut 376", "writeOnFrom 376".
class FakeOutput final : public Output {
 public:
  // An output that holds `start` bytes already (an earlier input's GOPs, or
  // what standard output held), that can be cut back or not (a pipe).
  explicit FakeOutput(bool canCut = true, std::uint64_t start = 0)
      : bytes(static_cast<std::size_t>(start), '.') {
    startAt(start, canCut);
  }

  // What the output holds once it is closed: the bytes behind its end cut
  // off, as the output file's close does.
  std::string closed() const { return bytes.substr(0, static_cast<std::size_t>(end())); }
  std::string callList() const {
    std::string list;
    for (const std::string& call : calls) list += (list.empty() ? "" : ", ") + call;
    return list;
  }

  bool wouldShareBlocks(const InputFile*, std::uint64_t, CopyPath*) override {
    return sharesBlocks;
  }
  bool cutRefusedInUse() const override { return false; }

  std::string bytes;  // the file's bytes, also those behind end() after a cut back at the close
  std::uint64_t room = ~std::uint64_t{0};
  const std::string* source = nullptr;
  bool cutsFail = false;
  bool sharesBlocks = false;  // a copy by offset would share the input's blocks
  std::vector<std::string> calls;

 private:
  Written put(const char* call, const unsigned char* from, std::uint64_t size) {
    const std::uint64_t at = end();
    const std::uint64_t taken = std::min(size, room > at ? room - at : 0);
    bytes.resize(std::max<std::size_t>(bytes.size(), static_cast<std::size_t>(at + taken)));
    std::copy(from, from + taken, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    note(call, at, taken);
    return Written{taken, taken == size ? CopyResult::kDone : CopyResult::kWriteError};
  }
  void note(const char* call, std::uint64_t at, std::uint64_t size) {
    char text[80];
    std::snprintf(text, sizeof text, "%s %llu+%llu", call, static_cast<unsigned long long>(at),
                  static_cast<unsigned long long>(size));
    calls.push_back(text);
  }
  Written writeBytes(const unsigned char* from, std::size_t size) override {
    return put("write", from, size);
  }
  Written copyBytes(InputFile*, std::uint64_t offset, std::uint64_t size, CopyScratch,
                    CopyPath*) override {
    const std::uint64_t available =
        source->size() > offset ? std::min<std::uint64_t>(size, source->size() - offset) : 0;
    Written written =
        put("copy", reinterpret_cast<const unsigned char*>(source->data()) + offset, available);
    if (written.result == CopyResult::kDone && available < size)
      written.result = CopyResult::kReadError;
    return written;
  }
  bool cutTo(std::uint64_t length) override {
    calls.push_back("cut " + std::to_string(length));
    if (cutsFail) return false;
    bytes.resize(static_cast<std::size_t>(length));
    return true;
  }
  bool writeOnFrom(std::uint64_t position) override {
    calls.push_back("writeOnFrom " + std::to_string(position));
    return !cutsFail;
  }
};

// An input in memory, delivered in reads of at most `readSize` bytes, up to
// `failAt`; the read after that fails (kReadError, or kReadInterrupted with
// `interrupts`). The read that delivers the byte at `interruptRunAt` asks
// for an interruption through `runInterruption`, as a signal that comes
// while the input is read.
class FakeReader final : public InputReader {
 public:
  explicit FakeReader(std::string input, std::size_t readSize = 1 << 20)
      : bytes(std::move(input)), readSize_(readSize) {}
  long long read(unsigned char* destination, std::size_t capacity) override {
    ++reads;
    if (at_ >= failAt) return interrupts ? kReadInterrupted : kReadError;
    const std::size_t want = std::min({capacity, readSize_, bytes.size() - at_, failAt - at_});
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at_),
              bytes.begin() + static_cast<std::ptrdiff_t>(at_ + want), destination);
    at_ += want;
    if (runInterruption != nullptr && at_ > interruptRunAt) runInterruption->store(2);
    return static_cast<long long>(want);
  }

  std::string bytes;
  std::size_t failAt = ~std::size_t{0};
  bool interrupts = false;
  std::size_t interruptRunAt = ~std::size_t{0};
  std::atomic<int>* runInterruption = nullptr;
  std::size_t reads = 0;

 private:
  std::size_t readSize_;
  std::size_t at_ = 0;
};
