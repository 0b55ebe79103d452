# The Linux sysfs backend: in this process and through kq5_test on fake
# sysfs trees that the tests build, and its reading of this machine's own
# tree (which it only ever reads, and never a device's registers).
add_executable(pci_tests
  ${CMAKE_CURRENT_LIST_DIR}/pci_backend_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci_decoding_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci_hostile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci_probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci_refusals_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci_sysfs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/fake_sysfs.cpp)
target_link_libraries(pci_tests PRIVATE qvx17hw_core platform test_kq5_steps test_child_process
  qv_test_options qv_test_main)
target_include_directories(pci_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(pci_tests PRIVATE KQ5_TEST_PATH="$<TARGET_FILE:kq5_test>"
  PROBE_PATH="$<TARGET_FILE:qvx17-probe>")
add_dependencies(pci_tests kq5_test qvx17-probe)
qv_discover_tests(pci_tests)
