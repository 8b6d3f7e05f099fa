# The read modes' names, from the one list of them, splicer/read_modes.def,
# in its order: the test variants follow it, so a mode added there is tested
# by itself. Each mode is a line `READ_MODE(kName, "name")` of its own; any
# other line that starts with READ_MODE is an error, so a mode is never
# dropped unseen.
#
#   gopjoin_read_modes(VARIABLE)
function(gopjoin_read_modes variable)
  set(list_file ${PROJECT_SOURCE_DIR}/splicer/read_modes.def)
  # configure again when the list changes
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} entries REGEX "^READ_MODE")
  set(names)
  foreach(entry ${entries})
    if(NOT entry MATCHES "^READ_MODE\\(k[A-Za-z]+, \"([a-z-]+)\"\\)[ \t\r]*$")
      message(FATAL_ERROR "${list_file}: not a read mode's line: ${entry}")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  if(NOT "automatic" IN_LIST names)
    message(FATAL_ERROR "no read modes found in ${list_file}")
  endif()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# The modes the end-to-end programs run in, a variant each: every mode but
# unseekable, a file read as a pipe is, from memory: every variant's pipe
# tests read pipes so, and from-memory reads files from memory.
#
#   gopjoin_variant_modes(VARIABLE)
function(gopjoin_variant_modes variable)
  gopjoin_read_modes(modes)
  list(REMOVE_ITEM modes unseekable)
  set(${variable} ${modes} PARENT_SCOPE)
endfunction()
