# What both mingw-w64 toolchain files share: the compilers, where the target's
# libraries live, and a runtime linked in statically, so gopjoin.exe runs on a
# bare Windows with nothing but the system's own DLLs.

# The posix thread flavour: GoogleTest needs std::mutex, which Debian's win32
# flavour of GCC 12 lacks. Linked statically, its winpthread adds no DLL.
find_program(CMAKE_C_COMPILER NAMES ${GOPJOIN_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GOPJOIN_MINGW_PREFIX}-g++-posix REQUIRED)
set(CMAKE_RC_COMPILER ${GOPJOIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GOPJOIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and test discovery run the .exe files under Wine, in a prefix of the
# build's own unless a preset names another build's (making one takes half a
# minute). GOPJOIN_WINE is found by the toolchain file that includes this.
set(GOPJOIN_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "The Wine prefix that the .exe files run in (made on first use)")
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${GOPJOIN_WINE} ${GOPJOIN_WINE_PREFIX})
