# Makes the Windows installer of a Windows build, run as
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DVERSION=... -DARCH=x86|x64 -DEXE=...
#         -DSTRIP=... -DWIXL=... -DMSIBUILD=... -DMSIINFO=... -DOUTPUT=....msi -P make-msi.cmake
# wixl (Debian's wixl 0.101) makes it from cmake/gopjoin.wxs.in; it has no
# Environment element, so msibuild (msitools) adds the Environment table's
# row that puts the program folder on the system's PATH, and the actions
# that write it at install and take it out again at removal.
cmake_minimum_required(VERSION 3.20)

set(stage ${BUILD_DIR}/msi-stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
file(COPY ${EXE} ${BUILD_DIR}/README.txt ${BUILD_DIR}/gopjoin-drop.cmd ${SOURCE_DIR}/LICENSE
     DESTINATION ${stage})
execute_process(COMMAND ${STRIP} ${stage}/gopjoin.exe RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${STRIP} ${stage}/gopjoin.exe: status ${status}")
endif()

# One upgrade code per target, the same for every version, so that a newer
# installer replaces an older one; the components' ids stay as long as their
# files and folders do.
if(ARCH STREQUAL "x64")
  set(UPGRADE_CODE 6f0d3a52-3c1e-4f7b-9d0e-2a8b51c7e064)
  set(PROGRAM_GUID 6f0d3a52-3c1e-4f7b-9d0e-2a8b51c7e101)
  set(SENDTO_GUID 6f0d3a52-3c1e-4f7b-9d0e-2a8b51c7e102)
  set(PROGRAM_FILES ProgramFiles64Folder)
  set(PLATFORM x64)
  set(WIN64 yes)
  set(INSTALLER_VERSION 200)
else()
  set(UPGRADE_CODE 6f0d3a52-3c1e-4f7b-9d0e-2a8b51c7e086)
  set(PROGRAM_GUID 6f0d3a52-3c1e-4f7b-9d0e-2a8b51c7e001)
  set(SENDTO_GUID 6f0d3a52-3c1e-4f7b-9d0e-2a8b51c7e002)
  set(PROGRAM_FILES ProgramFilesFolder)
  set(PLATFORM x86)
  set(WIN64 no)
  set(INSTALLER_VERSION 200)
endif()
configure_file(${SOURCE_DIR}/cmake/gopjoin.wxs.in ${stage}/gopjoin.wxs @ONLY)

set(msi ${stage}/gopjoin.msi)
# the files' Source names are relative: wixl takes absolute ones for missing
execute_process(COMMAND ${WIXL} --arch ${ARCH} -o ${msi} gopjoin.wxs WORKING_DIRECTORY ${stage}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl: status ${status}\n${output}")
endif()

# Tables in msibuild's text form (IDT): the column names, their types, the
# table's name and key, then the rows. "=-*PATH": set at install, removed at
# removal, in the system's environment (a per-machine install); "[~];" in
# front of the value appends it to what PATH holds, and removes only it.
file(WRITE ${stage}/Environment.idt
     "Environment\tName\tValue\tComponent_\n"
     "s72\tl255\tL255\ts72\n"
     "Environment\tEnvironment\n"
     "PATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n")
# The actions at their places in Windows Installer's suggested sequence:
# the old value out before the files go, the new one in after they are there.
execute_process(COMMAND ${MSIINFO} export ${msi} InstallExecuteSequence
                OUTPUT_VARIABLE sequence RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT sequence MATCHES "InstallFiles\t\t4000")
  message(FATAL_ERROR "msiinfo export ${msi} InstallExecuteSequence: status ${status}\n${sequence}")
endif()
string(REGEX REPLACE "\r?\n$" "" sequence "${sequence}")
file(WRITE ${stage}/InstallExecuteSequence.idt
     "${sequence}\n"
     "RemoveEnvironmentStrings\t\t3300\n"
     "WriteEnvironmentStrings\t\t5200\n")
execute_process(COMMAND ${MSIBUILD} ${msi} -i ${stage}/Environment.idt
                        ${stage}/InstallExecuteSequence.idt
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msibuild: status ${status}\n${output}")
endif()
file(RENAME ${msi} ${OUTPUT})
