# Installs the build tree into a scratch prefix, builds an outside project
# against it (with find_package, and with pkg-config where there is one) and
# runs it on the simulated board.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P run_install_test.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_run program)
  set(trace ${WORK_DIR}/trace.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QVSIM_TRACE=${trace} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "consumer: 0, status 0\n" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${program}: exit ${rc}\nstdout: ${out}\nstderr: ${err}")
  endif()
  file(READ ${trace} lines)
  string(FIND "${lines}" "1 6 <- 0x10\n1 6 <- 0x00\n1 6 <- 0x00\n1 6 <- 0x00\n1 7 <- 0x00\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${program}: the frequency word is not in the trace:\n${lines}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/QVX17HW.h include/qv_board.h bin/kq5_test)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed program runs too.
execute_process(COMMAND ${prefix}/bin/kq5_test RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "status: 0\n")
  message(FATAL_ERROR "installed kq5_test: exit ${rc}, output ${out}")
endif()

# find_package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/consumer
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
expect_run(${WORK_DIR}/consumer/consumer)

# pkg-config.
find_program(PKG_CONFIG pkg-config)
find_program(CC NAMES cc gcc clang)
if(PKG_CONFIG AND CC)
  file(GLOB_RECURSE pc_file ${prefix}/qvx17.pc)
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
    ${PKG_CONFIG} --cflags --libs qvx17 RESULT_VARIABLE rc OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know qvx17")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
    ${PKG_CONFIG} --variable=libdir qvx17 OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  run(${CC} ${SOURCE_DIR}/tests/install/consumer/main.c ${flags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/consumer-pc)
  expect_run(${WORK_DIR}/consumer-pc)
else()
  message(STATUS "no pkg-config or C compiler: the .pc file is not tried")
endif()
