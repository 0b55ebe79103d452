# The device-access library on the simulated platform: the internals through
# the core objects, and the shipped program as a process.
add_executable(devaccess_tests
  handshake_test.cpp
  card_opening_test.cpp
  init_failure_test.cpp)
target_link_libraries(devaccess_tests PRIVATE qvx17hw_core platform qv_options GTest::gtest_main)
target_include_directories(devaccess_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(devaccess_tests)

add_executable(kq5_process_tests
  kq5_process_test.cpp
  support/process.cpp
  support/kq5_steps.cpp)
target_link_libraries(kq5_process_tests PRIVATE qv_options GTest::gtest_main)
target_include_directories(kq5_process_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(kq5_process_tests PRIVATE KQ5_TEST_PATH="$<TARGET_FILE:kq5_test>")
add_dependencies(kq5_process_tests kq5_test)
gtest_discover_tests(kq5_process_tests)

# Install into a scratch prefix and build an outside project against it. The
# sanitizer build is left out: an outside project does not link the
# sanitizer runtimes.
if(NOT QV_SANITIZE)
  add_test(NAME install_and_use_from_outside
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
      -P ${CMAKE_CURRENT_SOURCE_DIR}/install/run_install_test.cmake)
endif()

# Only the entry points leave the shared library, and the board archive
# needs nothing but the entry points (the sanitizer build adds its runtime's
# symbols to both, so it is left out).
if(CMAKE_NM AND NOT WIN32 AND NOT APPLE AND NOT QV_SANITIZE)
  add_test(NAME shared_library_exports_only_the_entry_points
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:QVX17HW> -DNM=${CMAKE_NM}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_exports.cmake)
  add_test(NAME board_archive_needs_only_the_entry_points
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:board> -DNM=${CMAKE_NM}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_board_archive.cmake)
endif()
