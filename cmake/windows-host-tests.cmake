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

# CTest here runs the Linux build's GoogleTest programs that test the binary
# as its own cases, found by GoogleTest's discovery when CTest starts (the
# programs are built by linux_build, not by this build). They run the .exe
# under Wine by the runner compiled into them, so not under the emulator. A
# new test program of tests/ that runs the binary is named here too.
foreach(program e2e_tests fault_test edges_test real_video_test)
  add_executable(linux_${program} IMPORTED)
  set_target_properties(linux_${program} PROPERTIES
    IMPORTED_LOCATION ${linux_build}/${program}
    CROSSCOMPILING_EMULATOR "")
endforeach()
set(linux_test_environment ENVIRONMENT "GOPJOIN_BIN=$<TARGET_FILE:gopjoin>")
gtest_discover_tests(linux_e2e_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
  DISCOVERY_TIMEOUT 120 PROPERTIES ${linux_test_environment})
# the input over 4 GiB needs the native binary: same_output_as_linux_over_4_GiB
# below joins one with the .exe
gtest_discover_tests(linux_fault_test DISCOVERY_MODE PRE_TEST TEST_FILTER "-BigInput.*"
  PROPERTIES ${linux_test_environment})
gtest_discover_tests(linux_edges_test DISCOVERY_MODE PRE_TEST
  PROPERTIES ${linux_test_environment})
gtest_discover_tests(linux_real_video_test DISCOVERY_MODE PRE_TEST)

# Generated inputs joined by the Linux build and by gopjoin.exe: the same
# report line by line (CR LF on Windows), status and output bytes.
add_test(NAME same_output_as_linux
         COMMAND ${linux_build}/same_output ${linux_build}/gopjoin
                 "${GOPJOIN_WINDOWS_RUNNER} $<TARGET_FILE:gopjoin>")
# The same over an input of more than 4 GiB; it writes 4 GiB to TMPDIR.
add_test(NAME same_output_as_linux_over_4_GiB
         COMMAND ${linux_build}/same_output --large ${linux_build}/gopjoin
                 "${GOPJOIN_WINDOWS_RUNNER} $<TARGET_FILE:gopjoin>")
# labelled as BigInput.Over4GiB is: `ctest -LE big` leaves it out
set_tests_properties(same_output_as_linux_over_4_GiB PROPERTIES TIMEOUT 1800 LABELS big)
