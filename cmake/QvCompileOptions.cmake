# Options shared by every target of the project, collected in one interface
# target so that each folder only has to link `qv_options`.
add_library(qv_options INTERFACE)

if(MSVC)
  target_compile_options(qv_options INTERFACE /W4 /fp:precise)
  if(QV_WERROR)
    target_compile_options(qv_options INTERFACE /WX)
  endif()
else()
  target_compile_options(qv_options INTERFACE -Wall -Wextra)
  if(QV_WERROR)
    target_compile_options(qv_options INTERFACE -Werror)
  endif()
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

# A shared library of the project exports only what the version script `map`
# lists (ELF), with a versioned soname (libX.so.1 from the project's major
# version), and every symbol resolved at link time, so that a missing one
# shows in the build and not when a program loads the library. Not under
# clang's sanitizers: clang links their runtime into the program alone, and
# a shared library's references to it stay open until the program loads it.
function(qv_shared_library target map)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  if(WIN32)
    return()
  endif()
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  if(NOT ((QV_SANITIZE OR QV_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()
