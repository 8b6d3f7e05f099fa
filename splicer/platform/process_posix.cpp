// The process's set-up on POSIX systems.
#include <errno.h>
#include <fcntl.h>

#include "splicer/platform/interrupt_native.h"
#include "splicer/platform/process.h"

void prepareProcess() {
  noteSignalsAtStart();
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // open takes the lowest free descriptor, which is this one
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
}
