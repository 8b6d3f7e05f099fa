# 32-bit Windows executables with Debian's mingw-w64 cross compiler
# (g++-mingw-w64-i686). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(GOPJOIN_MINGW_PREFIX i686-w64-mingw32)

# Debian's wine starts 32-bit programs (with wine32:i386)
find_program(GOPJOIN_WINE NAMES wine REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
