# Tests of the simulated platform: the driver, the bus, the board model, the
# settings and the trace. Every other test stands on these.
add_executable(sim_tests
  ${CMAKE_CURRENT_LIST_DIR}/sim_board_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_driver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_trace_test.cpp)
target_link_libraries(sim_tests
  PRIVATE backend_sim test_kq5_steps test_child_process qv_test_options qv_test_main)
# The settings parser is tested on its own, as src/settings.h.
target_include_directories(sim_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/backends/sim)

# A program configured from the environment, run by the settings tests.
add_executable(sim_env_probe ${CMAKE_CURRENT_LIST_DIR}/sim_env_probe.cpp)
target_link_libraries(sim_env_probe PRIVATE backend_sim qv_test_options)
add_dependencies(sim_tests sim_env_probe)
target_compile_definitions(sim_tests PRIVATE SIM_ENV_PROBE="$<TARGET_FILE:sim_env_probe>")

qv_discover_tests(sim_tests)
