# Installs the build tree into a scratch prefix, builds an outside project
# against it (with find_package, and with pkg-config where there is one) and
# runs it on the simulated board; in a build without the simulator
# (-DWITH_SIM=OFF), on the build's hardware backend, which finds no card here.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=1.0.0 -DSOVERSION=1
#         [-DTOOLCHAIN_FILE=...] [-DWITH_SIM=OFF]
#         [-DC_COMPILER=... -DC_FLAGS=...] [-DEMULATOR=wine] [-DEXE_SUFFIX=.exe] [-DWINDOWS=1]
#         -P run_install_test.cmake
# A cross build (TOOLCHAIN_FILE, EMULATOR) builds the outside project with the
# same cross compiler and runs the programs under the emulator. On Windows a
# program finds its DLLs beside itself, so they are put there.
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR VERSION SOVERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/consumer_runs.cmake)
# The DLLs beside each program built against the install (on Windows).
set(dll_dir ${prefix}/bin)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(WINDOWS)
  set(installed bin/QVX17HW.dll bin/qvboard.dll bin/qvx17diag.dll)
else()
  # Each shared library with its usual links.
  set(installed)
  foreach(name QVX17HW qvboard qvx17diag)
    list(APPEND installed lib/lib${name}.so lib/lib${name}.so.${SOVERSION} lib/lib${name}.so.${VERSION})
  endforeach()
  list(APPEND installed lib/udev/rules.d/60-qvx17.rules lib/systemd/system/qvx17-tango@.service
    bin/qvx17 bin/qvx17-tango)
  # The manual pages, compressed.
  foreach(page kq5_test qvx17-probe qvx17 qvx17-tango)
    list(APPEND installed share/man/man1/${page}.1.gz)
  endforeach()
endif()
foreach(file include/QVX17HW.h include/qv_board.h include/qvx17diag.h bin/kq5_test${EXE_SUFFIX}
    bin/qvx17-probe${EXE_SUFFIX} ${installed})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The Tango server's unit names the package and the libraries where they
# were put: folders that hold them.
if(NOT WINDOWS)
  file(READ ${prefix}/lib/systemd/system/qvx17-tango@.service unit)
  foreach(setting "PYTHONPATH=${prefix}/lib/python3/dist-packages\n"
      "QVX17_LIBRARY_DIR=${prefix}/lib\n")
    string(FIND "${unit}" "Environment=${setting}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the unit does not set ${setting}:\n${unit}")
    endif()
  endforeach()
  foreach(file lib/python3/dist-packages/qvx17/tango/__main__.py lib/libQVX17HW.so.${SOVERSION})
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}, which the unit relies on")
    endif()
  endforeach()
  # The command qvx17 runs the package installed beside it, with no
  # PYTHONPATH, from outside the source tree.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH ${prefix}/bin/qvx17 check
      ${SOURCE_DIR}/examples/demo.toml
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "\n" lines "${out}")
  list(LENGTH lines lines)
  if(NOT rc EQUAL 0 OR NOT lines EQUAL 77 OR NOT out MATCHES "^0x340 <- 0x00\n")
    message(FATAL_ERROR "installed qvx17 check: exit ${rc}\n${out}${err}")
  endif()
  # systemd reads it without a complaint (it says what it ignores, and
  # exits 0 all the same), as an instance of the template.
  find_program(SYSTEMD_ANALYZE systemd-analyze)
  if(SYSTEMD_ANALYZE)
    file(COPY ${prefix}/lib/systemd/system/qvx17-tango@.service DESTINATION ${WORK_DIR}/unit)
    execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no ./qvx17-tango@check.service
      WORKING_DIRECTORY ${WORK_DIR}/unit RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
      message(FATAL_ERROR "systemd-analyze verify on the unit: exit ${rc}\n${out}${err}")
    endif()
  endif()
endif()

# The installed program runs too.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${sim_env} ${EMULATOR} ${prefix}/bin/kq5_test${EXE_SUFFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
string(REPLACE "\r\n" "\n" out "${out}")
if(no_card)
  if(NOT rc EQUAL 255 OR NOT out STREQUAL "${no_card}status: -1\n")
    message(FATAL_ERROR "installed kq5_test: exit ${rc}, output ${out}")
  endif()
elseif(NOT rc EQUAL 0 OR NOT out STREQUAL "status: 0\n")
  message(FATAL_ERROR "installed kq5_test: exit ${rc}, output ${out}")
endif()

# And so does the probe, on its own: it finds the simulated board's card (or,
# without it, names the backend that finds none).
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${sim_env} ${EMULATOR} ${prefix}/bin/qvx17-probe${EXE_SUFFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
string(REPLACE "\r\n" "\n" out "${out}")
string(FIND "${out}" "Matching cards (vendor 0x10e8, device 0x8852): 1\nCard 1: " at)
if(no_card)
  if(NOT rc EQUAL 1 OR NOT out STREQUAL probe_out)
    message(FATAL_ERROR "installed qvx17-probe: exit ${rc}, output ${out}")
  endif()
elseif(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "installed qvx17-probe: exit ${rc}, output ${out}")
endif()

# find_package. A cross toolchain looks for packages only under its own root,
# so there the package is named by its folder.
if(TOOLCHAIN_FILE)
  set(where --toolchain ${TOOLCHAIN_FILE} -Dqvx17_DIR=${prefix}/lib/cmake/qvx17)
else()
  set(where -DCMAKE_PREFIX_PATH=${prefix})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/consumer
  ${where} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
expect_run(${WORK_DIR}/consumer/consumer${EXE_SUFFIX})
expect_run(${WORK_DIR}/consumer/consumer_shared${EXE_SUFFIX})

# pkg-config.
find_program(PKG_CONFIG pkg-config)
if(C_COMPILER)
  set(CC ${C_COMPILER})
else()
  find_program(CC NAMES cc gcc clang)
endif()
if(PKG_CONFIG AND CC)
  # The recipe of docs/install.md (which python/tests/test_docs.py runs as
  # the page writes it, natively): PKG_CONFIG_PATH names the prefix's
  # pkgconfig folder, and the program gets the prefix's library folder as
  # its run path (a Windows program finds its DLLs beside itself instead).
  set(pc_env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig)
  if(NOT EXISTS ${prefix}/lib/pkgconfig/qvx17.pc)
    message(FATAL_ERROR "qvx17.pc is not where docs/install.md says: ${prefix}/lib/pkgconfig")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${pc_env}
    ${PKG_CONFIG} --cflags --libs qvx17 RESULT_VARIABLE rc OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know qvx17")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(WINDOWS)
    set(rpath)
  else()
    set(rpath -Wl,-rpath,${prefix}/lib)
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/consumer-pc)
  separate_arguments(target_flags UNIX_COMMAND "${C_FLAGS}")
  run(${CC} ${target_flags} ${SOURCE_DIR}/tests/install/consumer/main.c ${flags} ${rpath}
    -o ${WORK_DIR}/consumer-pc/consumer${EXE_SUFFIX})
  expect_run(${WORK_DIR}/consumer-pc/consumer${EXE_SUFFIX})
else()
  message(STATUS "no pkg-config or C compiler: the .pc file is not tried")
endif()
