# Tests of a Linux cross build (arm64, armhf), run under qemu-user. As for
# the Windows builds, the end-to-end programs are those of a Linux build for
# this machine (windows-host-tests.cmake), run against this build's gopjoin.
include(${CMAKE_CURRENT_LIST_DIR}/target-googletest.cmake)

set(GOPJOIN_HOST_BUILD "${PROJECT_SOURCE_DIR}/build/test" CACHE PATH
    "Linux build of this project with tests for this machine, whose test programs test this build's gopjoin")
