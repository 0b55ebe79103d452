# What this machine lacks for the tests and the benchmarks is said where it
# counts, not when the build is configured: a configure for kq5_test alone
# (the README's first command) needs none of it and hears nothing of it.
# Each missing piece is said
#   - by the test that stands in for the tests it prevents: it fails, with
#     its message, until the piece is there (need_prerequisite.cmake);
#   - and when the build is built whole: the target qv_prerequisites, in ALL
#     but needed by no program, prints one line for each (a build of
#     kq5_test alone does not run it).

# A test named <test> that fails with <message>, standing in for the tests
# that this build could not make, and <notice> said when the build is built.
#   qv_missing_prerequisite(<test> NOTICE <notice> MESSAGE <message>)
function(qv_missing_prerequisite test)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NOTICE;MESSAGE" "")
  if(NOT arg_NOTICE OR NOT arg_MESSAGE OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qv_missing_prerequisite(<test> NOTICE <notice> MESSAGE <message>)")
  endif()
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} "-DMESSAGE=${arg_MESSAGE}"
      -P ${PROJECT_SOURCE_DIR}/cmake/need_prerequisite.cmake)
  qv_build_notice("${arg_NOTICE}")
endfunction()

# A line said when the build is built whole: what it leaves out and why.
#   qv_build_notice(<line>)
function(qv_build_notice line)
  # A semicolon in the line would split the list: it is kept as the
  # generator expression that the target's command turns back into one.
  string(REPLACE ";" "$<SEMICOLON>" line "${line}")
  set_property(GLOBAL APPEND PROPERTY QV_BUILD_NOTICES "${line}")
endfunction()

# The target that says them, made once every folder has added its own
# (called at the end of the top CMakeLists.txt).
function(qv_prerequisite_notices)
  get_property(notices GLOBAL PROPERTY QV_BUILD_NOTICES)
  if(NOT notices)
    return()
  endif()
  set(commands)
  foreach(notice IN LISTS notices)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E echo "-- ${notice}")
  endforeach()
  add_custom_target(qv_prerequisites ALL ${commands} VERBATIM)
endfunction()

# The first of <candidates> that imports every one of <modules>, in <var>
# (empty when none does), and the size of its pointers in
# <var>_POINTER_SIZE; with POINTER_SIZE <n>, only one whose pointers have n
# bytes counts (an interpreter that loads this build's libraries).
#   qv_find_python(<var> IMPORTS <module>... CANDIDATES <interpreter>...
#                  [POINTER_SIZE <n>])
function(qv_find_python var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "POINTER_SIZE" "IMPORTS;CANDIDATES")
  list(JOIN arg_IMPORTS ", " imports)
  set(found "")
  set(found_pointer_size "")
  foreach(candidate IN LISTS arg_CANDIDATES)
    execute_process(
      COMMAND ${candidate} -c "import struct, ${imports}; print(struct.calcsize('P'))"
      RESULT_VARIABLE rc OUTPUT_VARIABLE pointer_size ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND (NOT arg_POINTER_SIZE OR pointer_size EQUAL arg_POINTER_SIZE))
      set(found ${candidate})
      set(found_pointer_size ${pointer_size})
      break()
    endif()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
  set(${var}_POINTER_SIZE "${found_pointer_size}" PARENT_SCOPE)
endfunction()
