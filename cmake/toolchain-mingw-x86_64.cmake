# 64-bit Windows executables with Debian's mingw-w64 cross compiler
# (g++-mingw-w64-x86-64). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(GOPJOIN_MINGW_PREFIX x86_64-w64-mingw32)

# Debian keeps the 64-bit loader out of PATH; it needs no 32-bit Wine
find_program(GOPJOIN_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(GOPJOIN_WINE NAMES wine64 wine REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
