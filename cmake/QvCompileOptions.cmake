# Options shared by every target of the project, collected in one interface
# target so that each folder only has to link `qv_options`.
add_library(qv_options INTERFACE)

# Warnings are errors where CMAKE_COMPILE_WARNING_AS_ERROR says so (the top
# CMakeLists.txt: in CI).
if(MSVC)
  target_compile_options(qv_options INTERFACE /W4 /fp:precise)
else()
  target_compile_options(qv_options INTERFACE -Wall -Wextra)
  # The frequency, phase and cycle-count words must come out bit for bit the
  # same on every build: one IEEE 754 double rounding per operation. A fused
  # multiply-add (contraction) skips the rounding of the product, and x87
  # extended precision keeps 64-bit mantissas between operations; either one
  # turns 6.25 MHz at 100 MHz into 2^28 - 1 instead of 2^28. So: never
  # contract, and on 32-bit x86 do all double arithmetic in SSE2 registers.
  # QV_IEEE_DOUBLE tells the word arithmetic that these flags are in force
  # (board/src/ieee_double.h refuses to compile without it).
  target_compile_options(qv_options INTERFACE -ffp-contract=off -fno-fast-math)
  target_compile_definitions(qv_options INTERFACE QV_IEEE_DOUBLE)
  # 32-bit x86 is told by what the compiler targets, not by the name of the
  # host's processor: -m32 on a 64-bit host and a 32-bit MinGW build on a
  # host that calls itself AMD64 are both 32-bit x86.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("
      #if !defined(__i386__) && !defined(_M_IX86)
      #error not 32-bit x86
      #endif
      int main() { return 0; }" QV_TARGET_X86_32)
    if(QV_TARGET_X86_32)
      target_compile_options(qv_options INTERFACE -msse2 -mfpmath=sse)
    endif()
  endif()
endif()

# -fsanitize=undefined leaves out the check of double-to-integer conversions;
# the word arithmetic is exactly where one could go out of range, so it is
# named as well.
if(QV_SANITIZE)
  target_compile_options(qv_options INTERFACE
    -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(qv_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

# What the tests' own code (every program and object under tests/, not the
# libraries it tests nor the installed programs) is built with: every option
# above, and in the sanitizer builds -O0. There the sanitizers have to watch
# the libraries and programs as they ship, optimised, while the tests' own
# code, the larger part of the compile, gains nothing from optimisation.
# Target options follow the build type's flags (-O2) on the command line, so
# the last -O wins. The fuzz build keeps the tests' code optimised, for the
# fuzzers' throughput, and every other build for the warnings that only come
# with optimisation.
add_library(qv_test_options INTERFACE)
target_link_libraries(qv_test_options INTERFACE qv_options)
if(QV_SANITIZE AND NOT QV_FUZZ)
  target_compile_options(qv_test_options INTERFACE -O0)
endif()

# The fuzz build: coverage for libFuzzer in all of the project's code, which
# the fuzz targets link with -fsanitize=fuzzer (tests/fuzz), and the same
# sanitizers as above.
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang and clang++ (libFuzzer): use the preset fuzz")
  endif()
  target_compile_options(qv_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(qv_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

# A shared library of the project exports exactly the names that its list
# EXPORTS holds (one a line, see QvExports.cmake), with a versioned soname
# (libX.so.1 from the project's major version), and every symbol resolved at
# link time, so that a missing one shows in the build and not when a program
# loads the library. Not under clang's sanitizers: clang links their runtime
# into the program alone, and a shared library's references to it stay open
# until the program loads it.
#   qv_shared_library(<target> EXPORTS <list> [WINDOWS_DEF])
# On ELF the list becomes the version script <target>.map in the folder's
# build tree. On Windows, with WINDOWS_DEF, it becomes the module-definition
# file <target>.def there; without it the DLL exports what its sources mark
# dllexport, which the export test holds to the same list. A change to the
# list configures the build again, and the library is linked again when the
# file made from it changes. The list's path stays in the target's property
# QV_EXPORTS for the tests.
include(${CMAKE_CURRENT_LIST_DIR}/QvExports.cmake)
function(qv_shared_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOWS_DEF" "EXPORTS" "")
  if(NOT arg_EXPORTS OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qv_shared_library(${target} EXPORTS <list> [WINDOWS_DEF])")
  endif()
  get_filename_component(list ${arg_EXPORTS} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  qv_read_exports(${list} names)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} QV_EXPORTS ${list})
  if(WIN32)
    if(arg_WINDOWS_DEF)
      set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
      list(JOIN names "\n  " body)
      file(GENERATE OUTPUT ${def}
        CONTENT "LIBRARY $<TARGET_FILE_NAME:${target}>\nEXPORTS\n  ${body}\n")
      target_sources(${target} PRIVATE ${def})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})
    endif()
    return()
  endif()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN names ";\n    " body)
  file(GENERATE OUTPUT ${map} CONTENT "{\n  global:\n    ${body};\n  local:\n    *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  if(NOT ((QV_SANITIZE OR QV_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# On Windows, a binary's version resource: what Explorer shows under the
# file's Properties, Details, and what an installer or a bug report reads
# off the file. The project's version, in the four numbers Windows wants and
# as text.
#   qv_version_info(<target> "<what the file is>")
function(qv_version_info target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(QV_RC_FILETYPE VFT_APP)
  else()
    set(QV_RC_FILETYPE VFT_DLL)
  endif()
  set(QV_RC_DESCRIPTION "${description}")
  string(REPLACE "." "," QV_RC_NUMBERS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc}.in @ONLY)
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})
endfunction()
