# Installation and packages: bin/gopjoin, the man page and the docs under the
# prefix; a Debian package on Linux, a zip with gopjoin.exe, README.md and
# LICENSE at its top level on Windows.
include(GNUInstallDirs)

if(WIN32)
  # a zip is unpacked anywhere: everything sits side by side
  set(gopjoin_bin_dir .)
  set(gopjoin_doc_dir .)
else()
  set(gopjoin_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(gopjoin_doc_dir ${CMAKE_INSTALL_DOCDIR})
  install(FILES doc/gopjoin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(TARGETS gopjoin RUNTIME DESTINATION ${gopjoin_bin_dir})
install(FILES README.md LICENSE DESTINATION ${gopjoin_doc_dir})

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
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # the summary is the first line; this is the long description under it
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "gopjoin joins MPEG-2 transport-stream files (.m2t), such as a camcorder's\n"
      "recording split into parts, into one file, cutting every input at GOP\n"
      "boundaries. It copies every complete GOP byte for byte, reports every\n"
      "GOP on standard output and ends with a status that says how the run went.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  # Depends comes from the binary itself: libc only, as the package build
  # links the C++ runtime statically (see the package-deb preset)
  find_program(gopjoin_dpkg_shlibdeps dpkg-shlibdeps)
  if(gopjoin_dpkg_shlibdeps)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
  endif()
endif()

include(CPack)
