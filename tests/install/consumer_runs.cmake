# What the scripts that build the consumer (consumer/) share, included by
# them: run() runs a command and stops at a failure, and expect_run() runs a
# program built against the libraries and holds it to what it must do, on the
# simulated board or, in a build without it (WITH_SIM=OFF), on the build's
# hardware backend, which finds no card here. It uses WORK_DIR, WITH_SIM,
# WINDOWS and EMULATOR as the including script was given them, and dll_dir,
# when set, as where the DLLs are that a Windows program needs beside itself.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The programs run on the simulated platform, which Windows does not choose
# by default. Without it they run on the real kernel driver, not installed
# here, or on the sysfs backend over an empty tree: each program then stops
# at its Init with the library's line for that (no_card).
set(no_card "")
if(NOT DEFINED WITH_SIM OR WITH_SIM)
  set(sim_env QVX17_PLATFORM=sim)
elseif(WINDOWS)
  set(sim_env --unset=QVX17_PLATFORM)
  set(no_card "Failed opening WinDriver device\n")
  set(probe_out "Platform: driver\nDriver: does not open\n")
else()
  file(MAKE_DIRECTORY ${WORK_DIR}/sysfs/bus/pci/devices)
  set(sim_env --unset=QVX17_PLATFORM QVX17_SYSFS_ROOT=${WORK_DIR}/sysfs)
  set(no_card "No cards found.\n")
  set(probe_out "Platform: pci\nDriver version: 505\nMatching cards (vendor 0x10e8, device 0x8852): 0\n")
endif()

function(expect_run program)
  set(trace ${WORK_DIR}/trace.txt)
  if(WINDOWS AND dll_dir)
    get_filename_component(dir ${program} DIRECTORY)
    file(COPY ${dll_dir}/QVX17HW.dll ${dll_dir}/qvboard.dll DESTINATION ${dir})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${sim_env} QVSIM_TRACE=${trace} ${EMULATOR} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")  # a Windows text stream's line ends
  if(no_card)
    if(NOT rc EQUAL 2 OR NOT out STREQUAL no_card OR NOT err STREQUAL "")
      message(FATAL_ERROR "${program}: exit ${rc}\nstdout: ${out}\nstderr: ${err}")
    endif()
    return()
  endif()
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "consumer: 0, status 0\n" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${program}: exit ${rc}\nstdout: ${out}\nstderr: ${err}")
  endif()
  file(READ ${trace} lines)
  string(FIND "${lines}" "1 6 <- 0x10\n1 6 <- 0x00\n1 6 <- 0x00\n1 6 <- 0x00\n1 7 <- 0x00\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${program}: the frequency word is not in the trace:\n${lines}")
  endif()
endfunction()
