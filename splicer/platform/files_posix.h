// What the POSIX platform's file sources share among themselves: the open
// that an interruption can cut short, and the identity of a descriptor,
// which the input's open and the output's locks ask. Only files_posix.cpp,
// file_identity_posix.cpp and output_locks_posix.cpp include this;
// everything else goes through files.h.
#pragma once

#include <sys/types.h>

#include "splicer/platform/files.h"

// Opens `path`. The open of a FIFO waits for the other end; an interruption
// ends the wait (-1, errno EINTR).
int openRetrying(const char* path, int flags, mode_t mode, Interruption interruption);

// The identity of the descriptor `fd` (see FileIdentity), with what its file
// system and, for a device, the device it names add to it; `mode`, where
// given, gets the file's kind and permissions (st_mode).
bool identifyDescriptor(int fd, FileIdentity* identity, mode_t* mode = nullptr);
