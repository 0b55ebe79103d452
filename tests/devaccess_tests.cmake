# The device-access library on the simulated platform: the internals through
# the core objects (the probe's listing with them), and the shipped programs
# as processes; without the simulator, the programs' choice of the platform.
if(QV_WITH_SIM)
  add_executable(devaccess_tests
    kernel_records_c.c
    devaccess_header_c.c
    handshake_test.cpp
    card_opening_test.cpp
    init_failure_test.cpp
    probe_listing_test.cpp)
  target_link_libraries(devaccess_tests PRIVATE probe_listing qvx17hw_core platform test_child_process
    qv_test_options qv_test_main)
  target_include_directories(devaccess_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  qv_discover_tests(devaccess_tests)

  add_executable(kq5_process_tests kq5_process_test.cpp)
  target_link_libraries(kq5_process_tests
    PRIVATE test_child_process test_kq5_steps qv_test_options qv_test_main)
  target_include_directories(kq5_process_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(kq5_process_tests PRIVATE KQ5_TEST_PATH="$<TARGET_FILE:kq5_test>")
  add_dependencies(kq5_process_tests kq5_test)
  qv_discover_tests(kq5_process_tests)

  add_executable(probe_process_tests probe_process_test.cpp)
  target_link_libraries(probe_process_tests PRIVATE test_child_process qv_test_options qv_test_main)
  target_include_directories(probe_process_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(probe_process_tests PRIVATE PROBE_PATH="$<TARGET_FILE:qvx17-probe>"
    QV_PROJECT_VERSION="${PROJECT_VERSION}")
  add_dependencies(probe_process_tests qvx17-probe)
  qv_discover_tests(probe_process_tests)
else()
  # Without the simulator: the programs offer the hardware's backend alone,
  # and a choice of the simulator is a bad setting like any other.
  add_executable(no_sim_process_tests no_sim_process_test.cpp)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_sources(no_sim_process_tests PRIVATE support/fake_sysfs.cpp)
  endif()
  target_link_libraries(no_sim_process_tests PRIVATE test_child_process qv_test_options qv_test_main)
  target_include_directories(no_sim_process_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(no_sim_process_tests PRIVATE KQ5_TEST_PATH="$<TARGET_FILE:kq5_test>"
    PROBE_PATH="$<TARGET_FILE:qvx17-probe>")
  add_dependencies(no_sim_process_tests kq5_test qvx17-probe)
  qv_discover_tests(no_sim_process_tests)
endif()

# Install into a scratch prefix and build an outside project against it, with
# the same compiler (and toolchain file, for a cross build), and run it (under
# the emulator, for a cross build). The sanitizer build is left out: an
# outside project does not link the sanitizer runtimes.
if(NOT QV_SANITIZE)
  add_test(NAME install_and_use_from_outside
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
      -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      "-DC_FLAGS=${CMAKE_C_FLAGS}"
      "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -DEXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}
      -DWINDOWS=${WIN32}
      -DVERSION=${PROJECT_VERSION} -DSOVERSION=${PROJECT_VERSION_MAJOR}
      -DWITH_SIM=${QV_WITH_SIM}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/install/run_install_test.cmake)
endif()

# The same outside project built against this source tree itself, with
# add_subdirectory and with FetchContent (tests/install/consumer), with the
# same compilers or toolchain file, run as above, and adding no test of
# qvx17's to its own. The sanitizer build is left out as above, and for one
# more reason: the consumer builds qvx17 with its own settings, uninstrumented,
# so the test would only repeat the one of the default build.
if(NOT QV_SANITIZE)
  foreach(from subdirectory fetchcontent)
    add_test(NAME use_by_${from}_from_outside
      COMMAND ${CMAKE_COMMAND}
        -DFROM=${from}
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${from}-test
        -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
        -DC_COMPILER=${CMAKE_C_COMPILER}
        -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
        "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
        -DEXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}
        -DWINDOWS=${WIN32}
        -DWITH_SIM=${QV_WITH_SIM}
        -DJOBS=4
        -P ${CMAKE_CURRENT_SOURCE_DIR}/install/run_source_tree_test.cmake)
    # It compiles the libraries, four at a time.
    set_tests_properties(use_by_${from}_from_outside PROPERTIES PROCESSORS 4 TIMEOUT 900)
  endforeach()
endif()

# Only the entry points leave each shared library (QVX17HW, qvboard and the
# diagnosis library qvx17diag), exactly those of the library's own list (its exports.txt, which qv_shared_library noted), and
# the board archive needs nothing but the entry points (the sanitizer build
# adds its runtime's symbols to both, so it is left out). A Windows DLL lists
# its exports in its export table, which objdump shows; 32-bit Windows names
# C symbols with a leading underscore.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(qv_symbol_prefix _)
else()
  set(qv_symbol_prefix "")
endif()
foreach(library QVX17HW qvboard qvx17diag)
  get_target_property(exports ${library} QV_EXPORTS)
  set(check ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${library}> -DEXPORTS=${exports})
  if(WIN32 AND CMAKE_OBJDUMP)
    add_test(NAME ${library}_exports_only_its_operations
      COMMAND ${check} -DOBJDUMP=${CMAKE_OBJDUMP}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_exports.cmake)
  elseif(CMAKE_NM AND CMAKE_READELF AND NOT APPLE AND NOT QV_SANITIZE)
    add_test(NAME ${library}_exports_only_its_operations
      COMMAND ${check} -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF}
        -DSONAME=$<TARGET_SONAME_FILE_NAME:${library}>
        -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_exports.cmake)
  endif()
endforeach()
if(CMAKE_NM AND NOT APPLE AND NOT QV_SANITIZE)
  add_test(NAME board_archive_needs_only_the_entry_points
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:board> -DNM=${CMAKE_NM}
      -DSYMBOL_PREFIX=${qv_symbol_prefix}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_board_archive.cmake)
endif()
