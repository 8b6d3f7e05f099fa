# Installation and packages: bin/gopjoin, the man page and the docs under the
# prefix; on Linux a Debian package, or the tarball of a static binary or an
# RPM (GOPJOIN_PACKAGE_FORMAT); on Windows a zip with gopjoin.exe, README.txt
# (the Windows guide, doc/windows-guide.txt), gopjoin-drop.cmd (the script to
# drop parts onto, cli/gopjoin-drop.cmd) and LICENSE at its top level, and
# an installer of the same files (GOPJOIN_MSI).
#
# Three install components: `tool` (the binary and README.md) goes everywhere;
# `docs` (the man page as it is and LICENSE) into a prefix of the user's
# choice; `debian` only into the Debian package, which holds the man page
# compressed and the license in Debian's copyright file instead. Two more
# go into one package each: `rpm` (the man page compressed, the license
# where RPM distributions keep licenses) and `tarball` (the static binary,
# the man page, README.md and LICENSE side by side, in the folder the
# tarball unpacks into).
include(GNUInstallDirs)

# The one package this build makes: DEB (the Debian package), TGZ (the
# tarball of a static binary), RPM; a Windows build makes its zip whatever
# this says.
set(GOPJOIN_PACKAGE_FORMAT DEB CACHE STRING "The package this build makes: DEB, TGZ or RPM")
set_property(CACHE GOPJOIN_PACKAGE_FORMAT PROPERTY STRINGS DEB TGZ RPM)
if(NOT GOPJOIN_PACKAGE_FORMAT MATCHES "^(DEB|TGZ|RPM)$")
  message(FATAL_ERROR "GOPJOIN_PACKAGE_FORMAT is ${GOPJOIN_PACKAGE_FORMAT}, not DEB, TGZ or RPM")
endif()

if(WIN32)
  # a zip is unpacked anywhere: everything sits side by side. Its README.txt
  # is the Windows user's guide and gopjoin-drop.cmd the script that parts
  # are dropped onto, both with the CR LF line ends of Windows text (cmd
  # can miss a label in a batch file with bare LF ends). Both are written
  # into the build folder, the script beside gopjoin.exe, where the tests
  # run it.
  foreach(text doc/windows-guide.txt=README.txt cli/gopjoin-drop.cmd=gopjoin-drop.cmd)
    string(REPLACE "=" ";" text "${text}")
    list(GET text 0 source)
    list(GET text 1 shipped)
    file(READ ${PROJECT_SOURCE_DIR}/${source} content)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${PROJECT_BINARY_DIR}/${shipped} "${content}")
  endforeach()
  install(TARGETS gopjoin RUNTIME DESTINATION . COMPONENT tool)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/gopjoin-drop.cmd LICENSE
          DESTINATION . COMPONENT tool)

  # The installer, beside the zip: the same four files into the program
  # folder, the folder on PATH and a "Send to" entry (cmake/make-msi.cmake).
  option(GOPJOIN_MSI "Make the Windows installer (needs wixl and msitools)" OFF)
  if(GOPJOIN_MSI)
    find_program(GOPJOIN_WIXL wixl REQUIRED)
    find_program(GOPJOIN_MSIBUILD msibuild REQUIRED)
    find_program(GOPJOIN_MSIINFO msiinfo REQUIRED)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(msi_arch x86)
    else()
      set(msi_arch x64)
    endif()
    set(msi ${PROJECT_BINARY_DIR}/gopjoin-${PROJECT_VERSION}-windows-${msi_arch}.msi)
    add_custom_command(OUTPUT ${msi}
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${PROJECT_BINARY_DIR}
              -DVERSION=${PROJECT_VERSION} -DARCH=${msi_arch} -DEXE=$<TARGET_FILE:gopjoin>
              -DSTRIP=${CMAKE_STRIP} -DWIXL=${GOPJOIN_WIXL} -DMSIBUILD=${GOPJOIN_MSIBUILD}
              -DMSIINFO=${GOPJOIN_MSIINFO} -DOUTPUT=${msi}
              -P ${PROJECT_SOURCE_DIR}/cmake/make-msi.cmake
      DEPENDS gopjoin ${PROJECT_SOURCE_DIR}/cmake/make-msi.cmake
              ${PROJECT_SOURCE_DIR}/cmake/gopjoin.wxs.in ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/gopjoin-drop.cmd
      COMMENT "Making the installer ${msi}" VERBATIM)
    add_custom_target(msi ALL DEPENDS ${msi})
  endif()
else()
  install(TARGETS gopjoin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(CMAKE_OBJCOPY)
    # as Debian's dh_strip does: .comment only names the compilers
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/gopjoin\")
      endif()" COMPONENT tool)
  endif()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
  install(FILES doc/gopjoin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT docs)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

  # Debian's policy: manual pages and changelogs compressed with gzip -9n (no
  # name or time stamp, so the bytes depend on the text alone), the license
  # in a machine-readable copyright file.
  find_program(GOPJOIN_GZIP gzip REQUIRED)
  set(debian_dir ${PROJECT_BINARY_DIR}/debian)
  foreach(text doc/gopjoin.1 doc/changelog)
    get_filename_component(name ${text} NAME)
    add_custom_command(OUTPUT ${debian_dir}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${text} ${debian_dir}/${name}
      COMMAND ${GOPJOIN_GZIP} -9nf ${debian_dir}/${name}
      DEPENDS ${text} VERBATIM)
    list(APPEND debian_compressed ${debian_dir}/${name}.gz)
  endforeach()
  add_custom_target(debian_docs ALL DEPENDS ${debian_compressed})

  # The copyright file in the format of
  # https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/, made
  # from LICENSE: "Expat" is that format's name for the MIT license.
  file(READ LICENSE license)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE has no \"Copyright (c)\" line followed by the license text")
  endif()
  set(copyright_holders "${CMAKE_MATCH_1}")
  # each line indented by one space, an empty line written as " ."
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "\n" "\n " license_text " ${license_text}")
  file(WRITE ${debian_dir}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${PROJECT_NAME}\n"
       "\n"
       "Files: *\n"
       "Copyright: ${copyright_holders}\n"
       "License: Expat\n"
       "${license_text}\n")

  install(FILES ${debian_dir}/gopjoin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${debian_dir}/changelog.gz ${debian_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

  # The RPM: the man page compressed as in the Debian package, the license
  # where Fedora, openSUSE and RHEL keep every package's (%license).
  install(FILES ${debian_dir}/gopjoin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT rpm EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}
          COMPONENT rpm EXCLUDE_FROM_ALL)

  # The tarball: everything in the one folder it unpacks into, as the tools
  # that ship a static binary per processor lay theirs out.
  install(TARGETS gopjoin RUNTIME DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
  install(FILES README.md LICENSE doc/gopjoin.1 DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/gopjoin\")
      endif()" COMPONENT tarball EXCLUDE_FROM_ALL)
  endif()
endif()

set(CPACK_PACKAGE_NAME gopjoin)
set(CPACK_PACKAGE_VENDOR "The gopjoin developers")
set(CPACK_PACKAGE_CONTACT "The gopjoin developers <gopjoin@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(gopjoin_windows_arch x86)
  else()
    set(gopjoin_windows_arch x64)
  endif()
  set(CPACK_PACKAGE_FILE_NAME gopjoin-${PROJECT_VERSION}-windows-${gopjoin_windows_arch})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  # one package of the components Debian wants
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tool debian)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # the summary is the first line; this is the long description under it
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "gopjoin joins MPEG-2 transport-stream files (.m2t) that do not continue\n"
      "one another, such as captures started and stopped by hand, into one\n"
      "file, GOP by GOP: it skips the stray packets in front of each file's\n"
      "first GOP, copies every complete GOP byte for byte and leaves out the\n"
      "broken GOP at each file's end, so that no seam holds a broken GOP.\n"
      "Files that do continue one another (one recording split by size) go\n"
      "together whole with cat. It reports every GOP on standard output and\n"
      "ends with a status that says how the run went.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  # Depends comes from the binary itself: libc only, as the package build
  # links the C++ runtime statically (see the package-deb preset). Without
  # dpkg-shlibdeps it is the newest glibc symbol version that build imports
  # (_dl_find_object, from the unwinder of the static libgcc), which the
  # check package.glibc compares with the binary; --gc-sections keeps out the
  # static libstdc++'s random_device, which would import arc4random (2.36).
  find_program(gopjoin_dpkg_shlibdeps dpkg-shlibdeps)
  if(gopjoin_dpkg_shlibdeps)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.35)")
  endif()
endif()

# The tarball and the RPM take the place of the Debian package in the builds
# that make them.
if(NOT WIN32 AND GOPJOIN_PACKAGE_FORMAT STREQUAL "TGZ")
  set(CPACK_GENERATOR TGZ)
  # the processor as `uname -m` names it, but for the 32-bit ARM with hard
  # float, whose kernels call themselves armv7l or armv8l, and which Debian
  # and Raspberry Pi OS call armhf
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(gopjoin_linux_arch x86_64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(gopjoin_linux_arch aarch64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(gopjoin_linux_arch armhf)
  else()
    set(gopjoin_linux_arch ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_PACKAGE_FILE_NAME gopjoin-${PROJECT_VERSION}-linux-${gopjoin_linux_arch})
  set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tarball)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  # the folder it unpacks into, named as the tarball
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(NOT WIN32 AND GOPJOIN_PACKAGE_FORMAT STREQUAL "RPM")
  set(CPACK_GENERATOR RPM)
  set(CPACK_RPM_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tool rpm)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Multimedia")
  # xz, which the rpm of every release the README names reads (RHEL 8's
  # rpm 4.14 included), rather than the builder's own default
  set(CPACK_RPM_COMPRESSION_TYPE xz)
  # the folders of the file-system layout belong to the system's own package
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses /usr/share/man
      /usr/share/man/man1)
  # no /usr/lib/.build-id links: they would only serve a debuginfo package,
  # which there is none of, and two packages with one binary would clash
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\n%define packager ${CPACK_PACKAGE_CONTACT}")
  # The binary is static: it needs no library, and rpm's own reading of it
  # would only add rtld(GNU_HASH), the program interpreter's feature, which
  # a static binary does not use (its start-up code relocates it).
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
  # the Debian package's long description, line for line
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
endif()

include(CPack)

# Checks of what is shipped, by CTest (tests/package_checks.cmake says what
# each does). The documents are the same in every build, so one build checks
# them (GOPJOIN_CHECK_DOCS, on unless a preset turns it off); the package is
# checked by the build that makes the package users get (GOPJOIN_CHECK_PACKAGE:
# the package-* presets).
option(GOPJOIN_CHECK_DOCS "Check the man page, the README and the install layout" ON)
option(GOPJOIN_CHECK_PACKAGE "Check the package this build makes (the .deb, the tarball, the RPM or the Windows zip)" OFF)
set(package_checks)
if(GOPJOIN_CHECK_DOCS)
  list(APPEND package_checks man-page messages readme-version changelog-version)
  if(NOT WIN32)
    list(APPEND package_checks install glibc)
  endif()
endif()
if(GOPJOIN_CHECK_PACKAGE)
  if(WIN32)
    list(APPEND package_checks zip)
  elseif(GOPJOIN_PACKAGE_FORMAT STREQUAL "TGZ")
    list(APPEND package_checks tarball)
  elseif(GOPJOIN_PACKAGE_FORMAT STREQUAL "RPM")
    list(APPEND package_checks rpm rpmlint rpm-releases)
  else()
    list(APPEND package_checks deb lintian glibc)
  endif()
endif()
list(REMOVE_DUPLICATES package_checks)
foreach(check ${package_checks})
  add_test(NAME package.${check}
           COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DBUILD_DIR=${PROJECT_BINARY_DIR} -DVERSION=${PROJECT_VERSION}
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DM2TGEN=$<TARGET_FILE:m2tgen>
                   -DOBJDUMP=${CMAKE_OBJDUMP} -DPROCESSOR=${CMAKE_SYSTEM_PROCESSOR}
                   -P ${PROJECT_SOURCE_DIR}/tests/package_checks.cmake)
  set_tests_properties(package.${check} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  if(check MATCHES "^(install|deb|zip|tarball|rpm)$")
    # each installs or packs the build tree (cpack first builds it): one at a time
    set_tests_properties(package.${check} PROPERTIES RESOURCE_LOCK build_tree)
  endif()
endforeach()
if(GOPJOIN_CHECK_PACKAGE AND NOT WIN32 AND GOPJOIN_PACKAGE_FORMAT STREQUAL "DEB")
  # lintian reads the package that the deb check made
  set_tests_properties(package.deb PROPERTIES FIXTURES_SETUP deb_package)
  set_tests_properties(package.lintian package.glibc PROPERTIES FIXTURES_REQUIRED deb_package)
endif()
# The installer under Wine: installed, used through PATH and Send to, and
# removed without a trace (tests/msi_test.sh)
if(GOPJOIN_CHECK_PACKAGE AND WIN32 AND GOPJOIN_MSI AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME package.msi
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/msi_test.sh ${msi} ${PROJECT_BINARY_DIR}
                   ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(package.msi PROPERTIES TIMEOUT 300)
endif()
if(GOPJOIN_CHECK_PACKAGE AND NOT WIN32 AND GOPJOIN_PACKAGE_FORMAT STREQUAL "RPM")
  # rpmlint and the releases' check read the package that the rpm check made
  set_tests_properties(package.rpm PROPERTIES FIXTURES_SETUP rpm_package)
  set_tests_properties(package.rpmlint package.rpm-releases PROPERTIES FIXTURES_REQUIRED rpm_package)
endif()
