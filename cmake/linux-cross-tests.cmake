# Tests of a Linux cross build (arm64, armhf), run under qemu-user. As for
# the Windows builds, GoogleTest is built from Debian's sources for the
# target, since the machine's own libgtest is a library for its own
# processor; the end-to-end programs are those of a Linux build for this
# machine (windows-host-tests.cmake), run against this build's gopjoin.
set(GOPJOIN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian: googletest)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOPJOIN_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest_main)  # older GoogleTest names only the plain targets
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

set(GOPJOIN_HOST_BUILD "${PROJECT_SOURCE_DIR}/build/test" CACHE PATH
    "Linux build of this project with tests for this machine, whose test programs test this build's gopjoin")
