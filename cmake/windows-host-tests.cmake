# The end-to-end tests of a cross build: a Windows one, or a Linux one for
# another processor (arm64, armhf). They are Linux programs of this machine:
# the test programs of a Linux build of this project (GOPJOIN_HOST_BUILD,
# made or brought up to date by this build), which run this build's gopjoin
# under its emulator (Wine, qemu-user) when GOPJOIN_BIN and GOPJOIN_RUNNER
# say so. That build's gopjoin is the reference that same_output compares
# this build's with.
set(GOPJOIN_WINDOWS_RUNNER "${CMAKE_CROSSCOMPILING_EMULATOR}")
string(REPLACE ";" " " GOPJOIN_WINDOWS_RUNNER "${GOPJOIN_WINDOWS_RUNNER}")

# The test programs of tests/ that run the binary, each found by GoogleTest's
# discovery when CTest starts, with the filter it takes here.
set(host_test_programs e2e_tests edges_test fault_test signal_test copy_test room_test
                       big_input_test real_video_test)
set(host_filter_big_input_test "-BigInput.*")  # same_output_as_linux_over_4_GiB joins one
set(host_targets ${host_test_programs} gopjoin gopjoin_forced_path same_output m2tmux m2tgen
                 fault_shim)
add_custom_target(host_build ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DHOST_BUILD=${GOPJOIN_HOST_BUILD}
          "-DTARGETS=${host_targets}" -P ${PROJECT_SOURCE_DIR}/cmake/host-build.cmake
  COMMENT "Building the Linux test programs in ${GOPJOIN_HOST_BUILD}"
  VERBATIM)

# The programs run under an environment that points them at this build's
# gopjoin, at its front end that forces a read path, and at its emulator,
# Wine or qemu-user, as their runner (a test's
# ENVIRONMENT property cannot hold two variables through the discovery), not
# under this build's emulator.
set(host_environment ${CMAKE_COMMAND} -E env "GOPJOIN_BIN=$<TARGET_FILE:gopjoin>"
    "GOPJOIN_FORCED_BIN=$<TARGET_FILE:gopjoin_forced_path>"
    "GOPJOIN_RUNNER=${GOPJOIN_WINDOWS_RUNNER}")
# The read modes they run in (cmake/test-variants.cmake): gopjoin.exe's own
# choice, which under Wine writes the tests' small inputs through, and the
# search beside the copies with their read-ahead thread, which it takes for
# an input over 1 MiB; e2e_tests, the tables of the join itself, in every
# mode that the Linux build's programs run in (gopjoin_variant_modes).
# real_video_test runs the real binary alone.
include(${PROJECT_SOURCE_DIR}/cmake/read-modes.cmake)
gopjoin_variant_modes(host_paths_e2e_tests)
set(host_paths automatic beside-search)
if(NOT WIN32)
  # A Linux build for another processor runs under qemu-user, whose Linux is
  # this machine's own: the programs in the tool's own choice, the join's
  # tables (e2e_tests) in every mode.
  set(host_paths automatic)
endif()
set(host_paths_real_video_test automatic)
foreach(program ${host_test_programs})
  add_executable(linux_${program} IMPORTED)
  set_target_properties(linux_${program} PROPERTIES
    IMPORTED_LOCATION ${GOPJOIN_HOST_BUILD}/${program}
    CROSSCOMPILING_EMULATOR "${host_environment}")
  set(paths ${host_paths})
  if(host_paths_${program})
    set(paths ${host_paths_${program}})
  endif()
  set(filter)
  if(host_filter_${program})
    set(filter FILTER "${host_filter_${program}}")
  endif()
  gopjoin_test_variants(linux_${program} PATHS ${paths} ${filter} DISCOVERY_MODE PRE_TEST)
endforeach()

# Generated inputs joined by the Linux build and by this build's: the same
# report line by line (CR LF on Windows), status and output bytes. The runs
# are shared out over several tests, which CTest runs side by side.
set(same_output_parts 6)
math(EXPR last_part "${same_output_parts} - 1")
foreach(part RANGE ${last_part})
  add_test(NAME same_output_as_linux.${part}
           COMMAND ${GOPJOIN_HOST_BUILD}/same_output --part ${part}/${same_output_parts}
                   ${GOPJOIN_HOST_BUILD}/gopjoin "${GOPJOIN_WINDOWS_RUNNER} $<TARGET_FILE:gopjoin>")
endforeach()
# The same over an input of more than 4 GiB; it writes 4 GiB to TMPDIR. On
# Windows, whose file calls differ from 32 to 64 bits, and on a 32-bit
# Linux, whose offsets are 64 bits wide only as the build asks for them; a
# 64-bit Linux has nothing of its own to show there.
if(WIN32 OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_test(NAME same_output_as_linux_over_4_GiB
           COMMAND ${GOPJOIN_HOST_BUILD}/same_output --large ${GOPJOIN_HOST_BUILD}/gopjoin
                   "${GOPJOIN_WINDOWS_RUNNER} $<TARGET_FILE:gopjoin>")
  # labelled as BigInput.Over4GiB is: `ctest -LE big` leaves it out
  set_tests_properties(same_output_as_linux_over_4_GiB PROPERTIES TIMEOUT 1800 LABELS big)
endif()
