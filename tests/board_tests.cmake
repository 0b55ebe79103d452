# Tests of the board programming library and of the test program's sequence.
# Both run against a recording stand-in of the four device-access entry points
# (support/recording_entry_points.cpp), which takes the device-access
# library's place at link time: they link the library's objects
# (board_objects), not the archive `board`, which brings QVX17HW itself.

add_library(board_test_support STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/recording_entry_points.cpp
)
target_include_directories(board_test_support PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support
  # Internal header of the library: the tests read and restore its settings.
  ${PROJECT_SOURCE_DIR}/board/src
  # The declarations the stand-in defines, and the names of their results.
  ${PROJECT_SOURCE_DIR}/devaccess/include
)
# The stand-in's entry points are linked into the tests, not imported from a DLL.
target_compile_definitions(board_test_support PUBLIC QVX17HW_STATIC)
target_link_libraries(board_test_support PUBLIC board_objects GTest::gtest PRIVATE qv_test_options)

add_executable(board_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/board_words_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/board_sequences_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/board_instructions_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/board_header_c_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/board_header_c.c
)
target_link_libraries(board_tests
  PRIVATE board_test_support qv_test_main qv_test_options)
qv_discover_tests(board_tests PROPERTIES LABELS board)

add_executable(kq5_program_tests ${CMAKE_CURRENT_SOURCE_DIR}/kq5_program_test.cpp)
target_link_libraries(kq5_program_tests
  PRIVATE kq5_program board_test_support test_kq5_steps qv_test_main qv_test_options)
qv_discover_tests(kq5_program_tests PROPERTIES LABELS board)
