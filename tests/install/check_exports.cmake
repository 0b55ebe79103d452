# The shared library exports its seven entry points and nothing else: no
# simulator, no internal operation, no C++ runtime symbol of its own.
#   cmake -DLIBRARY=... -DNM=... -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; only the code and data the library defines.
  if(line MATCHES "^[0-9a-fA-F]+ [TDBRVW] ([^ ]+)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT names)
set(expected CloseTavrin InitTavrin QVX17HW_Close QVX17HW_Init QVX17HW_outp qv_inp qv_outp)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
