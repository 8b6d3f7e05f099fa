# The read modes' names, from their one table, kReadModes in
# splicer/read_path.h (one `{ReadMode::kX, "name"},` a line), in its order:
# the test variants follow it, so a mode added there is tested by itself.
#
#   gopjoin_read_modes(VARIABLE)
function(gopjoin_read_modes variable)
  set(header ${PROJECT_SOURCE_DIR}/splicer/read_path.h)
  # configure again when the table changes
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(STRINGS ${header} entries REGEX "^ *{ReadMode::k[A-Za-z]+, \"[a-z-]+\"},")
  set(names)
  foreach(entry ${entries})
    string(REGEX REPLACE "^ *{ReadMode::k[A-Za-z]+, \"([a-z-]+)\"},.*" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  if(NOT "automatic" IN_LIST names)
    message(FATAL_ERROR "no read modes found in ${header}")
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
