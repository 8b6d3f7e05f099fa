# Checks of what gopjoin ships beside the binary, run by CTest as
#   cmake -DCHECK=<name> -DSOURCE_DIR=... -DBUILD_DIR=... [-DVERSION=...] -P package_checks.cmake
# A check that lacks its tool prints "SKIPPED:" and CTest counts it skipped.
#   install:        cmake --install into a fresh prefix lays out exactly the
#                   binary, the man page and the docs, and the binary runs
#   zip:            the Windows zip holds exactly gopjoin.exe, README.md and
#                   LICENSE, side by side at its top level
#   deb:            the Debian package holds exactly the binary, README.md,
#                   the copyright file, the changelog and the man page, both
#                   compressed as they are in the sources, and its binary runs
#   lintian:        Debian's lintian finds no error and no warning in it
#   man-page:       groff finds nothing to warn about and man renders the page
#   readme-version: the version the README states is the project's
#   changelog-version: the changelog's latest entry is the project's version

cmake_minimum_required(VERSION 3.20)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Makes the Debian package of BUILD_DIR in `folder` with cpack, as the
# package preset does; sets `result` to its path.
function(make_deb folder result)
  file(REMOVE_RECURSE ${folder})
  execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${folder}
                          --config ${BUILD_DIR}/CPackConfig.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB debs ${folder}/gopjoin_${VERSION}_*.deb)
  list(LENGTH debs debCount)
  if(NOT status EQUAL 0 OR NOT debCount EQUAL 1)
    fail("cpack made no gopjoin_${VERSION}_*.deb: status ${status}\n${output}")
  endif()
  set(${result} ${debs} PARENT_SCOPE)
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

elseif(CHECK STREQUAL "deb")
  find_program(dpkg_deb dpkg-deb)
  if(NOT dpkg_deb)
    message("SKIPPED: dpkg-deb (Debian's dpkg) is not installed")
    return()
  endif()
  set(folder ${BUILD_DIR}/deb-check)
  make_deb(${folder} deb)
  execute_process(COMMAND ${dpkg_deb} --contents ${deb} RESULT_VARIABLE status
                  OUTPUT_VARIABLE listing)
  # "-rw-r--r-- root/root 1079 2026-12-20 06:22 ./usr/share/doc/gopjoin/copyright":
  # the files (not the folders) and their modes
  string(REPLACE "\n" ";" lines "${listing}")
  set(contents)
  foreach(line ${lines})
    if(line MATCHES "^(-[^ ]+) .* \\./(.+)$")
      list(APPEND contents "${CMAKE_MATCH_2} ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT contents)
  set(expected "usr/bin/gopjoin -rwxr-xr-x" "usr/share/doc/gopjoin/README.md -rw-r--r--"
      "usr/share/doc/gopjoin/changelog.gz -rw-r--r--" "usr/share/doc/gopjoin/copyright -rw-r--r--"
      "usr/share/man/man1/gopjoin.1.gz -rw-r--r--")
  if(NOT status EQUAL 0 OR NOT contents STREQUAL expected)
    string(REPLACE ";" "\n" contents "${contents}")
    string(REPLACE ";" "\n" expected "${expected}")
    fail("the package holds (dpkg-deb --contents: status ${status}):\n${contents}\nexpected:\n${expected}")
  endif()
  set(root ${folder}/root)
  execute_process(COMMAND ${dpkg_deb} --extract ${deb} ${root} RESULT_VARIABLE status)
  foreach(pair "usr/share/man/man1/gopjoin.1.gz=doc/gopjoin.1"
               "usr/share/doc/gopjoin/changelog.gz=doc/changelog")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 packed)
    list(GET pair 1 source)
    execute_process(COMMAND gzip -dc ${root}/${packed} OUTPUT_VARIABLE unpacked
                    RESULT_VARIABLE status)
    file(READ ${SOURCE_DIR}/${source} text)
    if(NOT status EQUAL 0 OR NOT unpacked STREQUAL text)
      fail("${packed} is not ${source} as it is now (gzip -dc: status ${status}); build again")
    endif()
  endforeach()
  execute_process(COMMAND ${root}/usr/bin/gopjoin RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status EQUAL 10 OR NOT output MATCHES "^This program connects some m2t files per GOP.\n")
    fail("the packaged gopjoin gave status ${status} and printed: ${output}")
  endif()
  file(REMOVE_RECURSE ${folder})

elseif(CHECK STREQUAL "lintian")
  find_program(lintian lintian)
  if(NOT lintian)
    message("SKIPPED: lintian is not installed (Debian package lintian)")
    return()
  endif()
  set(folder ${BUILD_DIR}/lintian-check)
  make_deb(${folder} deb)
  # info tags are shown but pass
  execute_process(COMMAND ${lintian} --fail-on error,warning --display-info ${deb}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    fail("lintian: status ${status}\n${output}${errors}")
  endif()
  message("lintian ${deb}:\n${output}")
  file(REMOVE_RECURSE ${folder})

elseif(CHECK STREQUAL "changelog-version")
  file(STRINGS ${SOURCE_DIR}/doc/changelog first LIMIT_COUNT 1)
  if(NOT first MATCHES "^gopjoin \\(([^)]+)\\) ")
    fail("doc/changelog does not start with an entry \"gopjoin (X.Y.Z) ...\": ${first}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    fail("doc/changelog's latest entry is version ${CMAKE_MATCH_1}, the project is ${VERSION}")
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
