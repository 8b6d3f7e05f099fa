# Checks of what gopjoin ships beside the binary, run by CTest as
#   cmake -DCHECK=<name> -DSOURCE_DIR=... -DBUILD_DIR=... [-DVERSION=...] -P package_checks.cmake
# A check that lacks its tool prints "SKIPPED:" and CTest counts it skipped.
#   install:        cmake --install into a fresh prefix lays out exactly the
#                   binary, the man page and the docs, and the binary runs
#   zip:            the Windows zip holds exactly gopjoin.exe, README.md and
#                   LICENSE, side by side at its top level
#   man-page:       groff finds nothing to warn about and man renders the page
#   readme-version: the version the README states is the project's

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

if(CHECK STREQUAL "install")
  set(prefix ${BUILD_DIR}/install-check)
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    fail("cmake --install failed: ${status}")
  endif()
  file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
  list(SORT installed)
  set(expected bin/gopjoin share/doc/gopjoin/LICENSE share/doc/gopjoin/README.md
      share/man/man1/gopjoin.1)
  if(NOT installed STREQUAL expected)
    fail("installed: ${installed}\nexpected: ${expected}")
  endif()
  execute_process(COMMAND ${prefix}/bin/gopjoin RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status EQUAL 10 OR NOT output MATCHES "^This program connects some m2t files per GOP.\n")
    fail("the installed gopjoin gave status ${status} and printed: ${output}")
  endif()
  file(REMOVE_RECURSE ${prefix})

elseif(CHECK STREQUAL "zip")
  set(folder ${BUILD_DIR}/zip-check)
  file(REMOVE_RECURSE ${folder})
  execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP -B ${folder}
                          --config ${BUILD_DIR}/CPackConfig.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB zips ${folder}/gopjoin-${VERSION}-windows-*.zip)
  list(LENGTH zips zipCount)
  if(NOT status EQUAL 0 OR NOT zipCount EQUAL 1)
    fail("cpack made no gopjoin-${VERSION}-windows-*.zip: status ${status}\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  list(SORT listing)
  if(NOT status EQUAL 0 OR NOT listing STREQUAL "LICENSE;README.md;gopjoin.exe")
    fail("the zip holds: ${listing}")
  endif()
  file(REMOVE_RECURSE ${folder})

elseif(CHECK STREQUAL "man-page")
  find_program(groff groff)
  if(NOT groff)
    message("SKIPPED: groff is not installed")
    return()
  endif()
  set(page ${SOURCE_DIR}/doc/gopjoin.1)
  execute_process(COMMAND ${groff} -man -ww -z ${page} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    fail("groff -man -ww -z: status ${status}\n${output}")
  endif()
  find_program(man man)
  if(man)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 ${man} -l ${page}
                    RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT rendered MATCHES "^GOPJOIN\\(1\\)")
      fail("man -l: status ${status}\n${errors}")
    endif()
  endif()

elseif(CHECK STREQUAL "readme-version")
  file(READ ${SOURCE_DIR}/README.md readme)
  if(NOT readme MATCHES "gopjoin version ([0-9]+\\.[0-9]+\\.[0-9]+)")
    fail("README.md names no \"gopjoin version X.Y.Z\"")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    fail("README.md says version ${CMAKE_MATCH_1}, the project is ${VERSION}")
  endif()

else()
  fail("unknown check: ${CHECK}")
endif()
