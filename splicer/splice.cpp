// Input splicing. For each input the splicer asks what is known about it,
// the output and the machine, chooses its read path (read_path.h), builds
// its ledger and lends it the parts it is joined with; the path's sink does
// the rest (sinks.h): the scanner reads the input into the GOP buffer and
// hands the sink what it finds (a GOP header, a bad packet, the end), the
// sink gives the output its bytes, and the ledger prints the messages in the
// order found, each GOP's line once its bytes are whole in the output, and
// moves the commit point behind it. Every way an input ends early (a write
// or read error, an interruption) cuts the output back to its commit point,
// so the output only ever holds whole GOPs.
#include "splicer/splice.h"

#include <algorithm>

#include "splicer/packet.h"
#include "splicer/placement.h"
#include "splicer/sinks.h"

Splicer::Splicer(const SplicerLimits& limits, Report* report, RunFiles* files,
                 Interruption interruption)
    : limits_(limits),
      report_(report),
      files_(files),
      interruption_(interruption),
      canReadBesideCopies_(files->canReadBesideCopies()),
      processors_(files->usableProcessors()),
      // room for the longest GOP and the header packet that ends it, or for a
      // search read and the piece of a packet in front of it, or for a block
      // written through and the page of it that waits for the next write
      gopBufferSize_(std::max({limits.gopBufferSize, limits.searchRead,
                               limits.writeThroughBlock + kCopyPage}) +
                     kPacketSize),
      gopBuffer_(new unsigned char[gopBufferSize_ + kCopyPage]),
      copyScratchSize_(std::max<std::size_t>(limits.copyScratchSize, kPacketSize) + kCopyPage),
      copyScratch_(new unsigned char[copyScratchSize_]) {
  limits_.eventQueueLength = std::max<std::size_t>(limits_.eventQueueLength, 1);
  limits_.minimumRead = std::max<std::size_t>(limits_.minimumRead, 1);
  limits_.maximumRead = std::max<std::size_t>(limits_.maximumRead, 1);
  limits_.searchRead = std::max<std::size_t>(limits_.searchRead, 1);
  limits_.writeThroughBlock = std::max<std::size_t>(limits_.writeThroughBlock, 1);
  limits_.copyPiece = std::max<std::uint64_t>(limits_.copyPiece, 1);
  eventRing_.reset(new SearchEvent[limits_.eventQueueLength]);
  takenEvents_.reset(new SearchEvent[limits_.eventQueueLength]);
  pendingGopsSize_ =
      std::max((limits_.writeThroughBlock + kCopyPage) / kPacketSize + 2, limits_.eventQueueLength);
  pendingGops_.reset(new PendingGop[pendingGopsSize_]);
}

namespace {

// The facts that cost something to learn, learned only when the choice asks.
class SplicerCostlyFacts final : public CostlyFacts {
 public:
  SplicerCostlyFacts(const InputFile* input, const Output* output, SearchWorker* worker)
      : input_(input), output_(output), worker_(worker) {}
  bool outputTakesWritesBest() override { return output_->takesWritesBestFrom(input_); }
  bool searchThreadRuns() override { return worker_->runs(); }

 private:
  const InputFile* input_;
  const Output* output_;
  SearchWorker* worker_;
};

// The input's bytes in order, read through the run's files.
class RunFilesReader final : public InputReader {
 public:
  RunFilesReader(RunFiles* files, InputFile* input) : files_(files), input_(input) {}
  long long read(unsigned char* destination, std::size_t capacity) override {
    return files_->readInput(input_, destination, capacity);
  }

 private:
  RunFiles* files_;
  InputFile* input_;
};

}  // namespace

int Splicer::spliceOpenInput(InputFile* input, const char* inputPath, const SpliceOutput& target) {
  Output* output = target.file;
  const InputNames names{inputPath, target.path};
  // the output as it stands now: a new one grows, and changes its time, as
  // the run writes it
  FileIdentity outputNow;
  if (input->identityKnown && output->identify(&outputNow) &&
      maybeSameFile(input->identity, outputNow)) {
    inputIsOutput_ = true;
    // Until something is written the output is empty, and reads so. After
    // that, reading it while appending to it would copy the output into itself.
    if (output->end() == output->start()) {
      report_->line("%s : no GOP\n", names.inputPath);
    } else {
      report_->line("%s : input is the output file\n", names.inputPath);
    }
    return kExitBadInput;
  }
  ReadFacts facts;
  facts.mode = limits_.readMode;
  facts.inputIsSeekable = input->isSeekable;
  facts.outputCanCut = output->canCut();
  facts.outputCutWaitsForWriteBack = target.cutWaitsForWriteBack;
  facts.canReadBesideCopies = canReadBesideCopies_;
  facts.processors = processors_;
  facts.inputSize = input->size;
  facts.searchRead = limits_.searchRead;
  SplicerCostlyFacts costly(input, output, &worker_);
  const ReadPlan plan = chooseReadPath(facts, costly);

  GopLedger ledger(names, report_, output, pendingGops_.get(), pendingGopsSize_, interruption_,
                   plan.finishesInterruptedGop);
  RunFilesReader reader(files_, input);
  const JoinParts parts{SearchParts{&reader, GopBuffer{gopBuffer_.get(), gopBufferSize_}},
                        input,
                        input->size,
                        output,
                        &ledger,
                        CopyScratch{copyScratch_.get(), copyScratchSize_},
                        EventRoom{eventRing_.get(), takenEvents_.get(), limits_.eventQueueLength},
                        &worker_,
                        interruption_,
                        &limits_};
  joinInput(plan, parts);
  return ledger.status();
}

int Splicer::spliceInput(const char* inputPath, const SpliceOutput& output) {
  InputFile input{};
  if (!files_->openInput(inputPath, &input, interruption_)) {
    // the open of a FIFO that no one writes, ended by an interruption
    if (interruptionAsked()) return kRunInterrupted;
    report_->line("file cannot open : %s\n", inputPath);
    return kExitBadInput;
  }
  inputIsOutput_ = false;
  int status = spliceOpenInput(&input, inputPath, output);
  if (inputIsOutput_ && !heldInput_.isOpen) {
    heldInput_ = input;
  } else {
    files_->closeInput(&input);
  }
  return status;
}

Splicer::~Splicer() {
  files_->closeInput(&heldInput_);
}
