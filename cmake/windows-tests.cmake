# Tests of the Windows build, cross-compiled with mingw-w64 and run under
# Wine.
include(${CMAKE_CURRENT_LIST_DIR}/target-googletest.cmake)

# The first start of Wine makes its prefix, which takes tens of seconds: do it
# now rather than inside a test with a time limit.
message(STATUS "Preparing the Wine prefix ${GOPJOIN_WINE_PREFIX}")
execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} RESULT_VARIABLE wine_status)
if(NOT wine_status EQUAL 0)
  message(FATAL_ERROR "Wine could not start (${GOPJOIN_WINE}): status ${wine_status}")
endif()

# The Linux build whose test programs run gopjoin.exe (windows-host-tests.cmake);
# by default the one of the `test` preset.
set(GOPJOIN_HOST_BUILD "${PROJECT_SOURCE_DIR}/build/test" CACHE PATH
    "Linux build of this project with tests, whose test programs test gopjoin.exe")
