# The board programming archive needs nothing from outside but the two entry
# points it calls, qv_outp and qv_inp: no C++ runtime, so that a program in C
# links it with a C linker.
#   cmake -DARCHIVE=... -DNM=... [-DSYMBOL_PREFIX=_] -P check_board_archive.cmake
# SYMBOL_PREFIX is what the target puts before every C name (32-bit Windows: _).
execute_process(COMMAND ${NM} ${ARCHIVE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}: ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(defined)
set(needed)
foreach(line IN LISTS lines)
  if(line MATCHES "^ +U ([^ ]+)$")
    list(APPEND needed ${CMAKE_MATCH_1})
  elseif(line MATCHES "^[0-9a-fA-F]+ [TDBRVWu] ([^ ]+)$")
    list(APPEND defined ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES needed)
# Position-independent code on 32-bit x86 names the table that the linker
# itself makes; nothing outside has to provide it.
list(REMOVE_ITEM needed _GLOBAL_OFFSET_TABLE_)
if(defined)
  list(REMOVE_ITEM needed ${defined})
endif()
list(SORT needed)
set(expected "${SYMBOL_PREFIX}qv_inp;${SYMBOL_PREFIX}qv_outp")
if(NOT needed STREQUAL expected)
  message(FATAL_ERROR "the archive needs: ${needed}\nexpected only: ${expected}")
endif()
