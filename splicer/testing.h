// What the unit tests beside the code share: a fake output that records what
// it is given, a fake input that delivers its bytes in reads of chosen sizes,
// fake files for a whole run (named files in memory, the standard streams,
// the machine, and the failures a test chooses), and the access the output
// file's own tests need. Tests only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "splicer/input_window.h"
#include "splicer/limits.h"
#include "splicer/output.h"
#include "splicer/platform/files.h"
#include "splicer/run_files.h"

// Small sizes, so that every branch is met with inputs of a few kB: a GOP
// of up to 43 packets is held whole, blocks of 400 bytes are written
// through, the search reads 400 bytes at a time at most four packets ahead.
inline SplicerLimits smallSplicerLimits() {
  SplicerLimits limits;
  limits.gopBufferSize = 8192;
  limits.minimumRead = 188;
  limits.maximumRead = 400;
  limits.searchRead = 400;
  limits.writeThroughBlock = 400;
  limits.eventQueueLength = 2;
  limits.searchLead = 4 * 188;
  limits.copyPiece = 376;
  limits.copyScratchSize = 188;
  return limits;
}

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
// answers the run's questions of its file as its fields say, and notes every
// call in `calls`: "write 0+376" (at offset 0, 376 bytes taken), "copy
// 376+188", "cut 376", "writeOnFrom 376", "reserve 5640", "close".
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
  bool cutRefusedInUse() const override { return cutInUse; }
  bool identify(FileIdentity* answer) const override {
    if (!identityKnown) return false;
    *answer = identity;
    answer->size = end();
    return true;
  }
  bool takesWritesBestFrom(const InputFile*) const override { return takesWritesBest; }
  bool cutWaitsForWriteBack() const override { return cutWaits; }
  void reserveRoom(std::uint64_t size) override {
    calls.push_back("reserve " + std::to_string(size));
  }
  bool close() override {
    calls.push_back("close");
    return !closeFails;
  }

  std::string bytes;  // the file's bytes, also those behind end() after a cut back at the close
  std::uint64_t room = ~std::uint64_t{0};
  const std::string* source = nullptr;
  bool cutsFail = false;
  bool sharesBlocks = false;  // a copy by offset would share the input's blocks
  std::vector<std::string> calls;
  // the file behind it
  bool identityKnown = false;  // identify() answers `identity`, its size the output's end
  FileIdentity identity{};
  bool takesWritesBest = false;
  bool cutWaits = false;    // see cutWaitsForWriteBack
  bool closeFails = false;  // its close cannot cut or write it out
  bool cutInUse = false;    // and that because another program holds the file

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

// A run's files in memory (RunFiles), by name, each with an identity of its
// own on one volume whose ids are sound; standard output and standard error
// lead to a terminal, or to one of the files; the machine reads beside copies
// on four processors. Each file fails where its fields say, the output's open
// as `outputOpens` says, and an interruption is asked of `interruption()` at
// the step a test chooses (an input's open, its reads reaching a byte, the
// output's open). It counts the opens, so that a test sees what the run
// opened and what it left open. Copies by offset into the output come from
// the input opened last: the splicer joins one input at a time.
class FakeFiles final : public RunFiles {
 public:
  struct File {
    std::string bytes;
    bool pipe = false;         // a FIFO: read once, in order, its length unknown
    bool refusesOpen = false;  // found, but its open for reading is refused
    std::uint64_t readFailsAt = ~std::uint64_t{0};   // a read from this byte on fails
    std::uint64_t interruptsAt = ~std::uint64_t{0};  // asked once the reads reach this byte
    // asked while it is opened for reading; a FIFO's open then fails, as
    // one that waited for its writer
    bool interruptsAtOpen = false;
    // kept by the fake
    FileIdentity identity{};
    int opened = 0;   // opens for reading (inputOpens's among them)
    int openNow = 0;  // open for reading now
  };

  FakeFiles() : standardOutput_(std::tmpfile()), standardError_(std::tmpfile()) {}
  ~FakeFiles() {
    if (standardOutput_ != nullptr) std::fclose(standardOutput_);
    if (standardError_ != nullptr) std::fclose(standardError_);
  }
  FakeFiles(const FakeFiles&) = delete;
  FakeFiles& operator=(const FakeFiles&) = delete;

  // A regular file, or with `pipe` a FIFO, called `name`: a new file in
  // place of any that had the name.
  File& add(const std::string& name, std::string bytes = {}, bool pipe = false) {
    File& file = files_[name] = File{};
    file.bytes = std::move(bytes);
    file.pipe = pipe;
    file.identity = FileIdentity{kVolume, 0, ++serial_};
    file.identity.regular = !pipe;
    file.identity.pipe = pipe;
    file.identity.idsSound = true;
    file.identity.modified = serial_;
    return file;
  }
  File& file(const std::string& name) { return files_.at(name); }
  void remove(const std::string& name) { files_.erase(name); }

  Interruption interruption() const { return Interruption(interruptRequest_); }

  // What the report and the refusals wrote to each standard stream.
  std::string standardOutputText() { return textOf(standardOutput_); }
  std::string standardErrorText() { return textOf(standardError_); }

  // Which files the standard streams lead to; empty: a terminal.
  std::string standardOutputFile;
  std::string standardErrorFile;
  // What the output's open comes to, and what its file answers once open.
  OutputOpened outputOpens = OutputOpened::kOpened;
  bool outputOpenInterrupted = false;  // asked while it is opened, which then fails
  bool outputTakesWritesBest = false;
  bool outputCutWaits = false;
  bool outputCloseFails = false;
  bool outputCutInUse = false;
  std::uint64_t outputRoom = ~std::uint64_t{0};  // its length at most (see FakeOutput::room)
  // the machine
  bool readsBesideCopies = true;
  unsigned processors = 4;
  // The output once opened, and how often an open for writing was asked.
  std::unique_ptr<FakeOutput> output;
  int outputOpenCalls = 0;

  bool identifyPath(const char* path, FileIdentity* identity) override {
    const auto found = files_.find(path);
    if (found == files_.end()) return false;
    *identity = identityOf(found->second);
    return true;
  }
  bool identifyStandardOutput(FileIdentity* identity) override {
    return identifyStream(standardOutputFile, identity);
  }
  bool identifyStandardError(FileIdentity* identity) override {
    return identifyStream(standardErrorFile, identity);
  }

  bool inputOpens(const char* path) override {
    const auto found = files_.find(path);
    if (found == files_.end() || found->second.refusesOpen) return false;
    ++found->second.opened;
    return true;
  }
  bool openInput(const char* path, InputFile* input, Interruption interruption) override {
    const auto found = files_.find(path);
    if (found == files_.end() || found->second.refusesOpen) return false;
    File& file = found->second;
    if (file.interruptsAtOpen) {
      interruptRequest_.store(kSignal);
      if (file.pipe) return false;
    }
    ++file.opened;
    ++file.openNow;
    const std::size_t number = nextHandle_++;
    opens_[number] = Open{&file, 0};
    *input = InputFile{};
    input->handle = handleNumbered(number);
    input->copyHandle = input->handle;
    input->isOpen = true;
    input->isSeekable = !file.pipe;
    input->size = file.pipe ? kUnknownSize : file.bytes.size();
    input->identityKnown = true;
    input->identity = identityOf(file);
    input->interruption = interruption;
    if (output) output->source = &file.bytes;
    return true;
  }
  // Reads on the thread that searches: only the open input's own entry changes.
  long long readInput(InputFile* input, unsigned char* destination, std::size_t capacity) override {
    Open& open = opens_.at(numberOf(input->handle));
    const File& file = *open.file;
    if (open.at >= file.readFailsAt) return kReadError;
    std::uint64_t want = std::min<std::uint64_t>(capacity, file.bytes.size() - open.at);
    want = std::min(want, file.readFailsAt - open.at);
    if (open.at < file.interruptsAt) want = std::min(want, file.interruptsAt - open.at);
    std::copy_n(file.bytes.data() + open.at, want, destination);
    open.at += want;
    if (open.at >= file.interruptsAt) interruptRequest_.store(kSignal);
    return static_cast<long long>(want);
  }
  void closeInput(InputFile* input) override {
    if (!input->isOpen) return;
    const auto found = opens_.find(numberOf(input->handle));
    --found->second.file->openNow;
    opens_.erase(found);
    input->isOpen = false;
  }

  OutputOpened openOutput(const char* path, Interruption, Output** opened) override {
    ++outputOpenCalls;
    const OutputOpened answer = outputAnswer();
    if (answer != OutputOpened::kOpened) return answer;
    // created, or emptied
    if (files_.find(path) == files_.end()) add(path);
    File& file = files_.at(path);
    if (!file.pipe) file.bytes.clear();
    return handOver(file, 0, opened);
  }
  OutputOpened openStandardOutput(Interruption, Output** opened) override {
    ++outputOpenCalls;
    const OutputOpened answer = outputAnswer();
    if (answer != OutputOpened::kOpened) return answer;
    const auto found = files_.find(standardOutputFile);
    if (found == files_.end()) return OutputOpened::kCannotCreate;
    // written on from where it stands, as `>>` appends
    return handOver(found->second, found->second.bytes.size(), opened);
  }

  std::FILE* standardOutput() override { return standardOutput_; }
  std::FILE* standardError() override { return standardError_; }
  bool canReadBesideCopies() override { return readsBesideCopies; }
  unsigned usableProcessors() override { return processors; }

 private:
  static constexpr std::uint64_t kVolume = 64769;
  static constexpr int kSignal = 15;  // what the fake interruption's request holds

  struct Open {
    File* file;
    std::uint64_t at;  // where the next read starts
  };

  // A handle that names an open of the fake, whichever type the platform's
  // handles are.
  template <typename Handle = NativeHandle>
  static Handle handleNumbered(std::size_t number) {
    if constexpr (std::is_pointer_v<Handle>) {
      return reinterpret_cast<Handle>(number);
    } else {
      return static_cast<Handle>(number);
    }
  }
  template <typename Handle = NativeHandle>
  static std::size_t numberOf(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>) {
      return reinterpret_cast<std::size_t>(handle);
    } else {
      return static_cast<std::size_t>(handle);
    }
  }

  FileIdentity identityOf(const File& file) const {
    FileIdentity identity = file.identity;
    identity.size = file.pipe ? 0 : file.bytes.size();
    return identity;
  }
  // A terminal keeps nothing: a character device, no file of the run.
  bool identifyStream(const std::string& name, FileIdentity* identity) {
    if (name.empty()) {
      *identity = FileIdentity{kVolume + 1, 0, 34816};
      return true;
    }
    return identifyPath(name.c_str(), identity);
  }
  OutputOpened outputAnswer() {
    if (outputOpenInterrupted) {
      interruptRequest_.store(kSignal);
      return OutputOpened::kCannotCreate;
    }
    return outputOpens;
  }
  OutputOpened handOver(File& file, std::size_t start, Output** opened) {
    output = std::make_unique<FakeOutput>(!file.pipe, start);
    output->identityKnown = true;
    output->identity = file.identity;
    output->takesWritesBest = outputTakesWritesBest;
    output->cutWaits = outputCutWaits;
    output->closeFails = outputCloseFails;
    output->cutInUse = outputCutInUse;
    output->room = outputRoom;
    *opened = output.get();
    return OutputOpened::kOpened;
  }
  static std::string textOf(std::FILE* stream) {
    std::string text;
    if (stream == nullptr) return text;
    std::fflush(stream);
    std::rewind(stream);
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    std::fseek(stream, 0, SEEK_END);
    return text;
  }

  std::map<std::string, File> files_;
  std::map<std::size_t, Open> opens_;
  std::size_t nextHandle_ = 1000;
  std::uint64_t serial_ = 0;
  std::atomic<int> interruptRequest_{0};
  std::FILE* standardOutput_;
  std::FILE* standardError_;
};
