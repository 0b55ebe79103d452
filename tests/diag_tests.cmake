# The diagnosis library qvx17diag, linked as a program links it, beside
# QVX17HW in the same process: its platform in every build, its count and
# card check on the simulator, and (Linux) on fake sysfs trees, where a card
# that QVX17HW holds in this process is locked against it. QVX17HW chooses
# its platform once a process, so the two platforms have a program each.
add_executable(diag_tests diag_platform_test.cpp)
if(QV_WITH_SIM)
  target_sources(diag_tests PRIVATE diag_sim_test.cpp)
endif()
target_link_libraries(diag_tests PRIVATE qvx17diag QVX17HW test_child_process qv_test_options
  qv_test_main)
target_include_directories(diag_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(diag_tests PRIVATE QV_WITH_SIM=$<BOOL:${QV_WITH_SIM}>)
qv_discover_tests(diag_tests)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(diag_pci_tests diag_pci_test.cpp support/fake_sysfs.cpp)
  target_link_libraries(diag_pci_tests PRIVATE qvx17diag QVX17HW qv_test_options qv_test_main)
  target_include_directories(diag_pci_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  qv_discover_tests(diag_pci_tests)
endif()
