# Builds the outside project (consumer/) against the source tree itself, as
# a project gets qvx17 without installing it: with add_subdirectory
# (-DFROM=subdirectory) or with FetchContent from the local tree
# (-DFROM=fetchcontent). It builds the consumer's programs, which build the
# libraries they link, runs them as run_install_test.cmake runs its own, and
# lists the consumer's tests: the consumer's one alone, since qvx17, not
# the project at the top, adds none of its own.
#   cmake -DFROM=subdirectory|fetchcontent -DSOURCE_DIR=... -DWORK_DIR=...
#         [-DTOOLCHAIN_FILE=...] [-DC_COMPILER=... -DCXX_COMPILER=...] [-DWITH_SIM=OFF]
#         [-DEMULATOR=wine] [-DEXE_SUFFIX=.exe] [-DWINDOWS=1] [-DJOBS=n]
#         -P run_source_tree_test.cmake
# The consumer is built with the build's compilers (or toolchain file) and
# its choice of the simulator, and no other setting of the build: those are
# the project's that includes qvx17.
foreach(var FROM SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/consumer_runs.cmake)
# The consumer puts each program's DLLs beside it itself.
set(dll_dir "")

set(configure -DQVX17_FROM=${FROM} -DQVX17_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN_FILE)
  list(APPEND configure --toolchain ${TOOLCHAIN_FILE})
else()
  foreach(language C CXX)
    if(${language}_COMPILER)
      list(APPEND configure -DCMAKE_${language}_COMPILER=${${language}_COMPILER})
    endif()
  endforeach()
endif()
if(DEFINED WITH_SIM)
  list(APPEND configure -DQV_WITH_SIM=${WITH_SIM})
endif()
if(NOT JOBS)
  set(JOBS 1)
endif()
set(build ${WORK_DIR}/consumer)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${build} ${configure})
run(${CMAKE_COMMAND} --build ${build} --target consumer consumer_shared --parallel ${JOBS})
expect_run(${build}/consumer${EXE_SUFFIX})
expect_run(${build}/consumer_shared${EXE_SUFFIX})

get_filename_component(cmake_bin ${CMAKE_COMMAND} DIRECTORY)
run(${cmake_bin}/ctest --test-dir ${build} -N)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" listed "${run_output}")
list(TRANSFORM listed REPLACE "^Test +#[0-9]+: " "")
if(NOT listed STREQUAL "consumer_runs_on_the_simulated_board")
  message(FATAL_ERROR "the consumer lists other tests than its own:\n${run_output}")
endif()
