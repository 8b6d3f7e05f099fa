// The process's set-up, before anything is printed or opened. One source
// file per platform (process_posix.cpp, process_win32.cpp).
#pragma once

// A closed report pipe must not end the process, and standard streams that
// are closed are bound to a null device, so that no file opened later takes
// their place. POSIX notes here which signals were ignored when the process
// started (they stay ignored); Windows shows no box for a drive without a
// medium, and notes which standard streams are consoles.
void prepareProcess();
