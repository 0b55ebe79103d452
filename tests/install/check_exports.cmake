# A shared library exports exactly the names it offers and nothing else: no
# simulator, no internal operation, no C++ runtime symbol of its own. What it
# offers is its list EXPORTS (devaccess/exports.txt, board/exports.txt,
# diag/exports.txt), read
# as the build reads it.
#   cmake -DLIBRARY=... -DEXPORTS=.../exports.txt -DNM=... -P check_exports.cmake
#         (ELF: the dynamic symbols)
#   cmake -DLIBRARY=... -DEXPORTS=.../exports.txt -DOBJDUMP=... -P check_exports.cmake
#         (a Windows DLL's export table)
# An ELF library must also carry its versioned soname, SONAME (libX.so.1),
# which READELF shows.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QvExports.cmake)

# What `tool` prints about the library, in `out`.
function(inspect tool)
  execute_process(COMMAND ${tool} ${ARGN} ${LIBRARY}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tool} failed on ${LIBRARY}: ${err}")
  endif()
  set(out "${text}" PARENT_SCOPE)
endfunction()

set(names)
if(OBJDUMP)
  inspect(${OBJDUMP} -p)
  # The name table follows "[Ordinal/Name Pointer] Table" (its wording varies
  # between binutils versions) as lines "\t[   0] Name".
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  set(in_table FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "Name Pointer.*Table")
      set(in_table TRUE)
    elseif(in_table AND line MATCHES "^[ \t]*[[] *[0-9]+[]] ([^ ]+)$")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(in_table AND NOT line MATCHES "^[ \t]*[[]")
      set(in_table FALSE)
    endif()
  endforeach()
else()
  inspect(${NM} -D --defined-only)
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; only the code and data the library defines.
    if(line MATCHES "^[0-9a-fA-F]+ [TDBRVW] ([^ ]+)$")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
endif()
list(SORT names)
qv_read_exports(${EXPORTS} expected)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected (${EXPORTS}): ${expected}")
endif()

if(SONAME)
  inspect(${READELF} -d)
  if(NOT out MATCHES "\\(SONAME\\)[^\n]*\\[${SONAME}\\]")
    message(FATAL_ERROR "${LIBRARY} has not the soname ${SONAME}:\n${out}")
  endif()
endif()
