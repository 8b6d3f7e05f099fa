# Builds the Linux build whose test programs test a Windows cross build's
# gopjoin.exe, run as
#   cmake -DSOURCE_DIR=... -DHOST_BUILD=... -DTARGETS=a;b -P host-build.cmake
# A folder that holds no build yet is configured as the `test` preset does;
# one that does is built as it is configured, so that a Windows build and
# `cmake --workflow --preset test` share one Linux build.
cmake_minimum_required(VERSION 3.20)

if(NOT EXISTS ${HOST_BUILD}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${HOST_BUILD}
                          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGOPJOIN_BUILD_TESTS=ON
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the Linux build ${HOST_BUILD} failed: ${status}")
  endif()
endif()
# the folder's own compiler and settings, whatever the cross build's are
execute_process(COMMAND ${CMAKE_COMMAND} --build ${HOST_BUILD} --target ${TARGETS}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the Linux build ${HOST_BUILD} failed: ${status}")
endif()
