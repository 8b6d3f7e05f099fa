# Installation and packages: bin/gopjoin, the man page and the docs under the
# prefix; a Debian package on Linux, a zip with gopjoin.exe, README.txt (the
# Windows guide, doc/windows-guide.txt), gopjoin-drop.cmd (the script to drop
# parts onto, cli/gopjoin-drop.cmd) and LICENSE at its top level on Windows.
#
# Three install components: `tool` (the binary and README.md) goes everywhere;
# `docs` (the man page as it is and LICENSE) into a prefix of the user's
# choice; `debian` only into the Debian package, which holds the man page
# compressed and the license in Debian's copyright file instead.
include(GNUInstallDirs)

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

include(CPack)

# Checks of what is shipped, by CTest (tests/package_checks.cmake says what
# each does). The documents are the same in every build, so one build checks
# them (GOPJOIN_CHECK_DOCS, on unless a preset turns it off); the package is
# checked by the build that makes the package users get (GOPJOIN_CHECK_PACKAGE:
# the package-* presets).
option(GOPJOIN_CHECK_DOCS "Check the man page, the README and the install layout" ON)
option(GOPJOIN_CHECK_PACKAGE "Check the package this build makes (the .deb or the Windows zip)" OFF)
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
                   -DOBJDUMP=${CMAKE_OBJDUMP}
                   -P ${PROJECT_SOURCE_DIR}/tests/package_checks.cmake)
  set_tests_properties(package.${check} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
  if(check MATCHES "^(install|deb|zip)$")
    # each installs or packs the build tree (cpack first builds it): one at a time
    set_tests_properties(package.${check} PROPERTIES RESOURCE_LOCK build_tree)
  endif()
endforeach()
if(GOPJOIN_CHECK_PACKAGE AND NOT WIN32)
  # lintian reads the package that the deb check made
  set_tests_properties(package.deb PROPERTIES FIXTURES_SETUP deb_package)
  set_tests_properties(package.lintian package.glibc PROPERTIES FIXTURES_REQUIRED deb_package)
endif()
