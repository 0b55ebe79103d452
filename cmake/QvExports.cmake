# The list of what a shared library exports (devaccess/exports.txt,
# board/exports.txt): one C name a line; a # starts a comment that runs to
# the end of its line, and blank lines are skipped. The build makes the
# library's version script and module-definition file from it
# (qv_shared_library, QvCompileOptions.cmake) and the export test compares
# the built library with it (tests/install/check_exports.cmake), so both
# read it through the one function here, which also runs in script mode.

# The names that `file` lists, in their order, in `out`. Anything on a line
# that is not one C identifier, or a name listed twice, stops with the line.
function(qv_read_exports file out)
  file(READ ${file} text)
  # Comments may hold anything, a semicolon too, which would split a CMake
  # list: they go before the text is taken apart into lines.
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  if(text MATCHES ";")
    message(FATAL_ERROR "${file}: a ';' outside a comment")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(STRIP "${line}" name)
    if(name STREQUAL "")
      continue()
    endif()
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${file}:${number}: not one C name: '${name}'")
    endif()
    # list(FIND) rather than IN_LIST: a script run with -P sets no policy.
    list(FIND names ${name} earlier)
    if(NOT earlier EQUAL -1)
      message(FATAL_ERROR "${file}:${number}: ${name} is listed twice")
    endif()
    list(APPEND names ${name})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${file} lists no name")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
