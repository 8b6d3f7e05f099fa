# The variants of the test programs that run the tool: one per read mode
# that forces a path, and the tool's own choice.
#
# Which path a join takes is the tool's own choice, made from the input, the
# output's file system and the processors it may use (splicer/read_path.h).
# So that every path is tested on every host, whatever its temporary folder,
# processors or file systems, a test program runs once with the real gopjoin
# and its own choice ("automatic", no prefix), and once more per read mode
# that forces a path, with the mode forced by the tests' front end
# (tests/forced_path), named by the prefix of its tests in CTest: "MODE.".
# The modes are the read modes' own, by their names in
# splicer/read_modes.def, whose lines say what each does; the callers
# (tests/CMakeLists.txt, cmake/windows-host-tests.cmake) pass the list, read
# from there when CMake configures (cmake/read-modes.cmake). There are
# more variants than paths: one is the tool's own choice, and a mode may be a
# variation of a path (written-through-holding-end of written through).
#
# A forced path applies where the tool could take it: a pipe is read from
# memory whatever is asked, an output that cannot be cut takes whole GOPs
# only.
#
#   gopjoin_test_variants(TARGET PATHS mode... [FILTER filter] [COST seconds]
#                         [DISCOVERY_MODE POST_BUILD|PRE_TEST])
#
# adds the tests of the GoogleTest program TARGET that FILTER selects (as
# --gtest_filter does; all when none) once per read mode in PATHS,
# "automatic" being the real gopjoin's, found as DISCOVERY_MODE says
# (gtest_discover_tests; by default after the build). COST: about how long
# each takes, so that CTest starts the long ones first also where it has not
# timed them yet (a fresh clone, as in CI).
# A variant sets one variable, GOPJOIN_TEST_READ_PATH, to the mode's name
# (gtest_discover_tests passes no lists in its properties), and the tests run
# the front end when it names a mode that forces a path
# (tests/e2e_support.h). NO_PRETTY_VALUES: CTest names each case of a table
# by its name. Listing the cases builds every table, which takes seconds in a
# sanitizer build and under Wine: more than the default 5 s that the
# discovery may take.
function(gopjoin_test_variants target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER;COST;DISCOVERY_MODE" "PATHS")
  set(options)
  if(arg_FILTER)
    list(APPEND options TEST_FILTER "${arg_FILTER}")
  endif()
  if(arg_DISCOVERY_MODE)
    list(APPEND options DISCOVERY_MODE ${arg_DISCOVERY_MODE})
  endif()
  set(cost)
  if(arg_COST)
    set(cost COST ${arg_COST})
  endif()
  foreach(path ${arg_PATHS})
    if(path STREQUAL "automatic")
      # empty: a variable left in the shell that runs CTest forces nothing
      gtest_discover_tests(${target} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120 ${options}
        PROPERTIES ENVIRONMENT "GOPJOIN_TEST_READ_PATH=" ${cost})
    else()
      gtest_discover_tests(${target} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120 ${options}
        TEST_PREFIX "${path}."
        PROPERTIES ENVIRONMENT "GOPJOIN_TEST_READ_PATH=${path}" ${cost})
    endif()
  endforeach()
endfunction()
