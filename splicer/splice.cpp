// Input splicing. For each input the splicer asks what is known about it,
// the output and the machine, chooses its read path (read_path.h), builds
// its ledger and runs the path's loop (paths/paths.h): the loop reads the
// input into the window, the scanner tells it what the bytes hold (a GOP
// header, a bad packet, the end), the loop gives the output the GOPs' bytes,
// and the ledger prints the messages in the order found, each GOP's line
// once its bytes are whole in the output, and moves the commit point behind
// it. Every way an input ends early (a write
// or read error, an interruption) cuts the output back to its commit point,
// so the output only ever holds whole GOPs.
#include "splicer/splice.h"

#include <algorithm>

#include "splicer/packet.h"
#include "splicer/paths/paths.h"
#include "splicer/placement.h"

Splicer::Splicer(const SplicerLimits& limits, Report* report, RunFiles* files,
                 Interruption interruption)
    : limits_(usableLimits(limits)),
      report_(report),
      files_(files),
      interruption_(interruption),
      canReadBesideCopies_(files->canReadBesideCopies()),
      processors_(files->usableProcessors()),
      sizes_(sizesFor(limits_)),
      gopBuffer_(new unsigned char[sizes_.gopBuffer + kCopyPage]),
      window_(GopBuffer{gopBuffer_.get(), sizes_.gopBuffer}),
      copier_(limits_.copyScratchSize, limits_.copyPiece),
      queue_(limits_.eventQueueLength),
      pendingGops_(new PendingGop[sizes_.pendingGops]) {}

namespace {

// The facts that cost something to learn, learned only when the choice asks.
class SplicerCostlyFacts final : public CostlyFacts {
 public:
  SplicerCostlyFacts(const InputFile* input, const Output* output, SearchThread* searchThread)
      : input_(input), output_(output), searchThread_(searchThread) {}
  bool outputTakesWritesBest() override { return output_->takesWritesBestFrom(input_); }
  bool searchThreadRuns() override { return searchThread_->runs(); }

 private:
  const InputFile* input_;
  const Output* output_;
  SearchThread* searchThread_;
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
  SplicerCostlyFacts costly(input, output, &searchThread_);
  const ReadPlan plan = chooseReadPath(facts, costly);

  GopLedger ledger(names, report_, output, pendingGops_.get(), sizes_.pendingGops, interruption_,
                   plan.finishesInterruptedGop);
  RunFilesReader reader(files_, input);
  window_.restart(&reader);
  copier_.startInput(input, output);
  PathTaken taken = spliceByPlan(plan, input->size, window_, ledger, *output, copier_, queue_,
                                 searchThread_, limits_, interruption_);
  taken.copies = copier_.howItCopied();
  if (limits_.pathObserver != nullptr)
    limits_.pathObserver->inputRead(inputPath, facts, plan, taken);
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
