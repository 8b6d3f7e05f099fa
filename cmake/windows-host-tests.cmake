# The end-to-end tests of a Windows cross build. They are Linux programs: a
# Linux build of the whole project in <build>/linux, made with the machine's
# own compiler, whose end-to-end tests run this build's gopjoin.exe under Wine.
# Its gopjoin is the reference that same_output compares gopjoin.exe with.
include(ExternalProject)

set(GOPJOIN_WINDOWS_RUNNER "${CMAKE_CROSSCOMPILING_EMULATOR}")
string(REPLACE ";" " " GOPJOIN_WINDOWS_RUNNER "${GOPJOIN_WINDOWS_RUNNER}")
set(linux_build ${PROJECT_BINARY_DIR}/linux)

ExternalProject_Add(linux_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${linux_build}
  CMAKE_CACHE_ARGS
    -DCMAKE_BUILD_TYPE:STRING=Release
    -DGOPJOIN_BUILD_TESTS:BOOL=ON
    -DGOPJOIN_TEST_BINARY:STRING=$<TARGET_FILE:gopjoin>
    -DGOPJOIN_TEST_RUNNER:STRING=${GOPJOIN_WINDOWS_RUNNER}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

# CTest here runs the Linux build's end-to-end tests as its own: the GoogleTest
# programs in its tests folder, as listed when they were built. (Its other
# tests check the Linux build itself.)
file(WRITE ${PROJECT_BINARY_DIR}/linux-build-tests.cmake
     "file(GLOB lists \"${linux_build}/tests/*_include.cmake\")\n"
     "foreach(list IN LISTS lists)\n  include(\"\${list}\")\nendforeach()\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${PROJECT_BINARY_DIR}/linux-build-tests.cmake)

# Generated inputs joined by the Linux build and by gopjoin.exe: the same
# report line by line (CR LF on Windows), status and output bytes.
add_test(NAME same_output_as_linux
         COMMAND ${linux_build}/same_output ${linux_build}/gopjoin
                 "${GOPJOIN_WINDOWS_RUNNER} $<TARGET_FILE:gopjoin>")
# The same over an input of more than 4 GiB; it writes 4 GiB to TMPDIR.
add_test(NAME same_output_as_linux_over_4_GiB
         COMMAND ${linux_build}/same_output --large ${linux_build}/gopjoin
                 "${GOPJOIN_WINDOWS_RUNNER} $<TARGET_FILE:gopjoin>")
set_tests_properties(same_output_as_linux_over_4_GiB PROPERTIES TIMEOUT 1800)
