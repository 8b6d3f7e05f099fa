# What both mingw-w64 toolchain files share: the compilers, where the target's
# libraries live, and a runtime linked in statically, so gopjoin.exe runs on a
# bare Windows with nothing but the system's own DLLs.

# The win32 thread flavour: nothing here uses threads, and it pulls in no
# winpthread runtime.
find_program(CMAKE_C_COMPILER NAMES ${GOPJOIN_MINGW_PREFIX}-gcc-win32 ${GOPJOIN_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${GOPJOIN_MINGW_PREFIX}-g++-win32
                                      ${GOPJOIN_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${GOPJOIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GOPJOIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
