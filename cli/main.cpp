// gopjoin: joins MPEG-2 transport-stream files GOP by GOP.
//
//   gopjoin OUTPUT INPUT...
//
// Tests the arguments, creates the output, splices the inputs into it in
// order and ends the run with the status of the first failure, or 0.
#include "splicer/file.h"
#include "splicer/splice.h"

OutputFile gOutputFile;

int main(int argc, char** argv) {
  prepareProcess();
  if (argc < 3) {
    report("This program connects some m2t files per GOP.\n");
    report("usage: [outputfile] [inputfile1] [inputfile2] ...\n");
    return kExitBadInput;
  }
  const char* outputPath = argv[1];
  if (!openOutputFile(outputPath, &gOutputFile)) {
    report("file cannot create : %s\n", outputPath);
    return kExitWriteError;
  }
  for (int argument = 2; argument < argc; ++argument) {
    int status = spliceInput(argv[argument], outputPath, &gOutputFile);
    if (status != 0) {
      // what was written stays; the first failure decides the status
      closeOutputFile(&gOutputFile);
      return status;
    }
  }
  if (!closeOutputFile(&gOutputFile)) {
    report("file write error : %s\n", outputPath);
    return kExitWriteError;
  }
  return 0;
}
