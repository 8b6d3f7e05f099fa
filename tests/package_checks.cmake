# Checks of what gopjoin ships beside the binary, run by CTest as
#   cmake -DCHECK=<name> -DSOURCE_DIR=... -DBUILD_DIR=... [-DVERSION=...] -P package_checks.cmake
# A check that lacks its tool prints "SKIPPED:" and CTest counts it skipped.
#   install:        cmake --install into a fresh prefix lays out exactly the
#                   binary, the man page and the docs, and the binary runs
#   zip:            the Windows zip holds exactly gopjoin.exe, README.txt,
#                   gopjoin-drop.cmd and LICENSE, side by side at its top
#                   level; README.txt and gopjoin-drop.cmd are
#                   doc/windows-guide.txt and cli/gopjoin-drop.cmd with CR LF
#                   line ends, in printable ASCII; the exe needs no DLL but
#                   the system's own, and joins inputs (under EMULATOR, the
#                   build's Wine, M2TGEN making them)
#   deb:            the Debian package holds exactly the binary, README.md,
#                   the copyright file, the changelog and the man page, both
#                   compressed as they are in the sources; dpkg installs it
#                   into a fresh root, and the binary there joins inputs
#   lintian:        Debian's lintian finds no tag at any level in the package
#                   that the deb check made
#   tarball:        the tarball of a static binary holds exactly gopjoin,
#                   gopjoin.1, README.md and LICENSE in the folder of its
#                   name, the texts as they are in the sources; the binary
#                   needs no shared library and no program interpreter, is
#                   built for PROCESSOR, needs no kernel newer than the
#                   README's "Linux X.Y or later" and joins inputs (under
#                   EMULATOR, qemu-user for a foreign processor)
#   rpm:            the RPM holds exactly the binary, README.md, the license
#                   and the man page compressed, and the folders of its own
#                   name; rpm installs it into a scratch root, the binary
#                   there joins inputs, and rpm removes it without a trace
#   rpmlint:        rpmlint, with tests/rpmlint.toml (each filter's reason in
#                   doc/packaging.md), finds no error and no warning in the
#                   RPM that the rpm check made
#   rpm-releases:   the README's "rpm X or later" names releases whose rpm is
#                   X or newer, the RPM requires only rpmlib() features of
#                   rpm X, and its binary is static
#   glibc:          the package's Depends, the fallback Depends of
#                   cmake/packaging.cmake and the documents' "glibc X or
#                   later" all name the newest GLIBC_ symbol version the
#                   binary imports (in the package build, on the package
#                   that the deb check made; other builds check the
#                   documents against the fallback only)
#   man-page:       groff finds nothing to warn about and man renders the page
#   messages:       every message format the code prints (a string literal
#                   ending in a newline in splicer/ or cli/, the Windows
#                   files' among them) is a tag of the man page's MESSAGES,
#                   and those list no other message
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

# Joins two inputs that M2TGEN makes in `folder` with the command `gopjoin`
# (a list: a runner and the binary) and checks the status and the output's
# bytes against the ranges m2tgen names.
function(check_join folder)
  set(gopjoin ${ARGN})
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${EMULATOR_OF_M2TGEN} ${M2TGEN} 20 7 a.m2t 30000 b.m2t 20000
                  WORKING_DIRECTORY ${folder} RESULT_VARIABLE status OUTPUT_VARIABLE manifest)
  if(NOT status EQUAL 0)
    fail("m2tgen failed: ${status}")
  endif()
  execute_process(COMMAND ${gopjoin} out.m2t a.m2t b.m2t WORKING_DIRECTORY ${folder}
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    fail("${gopjoin} out.m2t a.m2t b.m2t: status ${status}\n${report}${errors}")
  endif()
  string(REPLACE "\r" "" manifest "${manifest}")
  string(REGEX MATCHALL "[^\n]+" lines "${manifest}")
  set(expected "")
  foreach(line ${lines})
    if(NOT line MATCHES "^([^ ]+) ([0-9]+) ([0-9]+)$")
      fail("m2tgen printed: ${manifest}")
    endif()
    math(EXPR length "${CMAKE_MATCH_3} - ${CMAKE_MATCH_2}")
    file(READ ${folder}/${CMAKE_MATCH_1} bytes OFFSET ${CMAKE_MATCH_2} LIMIT ${length} HEX)
    string(APPEND expected "${bytes}")
  endforeach()
  file(READ ${folder}/out.m2t output HEX)
  string(LENGTH "${expected}" expectedLength)
  if(expectedLength EQUAL 0 OR NOT output STREQUAL expected)
    string(LENGTH "${output}" outputLength)
    fail("${gopjoin} joined ${outputLength} hex digits, not the ${expectedLength} of the inputs' GOPs")
  endif()
endfunction()

# Fails unless `binary` is linked fully static (no program interpreter, no
# shared library) for the processor of this build (PROCESSOR), by OBJDUMP.
function(check_static binary)
  execute_process(COMMAND ${OBJDUMP} -p -f ${binary} RESULT_VARIABLE status
                  OUTPUT_VARIABLE headers ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    fail("${OBJDUMP} -p -f ${binary}: status ${status}\n${errors}")
  endif()
  if(headers MATCHES "\n *(INTERP|NEEDED) [^\n]*")
    fail("${binary} is not static: ${CMAKE_MATCH_0}")
  endif()
  if(PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(architecture "i386:x86-64")
  elseif(PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(architecture "aarch64")
  else()
    # 32-bit ARM with the hard-float calling convention (armhf)
    set(architecture "armv7")
    if(NOT headers MATCHES "hard-float ABI")
      fail("${binary} is not built for the hard-float ABI:\n${headers}")
    endif()
  endif()
  if(NOT headers MATCHES "architecture: ${architecture},")
    fail("${binary} is not built for ${architecture}:\n${headers}")
  endif()
endfunction()

# Fails unless README.md's "Linux X.Y or later" is at least the oldest kernel
# `binary` runs on: the version in its ELF note .note.ABI-tag, which glibc's
# start-up code checks.
function(check_kernel_claim binary)
  file(READ ${SOURCE_DIR}/README.md readme)
  if(NOT readme MATCHES "Linux ([0-9]+)\\.([0-9]+) or later")
    fail("README.md says of no kernel \"Linux X.Y or later\"")
  endif()
  set(claimed ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
  execute_process(COMMAND ${OBJDUMP} -s -j .note.ABI-tag ${binary} RESULT_VARIABLE status
                  OUTPUT_VARIABLE dump)
  # name size, descriptor size, type, "GNU\0", then OS 0 (Linux) and the
  # version's three words, in the binary's byte order
  string(REGEX MATCHALL "\n [0-9a-f]+ (([0-9a-f]+ ?)+)" rows "${dump}")
  set(words "")
  foreach(row ${rows})
    string(REGEX REPLACE "^\n [0-9a-f]+ " "" row "${row}")
    string(REGEX MATCHALL "[0-9a-f]+" groups "${row}")
    foreach(group ${groups})
      string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]" found "${group}")
      list(APPEND words ${found})
    endforeach()
  endforeach()
  list(LENGTH words count)
  if(NOT status EQUAL 0 OR count LESS 8)
    fail("${binary} has no .note.ABI-tag to read the oldest kernel from:\n${dump}")
  endif()
  set(version "")
  foreach(index 5 6 7)
    list(GET words ${index} word)
    # little-endian on every processor gopjoin is built for
    string(SUBSTRING ${word} 0 2 low)
    math(EXPR number "0x${low}")
    list(APPEND version ${number})
  endforeach()
  list(JOIN version "." version)
  message("${binary}: runs on Linux ${version} or later (ELF note); README.md: Linux ${claimed} or later")
  if(claimed VERSION_LESS version)
    fail("README.md says Linux ${claimed} or later, the binary needs Linux ${version}")
  endif()
endfunction()

# Brackets and semicolons have meanings in CMake lists: message texts are kept
# in lists with these stand-ins.
function(encode text result)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()
function(decode text result)
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<close>" "]" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The printf formats of every message line the tool can print: each string
# literal in the sources (adjacent ones joined, PRIX64 and the like taken as
# their conversion) that ends in a newline, the newline taken off. `result`
# gets the formats, encoded; `<result>_FILES` the source file of each.
function(message_formats result)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/splicer/*.cpp ${SOURCE_DIR}/splicer/*.h
                    ${SOURCE_DIR}/cli/*.cpp ${SOURCE_DIR}/cli/*.h)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  set(formats)
  set(files)
  set(string_literal "\"([^\"\\\\\n]|\\\\.)*\"")
  foreach(source ${sources})
    file(READ ${source} code)
    encode("${code}" code)
    # Comments, character literals and runs of string literals, found left
    # to right, so that quotes in comments and slashes in strings mislead
    # nothing; only the string runs are kept.
    string(REGEX MATCHALL
           "//[^\n]*|/\\*([^*]|\\*+[^*/])*\\*+/|'([^'\\\\\n]|\\\\.)*'|${string_literal}([ \t\n]*(PRI[A-Za-z0-9_]+[ \t\n]*)?${string_literal})*"
           tokens "${code}")
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    foreach(token ${tokens})
      if(NOT token MATCHES "^\"")
        continue()
      endif()
      string(REGEX MATCHALL "${string_literal}|PRI[A-Za-z]" pieces "${token}")
      set(format "")
      foreach(piece ${pieces})
        if(piece MATCHES "^PRI(.)$")
          string(APPEND format "${CMAKE_MATCH_1}")
        else()
          string(REGEX REPLACE "^\"(.*)\"$" "\\1" piece "${piece}")
          string(APPEND format "${piece}")
        endif()
      endforeach()
      if(format MATCHES "^(.*)\\\\n$")
        set(format "${CMAKE_MATCH_1}")
        string(REPLACE "\\\"" "\"" format "${format}")
        string(REPLACE "\\\\" "\\" format "${format}")
        if(NOT format IN_LIST formats)
          list(APPEND formats "${format}")
          list(APPEND files "${name}")
        endif()
      endif()
    endforeach()
  endforeach()
  set(${result} "${formats}" PARENT_SCOPE)
  set(${result}_FILES "${files}" PARENT_SCOPE)
endfunction()

# A regular expression for the lines a printf format prints: each conversion
# stands for a placeholder word of the documentation (input, N, OUTPUT, ...).
function(format_regex format result)
  decode("${format}" format)
  set(regex "")
  while(NOT format STREQUAL "")
    if(format MATCHES "^%%(.*)$")
      set(rest "${CMAKE_MATCH_1}")
      string(APPEND regex "%")
    elseif(format MATCHES "^%[-+ #0]*[0-9*]*(\\.[0-9*]+)?(hh|h|ll|l|j|z|t|L)?[diouxXeEfgGcsp](.*)$")
      set(rest "${CMAKE_MATCH_3}")
      string(APPEND regex "[A-Za-z]+")
    elseif(format MATCHES "^([^%])(.*)$")
      set(rest "${CMAKE_MATCH_2}")
      string(REGEX REPLACE "([][.*+?()|^$\\\\])" "\\\\\\1" literal "${CMAKE_MATCH_1}")
      string(APPEND regex "${literal}")
    else()
      fail("cannot read the message format ${format}")
    endif()
    set(format "${rest}")
  endwhile()
  set(${result} "^${regex}$" PARENT_SCOPE)
endfunction()

# The version that `table`'s "NAME=VERSION" pairs give `name`, or "" where
# none names it.
function(version_of table name result)
  set(found "")
  foreach(pair ${table})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    if(key STREQUAL name)
      list(GET pair 1 found)
    endif()
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

# Each release that `claim` names (by `pattern`) must be one of `table`'s
# whose `tool` is `claimed` or newer: what is not goes into `result`, a line
# each, naming `document`.
function(check_releases claim pattern table tool claimed document result)
  set(problems "")
  string(REGEX MATCHALL "${pattern}" releases "${claim}")
  foreach(release ${releases})
    string(REGEX REPLACE "[ \n]+" " " release "${release}")
    version_of("${table}" "${release}" version)
    if(version STREQUAL "")
      string(APPEND problems "${document} names ${release}, whose ${tool} this check does not know\n")
    elseif(version VERSION_LESS claimed)
      string(APPEND problems "${document} names ${release}, whose ${tool} is ${version}, for ${tool} ${claimed}\n")
    endif()
  endforeach()
  set(${result} "${problems}" PARENT_SCOPE)
endfunction()

# The text of one line of the man page as printed: font macros and escapes
# taken out, the arguments of .B, .I and .SM joined with spaces and those of
# the alternating macros (.BI, .IB, .BR, ...) run together.
function(man_line_text line result)
  encode("${line}" line)
  if(line MATCHES "^\\.(B|I|SM|BI|IB|BR|RB|IR|RI)( (.*))?$")
    set(macro ${CMAKE_MATCH_1})
    string(REGEX MATCHALL "\"([^\"]|\"\")*\"|[^ \"]+" arguments "${CMAKE_MATCH_3}")
    set(text "")
    foreach(argument ${arguments})
      if(argument MATCHES "^\"(.*)\"$")
        string(REPLACE "\"\"" "\"" argument "${CMAKE_MATCH_1}")
      endif()
      if(macro MATCHES "^(B|I|SM)$" AND NOT text STREQUAL "")
        string(APPEND text " ")
      endif()
      string(APPEND text "${argument}")
    endforeach()
    set(line "${text}")
  endif()
  string(REGEX REPLACE "\\\\f(\\(..|.)" "" line "${line}")
  string(REPLACE "\\-" "-" line "${line}")
  string(REPLACE "\\&" "" line "${line}")
  string(REPLACE "\\e" "\\" line "${line}")
  string(REPLACE "\\ " " " line "${line}")
  set(${result} "${line}" PARENT_SCOPE)
endfunction()

# Whether `format` (encoded) prints one of `texts` (encoded).
function(format_in_texts format texts result)
  format_regex("${format}" regex)
  foreach(text ${texts})
    decode("${text}" text)
    if(text MATCHES "${regex}")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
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
  if(NOT status EQUAL 0 OR NOT listing STREQUAL "LICENSE;README.txt;gopjoin-drop.cmd;gopjoin.exe")
    fail("the zip holds: ${listing}")
  endif()
  set(unpacked ${folder}/unpacked)
  file(MAKE_DIRECTORY ${unpacked})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${unpacked}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("the zip cannot be unpacked: ${status}")
  endif()
  # the guide and the drop script as Windows text: every line ends in CR LF
  foreach(text README.txt=doc/windows-guide.txt gopjoin-drop.cmd=cli/gopjoin-drop.cmd)
    string(REPLACE "=" ";" text "${text}")
    list(GET text 0 name)
    list(GET text 1 source)
    file(READ ${unpacked}/${name} shipped HEX)
    file(READ ${SOURCE_DIR}/${source} original HEX)
    string(REGEX REPLACE "(..)" "\\1 " original "${original}")
    string(REPLACE "0a " "0d 0a " original "${original}")
    string(REPLACE " " "" original "${original}")
    if(NOT shipped STREQUAL original)
      fail("the zip's ${name} is not ${source} with CR LF line ends; build again")
    endif()
    # Printable ASCII only: UTF-8 that reads the same in every Windows editor
    # and through cmd's `type` in any code page, and a script that cmd reads
    # alike in every code page.
    file(READ ${SOURCE_DIR}/${source} content)
    if(content STREQUAL "" OR content MATCHES "[^\n -~]")
      fail("${source} is empty or holds a byte that is not printable ASCII")
    endif()
  endforeach()
  # the system's own DLLs only: the C++ runtime and winpthread are linked in
  if(OBJDUMP)
    execute_process(COMMAND ${OBJDUMP} -p ${unpacked}/gopjoin.exe OUTPUT_VARIABLE headers
                    RESULT_VARIABLE status)
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    string(REPLACE "DLL Name: " "" imports "${imports}")
    string(TOLOWER "${imports}" imports)
    list(SORT imports)
    if(NOT status EQUAL 0 OR NOT imports STREQUAL "kernel32.dll;msvcrt.dll")
      fail("gopjoin.exe imports ${imports} (objdump -p: status ${status})")
    endif()
  endif()
  if(EMULATOR)
    set(EMULATOR_OF_M2TGEN ${EMULATOR})
    check_join(${folder}/join ${EMULATOR} ${unpacked}/gopjoin.exe)
  else()
    message("SKIPPED: no Wine to run gopjoin.exe with")
  endif()
  file(REMOVE_RECURSE ${folder})

elseif(CHECK STREQUAL "tarball")
  set(folder ${BUILD_DIR}/tarball-check)
  file(REMOVE_RECURSE ${folder})
  execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G TGZ -B ${folder}
                          --config ${BUILD_DIR}/CPackConfig.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB tarballs ${folder}/gopjoin-${VERSION}-linux-*.tar.gz)
  list(LENGTH tarballs tarballCount)
  if(NOT status EQUAL 0 OR NOT tarballCount EQUAL 1)
    fail("cpack made no gopjoin-${VERSION}-linux-*.tar.gz: status ${status}\n${output}")
  endif()
  get_filename_component(top ${tarballs} NAME)
  string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
  find_program(tar tar REQUIRED)
  execute_process(COMMAND ${tar} tvzf ${tarballs} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  # "-rwxr-xr-x root/root 1009208 2027-01-04 06:40 gopjoin-0.1.0-linux-aarch64/gopjoin":
  # the files (not the folder) and their modes
  string(REPLACE "\n" ";" lines "${listing}")
  set(contents)
  foreach(line ${lines})
    if(line MATCHES "^(-[^ ]+) .* ([^ ]+)$")
      list(APPEND contents "${CMAKE_MATCH_2} ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT contents)
  set(expected "${top}/LICENSE -rw-r--r--" "${top}/README.md -rw-r--r--"
      "${top}/gopjoin -rwxr-xr-x" "${top}/gopjoin.1 -rw-r--r--")
  if(NOT status EQUAL 0 OR NOT contents STREQUAL expected)
    string(REPLACE ";" "\n" contents "${contents}")
    string(REPLACE ";" "\n" expected "${expected}")
    fail("the tarball holds (tar tvzf: status ${status}):\n${contents}\nexpected:\n${expected}")
  endif()
  execute_process(COMMAND ${tar} xzf ${tarballs} WORKING_DIRECTORY ${folder} RESULT_VARIABLE status)
  set(unpacked ${folder}/${top})
  foreach(pair README.md=README.md LICENSE=LICENSE gopjoin.1=doc/gopjoin.1)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 shipped)
    list(GET pair 1 source)
    file(READ ${unpacked}/${shipped} shippedBytes HEX)
    file(READ ${SOURCE_DIR}/${source} sourceBytes HEX)
    if(NOT shippedBytes STREQUAL sourceBytes)
      fail("the tarball's ${shipped} is not ${source} as it is now; build again")
    endif()
  endforeach()
  check_static(${unpacked}/gopjoin)
  check_kernel_claim(${unpacked}/gopjoin)
  set(EMULATOR_OF_M2TGEN ${EMULATOR})
  execute_process(COMMAND ${EMULATOR} ${unpacked}/gopjoin RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status EQUAL 10 OR NOT output MATCHES "^This program connects some m2t files per GOP.\n")
    fail("the tarball's gopjoin gave status ${status} and printed: ${output}")
  endif()
  check_join(${folder}/join ${EMULATOR} ${unpacked}/gopjoin)
  file(REMOVE_RECURSE ${unpacked} ${folder}/join)

elseif(CHECK STREQUAL "rpm")
  find_program(rpm rpm)
  find_program(rpmbuild rpmbuild)
  if(NOT rpm OR NOT rpmbuild)
    message("SKIPPED: rpm and rpmbuild are not installed (Debian package rpm)")
    return()
  endif()
  set(folder ${BUILD_DIR}/rpm-check)
  file(REMOVE_RECURSE ${folder})
  execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G RPM -B ${folder}
                          --config ${BUILD_DIR}/CPackConfig.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB rpms ${folder}/gopjoin-${VERSION}-*.rpm)
  list(LENGTH rpms rpmCount)
  if(NOT status EQUAL 0 OR NOT rpmCount EQUAL 1)
    fail("cpack made no gopjoin-${VERSION}-*.rpm: status ${status}\n${output}")
  endif()
  # the files and folders the package owns, with their modes
  execute_process(COMMAND ${rpm} -qp --qf "[%{FILEMODES:perms} %{FILENAMES}\n]" ${rpms}
                  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" contents "${listing}")
  list(SORT contents)
  set(expected "-rw-r--r-- /usr/share/doc/gopjoin/README.md"
      "-rw-r--r-- /usr/share/licenses/gopjoin/LICENSE" "-rw-r--r-- /usr/share/man/man1/gopjoin.1.gz"
      "-rwxr-xr-x /usr/bin/gopjoin" "drwxr-xr-x /usr/share/doc/gopjoin"
      "drwxr-xr-x /usr/share/licenses/gopjoin")
  if(NOT status EQUAL 0 OR NOT contents STREQUAL expected)
    string(REPLACE ";" "\n" contents "${contents}")
    string(REPLACE ";" "\n" expected "${expected}")
    fail("the RPM holds (rpm -qp: status ${status}):\n${contents}\nexpected:\n${expected}\n${errors}")
  endif()
  # rpm's own install into a root of its own, with a database of its own;
  # --nodeps, as that root has no package that provides rpm's own features
  set(root ${folder}/root)
  execute_process(COMMAND ${rpm} --root ${root} --initdb RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    fail("rpm --root --initdb: status ${status}\n${output}")
  endif()
  execute_process(COMMAND ${rpm} --root ${root} -i --nodeps ${rpms} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT EXISTS ${root}/usr/bin/gopjoin)
    fail("rpm --root -i: status ${status}\n${output}")
  endif()
  execute_process(COMMAND gzip -dc ${root}/usr/share/man/man1/gopjoin.1.gz OUTPUT_VARIABLE page
                  RESULT_VARIABLE status)
  file(READ ${SOURCE_DIR}/doc/gopjoin.1 text)
  if(NOT status EQUAL 0 OR NOT page STREQUAL text)
    fail("the RPM's gopjoin.1.gz is not doc/gopjoin.1 as it is now; build again")
  endif()
  execute_process(COMMAND ${root}/usr/bin/gopjoin RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status EQUAL 10 OR NOT output MATCHES "^This program connects some m2t files per GOP.\n")
    fail("the installed gopjoin gave status ${status} and printed: ${output}")
  endif()
  check_join(${folder}/join ${root}/usr/bin/gopjoin)
  # and removed again: none of its files or folders is left
  execute_process(COMMAND ${rpm} --root ${root} -e gopjoin RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB_RECURSE left ${root}/usr/*)
  if(NOT status EQUAL 0 OR left OR EXISTS ${root}/usr/share/doc/gopjoin
     OR EXISTS ${root}/usr/share/licenses/gopjoin)
    fail("rpm --root -e: status ${status}, left: ${left}\n${output}")
  endif()
  file(REMOVE_RECURSE ${root} ${folder}/join)

elseif(CHECK STREQUAL "rpmlint")
  find_program(rpmlint rpmlint)
  if(NOT rpmlint)
    message("SKIPPED: rpmlint is not installed (Debian package rpmlint)")
    return()
  endif()
  file(GLOB rpms ${BUILD_DIR}/rpm-check/gopjoin-${VERSION}-*.rpm)
  if(NOT rpms)
    fail("no package in ${BUILD_DIR}/rpm-check: the rpm check makes it")
  endif()
  # the filters of tests/rpmlint.toml, each with its reason in doc/packaging.md;
  # any other error or warning fails
  execute_process(COMMAND ${rpmlint} --config ${SOURCE_DIR}/tests/rpmlint.toml ${rpms}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  message("${output}")
  if(NOT status EQUAL 0 OR NOT output MATCHES "0 errors, 0 warnings")
    fail("rpmlint: status ${status}\n${output}${errors}")
  endif()

elseif(CHECK STREQUAL "rpm-releases")
  # The README says which rpm the RPM needs ("rpm X or later") and names the
  # releases it installs on. The package may need no rpm feature newer than
  # X, every release named must have rpm X, and the binary must need no
  # library (the README says it brings its own).
  set(release_rpm "RHEL 8=4.14" "RHEL 9=4.16" "RHEL 10=4.19" "openSUSE Leap 15=4.14"
      "openSUSE Leap 16=4.20" "Fedora 40=4.19" "Fedora 41=4.20")
  # the rpm release that first knew each rpmlib() feature
  set(feature_rpm "CompressedFileNames=3.0.4" "PayloadFilesHavePrefix=4.0"
      "PayloadIsXz=4.7" "PayloadIsZstd=4.14" "FileDigests=4.6" "PartialHardlinkSets=4.0.4"
      "ScriptletInterpreterArgs=4.0.3" "VersionedDependencies=3.0.3" "ExplicitPackageProvide=4.0"
      "RichDependencies=4.12" "TildeInVersions=4.10" "LargeFiles=4.12" "FileCaps=4.6.1"
      "CaretInVersions=4.15")
  file(READ ${SOURCE_DIR}/README.md readme)
  string(REGEX MATCHALL "rpm [0-9]+\\.[0-9]+ or later([^.]|\\.[0-9])*" claims "${readme}")
  list(LENGTH claims claimCount)
  if(NOT claimCount EQUAL 1)
    fail("README.md says ${claimCount} times \"rpm X or later\", not once: ${claims}")
  endif()
  string(REGEX MATCH "^rpm ([0-9.]+)" _ "${claims}")
  set(claimed ${CMAKE_MATCH_1})
  set(problems "")
  set(named "(RHEL|Fedora|openSUSE Leap)[ \n]+[0-9]+")
  string(REGEX MATCHALL "${named}" releases "${claims}")
  if(NOT releases)
    string(APPEND problems "README.md's \"${claims}\" names no release\n")
  endif()
  check_releases("${claims}" "${named}" "${release_rpm}" rpm ${claimed} README.md wrong)
  string(APPEND problems "${wrong}")
  find_program(rpm rpm)
  file(GLOB rpms ${BUILD_DIR}/rpm-check/gopjoin-${VERSION}-*.rpm)
  if(NOT rpm OR NOT rpms)
    fail("no rpm, or no package in ${BUILD_DIR}/rpm-check: the rpm check makes it")
  endif()
  execute_process(COMMAND ${rpm} -qp --requires ${rpms} OUTPUT_VARIABLE requires
                  RESULT_VARIABLE status)
  string(REGEX MATCHALL "[^\n]+" requires "${requires}")
  foreach(requirement ${requires})
    if(NOT requirement MATCHES "^rpmlib\\(([A-Za-z]+)\\)")
      string(APPEND problems "the RPM requires ${requirement}, which a system may lack\n")
      continue()
    endif()
    set(feature ${CMAKE_MATCH_1})
    version_of("${feature_rpm}" ${feature} version)
    if(version STREQUAL "")
      string(APPEND problems "the RPM needs rpmlib(${feature}), of an rpm this check does not know\n")
    elseif(claimed VERSION_LESS version)
      string(APPEND problems "the RPM needs rpmlib(${feature}) of rpm ${version}; README.md says rpm ${claimed}\n")
    endif()
  endforeach()
  message("README.md: rpm ${claimed} or later, for ${releases}; the RPM requires: ${requires}")
  if(NOT problems STREQUAL "")
    fail("${problems}")
  endif()
  check_static(${BUILD_DIR}/gopjoin)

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

elseif(CHECK STREQUAL "messages")
  message_formats(formats)
  if(formats STREQUAL "")
    fail("found no message format (a string literal ending in \\n) in splicer/ or cli/")
  endif()

  # the man page: the tag line after each .TP or .TQ of the MESSAGES section
  file(STRINGS ${SOURCE_DIR}/doc/gopjoin.1 page_lines)
  set(man_messages)
  set(in_messages FALSE)
  set(tag_next FALSE)
  foreach(line IN LISTS page_lines)
    if(line MATCHES "^\\.SH")
      set(in_messages FALSE)
      if(line MATCHES "^\\.SH +\"?MESSAGES\"?$")
        set(in_messages TRUE)
      endif()
    elseif(in_messages AND line MATCHES "^\\.T[PQ]")
      set(tag_next TRUE)
    elseif(tag_next)
      man_line_text("${line}" text)
      list(APPEND man_messages "${text}")
      set(tag_next FALSE)
    endif()
  endforeach()

  # (the README leaves the full list to the man page)
  set(problems "")
  foreach(format file IN ZIP_LISTS formats formats_FILES)
    format_in_texts("${format}" "${man_messages}" found)
    if(NOT found)
      decode("${format}" shown)
      string(APPEND problems "doc/gopjoin.1 lacks the message \"${shown}\\n\" of ${file} (a tag under MESSAGES)\n")
    endif()
  endforeach()
  foreach(text ${man_messages})
    set(printed FALSE)
    foreach(format ${formats})
      format_in_texts("${format}" "${text}" printed)
      if(printed)
        break()
      endif()
    endforeach()
    if(NOT printed)
      decode("${text}" shown)
      string(APPEND problems "doc/gopjoin.1 lists \"${shown}\" under MESSAGES, which the code does not print\n")
    endif()
  endforeach()
  if(NOT problems STREQUAL "")
    fail("${problems}")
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
  # dpkg's own install into a root of its own: the files land where the
  # package says, with their modes (libc6 is the system's, not the root's)
  set(installed ${folder}/installed)
  file(MAKE_DIRECTORY ${installed}/var/lib/dpkg/info ${installed}/var/lib/dpkg/updates)
  file(TOUCH ${installed}/var/lib/dpkg/status)
  find_program(dpkg dpkg)
  execute_process(COMMAND ${dpkg} --root=${installed} --log=/dev/null --force-depends
                          --force-not-root --force-script-chrootless --install ${deb}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT EXISTS ${installed}/usr/bin/gopjoin)
    fail("dpkg --root --install: status ${status}\n${output}")
  endif()
  execute_process(COMMAND ${installed}/usr/bin/gopjoin RESULT_VARIABLE status
                  OUTPUT_VARIABLE output)
  if(NOT status EQUAL 10 OR NOT output MATCHES "^This program connects some m2t files per GOP.\n")
    fail("the installed gopjoin gave status ${status} and printed: ${output}")
  endif()
  check_join(${folder}/join ${installed}/usr/bin/gopjoin)
  file(REMOVE_RECURSE ${root} ${installed} ${folder}/join)

elseif(CHECK STREQUAL "lintian")
  find_program(lintian lintian)
  if(NOT lintian)
    message("SKIPPED: lintian is not installed (Debian package lintian)")
    return()
  endif()
  file(GLOB deb ${BUILD_DIR}/deb-check/gopjoin_${VERSION}_*.deb)
  if(NOT deb)
    fail("no package in ${BUILD_DIR}/deb-check: the deb check makes it")
  endif()
  # every tag shown, and any one fails
  execute_process(COMMAND ${lintian} --display-level ">=pedantic" --display-experimental
                          --fail-on error,warning,info,pedantic,experimental ${deb}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    fail("lintian: status ${status}\n${output}${errors}")
  endif()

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

elseif(CHECK STREQUAL "glibc")
  # The oldest glibc the package runs on is the newest GLIBC_ symbol version
  # its binary imports. The package's Depends, the fallback Depends of
  # cmake/packaging.cmake (a build without dpkg-shlibdeps) and every "glibc X
  # or later" of the documents must all say that version, and every release
  # a claim names must have it.
  set(release_glibc "Debian 11=2.31" "Debian 12=2.36" "Debian 13=2.41"
      "Ubuntu 20.04=2.31" "Ubuntu 22.04=2.35" "Ubuntu 24.04=2.39")
  file(READ ${SOURCE_DIR}/cmake/packaging.cmake packaging)
  if(NOT packaging MATCHES "CPACK_DEBIAN_PACKAGE_DEPENDS \"libc6 \\(>= ([0-9.]+)\\)\"")
    fail("cmake/packaging.cmake sets no fallback Depends \"libc6 (>= X)\"")
  endif()
  set(fallback ${CMAKE_MATCH_1})
  set(problems "")
  file(GLOB documents RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/README.md ${SOURCE_DIR}/doc/*.md)
  set(claims 0)
  foreach(document ${documents})
    file(READ ${SOURCE_DIR}/${document} text)
    # a claim and what follows it up to the end of its sentence
    string(REGEX MATCHALL "glibc [0-9]+\\.[0-9]+ or later([^.]|\\.[0-9])*" found "${text}")
    foreach(claim ${found})
      math(EXPR claims "${claims} + 1")
      string(REGEX MATCH "^glibc ([0-9.]+)" _ "${claim}")
      set(claimed ${CMAKE_MATCH_1})
      if(NOT claimed VERSION_EQUAL fallback)
        string(APPEND problems "${document} says glibc ${claimed}, cmake/packaging.cmake's fallback Depends ${fallback}\n")
      endif()
      check_releases("${claim}" "(Debian|Ubuntu)[ \n]+[0-9.]+[0-9]" "${release_glibc}" glibc
                     ${claimed} ${document} wrong)
      string(APPEND problems "${wrong}")
    endforeach()
  endforeach()
  if(claims EQUAL 0)
    string(APPEND problems "no document says which glibc the package needs (\"glibc X or later\")\n")
  endif()
  if(NOT problems STREQUAL "")
    fail("${problems}")
  endif()

  # the binary and the package made from this build
  file(STRINGS ${BUILD_DIR}/CMakeCache.txt linker_flags REGEX "^CMAKE_EXE_LINKER_FLAGS:")
  if(NOT linker_flags MATCHES "-static-libstdc\\+\\+")
    message("SKIPPED: the documents and the fallback Depends agree (glibc ${fallback}); "
            "this build is not the package build (the package-deb preset), whose binary they describe")
    return()
  endif()
  find_program(objdump objdump)
  find_program(dpkg_deb dpkg-deb)
  if(NOT objdump OR NOT dpkg_deb)
    message("SKIPPED: objdump (binutils) or dpkg-deb (dpkg) is not installed")
    return()
  endif()
  execute_process(COMMAND ${objdump} -T ${BUILD_DIR}/gopjoin RESULT_VARIABLE status
                  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${symbols}")
  if(NOT status EQUAL 0 OR versions STREQUAL "")
    fail("objdump -T ${BUILD_DIR}/gopjoin: status ${status}, no GLIBC_ symbol version\n${errors}")
  endif()
  set(newest 0)
  foreach(version ${versions})
    string(REPLACE "GLIBC_" "" version ${version})
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  string(REGEX MATCHALL "[^\n]*\\(GLIBC_${newest}\\)[^\n]*" newest_symbols "${symbols}")
  string(REGEX REPLACE "[^;]* " "" newest_symbols "${newest_symbols}")
  file(GLOB deb ${BUILD_DIR}/deb-check/gopjoin_${VERSION}_*.deb)
  if(NOT deb)
    fail("no package in ${BUILD_DIR}/deb-check: the deb check makes it")
  endif()
  execute_process(COMMAND ${dpkg_deb} --field ${deb} Depends OUTPUT_VARIABLE depends
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT depends MATCHES "(^|, )libc6 \\(>= ([0-9.]+)\\)(,|$)")
    fail("the package depends on \"${depends}\", without libc6 (>= X)")
  endif()
  set(packaged ${CMAKE_MATCH_2})
  message("newest glibc symbol version: ${newest} (${newest_symbols}); "
          "package: Depends ${depends}; fallback ${fallback}")
  if(NOT packaged VERSION_EQUAL newest)
    string(APPEND problems "the package depends on libc6 (>= ${packaged}), its binary needs glibc ${newest}\n")
  endif()
  if(NOT fallback VERSION_EQUAL newest)
    string(APPEND problems "cmake/packaging.cmake's fallback Depends says glibc ${fallback}, the binary needs ${newest} (and the documents say ${fallback})\n")
  endif()
  if(NOT problems STREQUAL "")
    fail("${problems}")
  endif()

else()
  fail("unknown check: ${CHECK}")
endif()
