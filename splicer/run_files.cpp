#include "splicer/run_files.h"

bool PlatformFiles::identifyPath(const char* path, FileIdentity* identity) {
  return ::identifyPath(path, identity);
}

bool PlatformFiles::identifyStandardOutput(FileIdentity* identity) {
  return ::identifyStandardOutput(identity);
}

bool PlatformFiles::identifyStandardError(FileIdentity* identity) {
  return ::identifyStandardError(identity);
}

bool PlatformFiles::inputOpens(const char* path) {
  return ::inputOpens(path);
}

bool PlatformFiles::openInput(const char* path, InputFile* file, Interruption interruption) {
  return openInputFile(path, file, interruption);
}

long long PlatformFiles::readInput(InputFile* file, unsigned char* destination,
                                   std::size_t capacity) {
  return readInputFile(file, destination, capacity);
}

void PlatformFiles::closeInput(InputFile* file) {
  closeInputFile(file);
}

OutputOpened PlatformFiles::openOutput(const char* path, Interruption interruption,
                                       Output** output) {
  return handOver(output_.open(path, interruption), output);
}

OutputOpened PlatformFiles::openStandardOutput(Interruption interruption, Output** output) {
  return handOver(output_.openStandardOutput(interruption), output);
}

OutputOpened PlatformFiles::handOver(OutputOpened opened, Output** output) {
  if (opened != OutputOpened::kOpened) return opened;
  if (outputOpened_) outputOpened_(&output_);
  *output = &output_;
  return opened;
}

bool PlatformFiles::canReadBesideCopies() {
  return ::canReadBesideCopies();
}

unsigned PlatformFiles::usableProcessors() {
  return ::usableProcessors();
}
