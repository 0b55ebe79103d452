# The pci backend against a real Linux kernel: tests/guest/run-guests boots
# Debian's cloud kernel in QEMU guests (TCG) with QEMU's emulated PCI
# devices, and runs there the check program below, the pci tests, the probe
# and kq5_test. The check program is built in every Linux build, the guests
# run in the native 64-bit g++ build only: the kernel and the guests are the
# same whichever compiler or sanitizer built the backend, and a second build's
# guests would only double the time (sanitizers, the fuzz build and a build
# without the simulator also change nothing the kernel sees; the guests carry the host's 64-bit
# libraries only, and Windows binaries do not run there at all).
add_executable(pci_guest_check ${CMAKE_CURRENT_LIST_DIR}/guest/pci_guest_check.cpp)
target_link_libraries(pci_guest_check PRIVATE qvx17hw_core platform qv_test_options)

set(qv_guest_default OFF)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND NOT CMAKE_CROSSCOMPILING AND NOT QV_SANITIZE AND NOT QV_FUZZ AND QV_WITH_SIM
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(qv_guest_default ON)
endif()
option(QV_GUEST_TESTS "Run the pci backend in QEMU guests (test pci_guests, label guest)"
  ${qv_guest_default})
if(NOT QV_GUEST_TESTS)
  return()
endif()

# What the guests need of the host, looked for now; the kernel itself is
# fetched by the first run, into the build tree.
set(qv_guest_missing "")
foreach(tool qemu-system-x86_64 busybox cpio gzip timeout apt-get dpkg)
  find_program(QV_GUEST_${tool} ${tool})
  if(NOT QV_GUEST_${tool})
    list(APPEND qv_guest_missing ${tool})
  endif()
endforeach()
if(NOT EXISTS /usr/share/qemu/qboot.rom)
  list(APPEND qv_guest_missing /usr/share/qemu/qboot.rom)
endif()
if(qv_guest_missing)
  string(REPLACE ";" ", " qv_guest_missing "${qv_guest_missing}")
  qv_missing_prerequisite(pci_guests
    NOTICE "QEMU guests: ${qv_guest_missing} not found: the test pci_guests fails until they \
are there (Debian: qemu-system-x86 qemu-system-data busybox-static cpio; scripts/install-deps test)"
    MESSAGE "the QEMU guests need ${qv_guest_missing}: install qemu-system-x86 qemu-system-data \
busybox-static cpio (scripts/install-deps test does)")
  set_tests_properties(pci_guests PROPERTIES LABELS guest)
  return()
endif()

add_dependencies(pci_guest_check pci_tests kq5_test qvx17-probe)
add_test(NAME pci_guests
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/guest/run-guests ${CMAKE_BINARY_DIR})
# Each guest takes one host core while it boots and runs (TCG, one vCPU);
# the run starts one a core (QV_GUEST_JOBS), and a guest that hangs is killed
# at its own time limit, well inside this one.
set_tests_properties(pci_guests PROPERTIES LABELS guest TIMEOUT 900 PROCESSORS 2)
