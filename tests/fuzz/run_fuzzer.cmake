# Runs one libFuzzer target for SECONDS from a copy of its seed corpus:
#   cmake -DFUZZER=<exe> -DCORPUS=<seed dir> -DWORK_DIR=<scratch dir>
#         -DSECONDS=<n> [-DINTERPRETER=<python>] -P run_fuzzer.cmake
# With INTERPRETER, FUZZER is a script that it runs, which takes libFuzzer's
# options and names its findings as libFuzzer does (program_file_fuzz.py).
# The fuzzer adds what it finds to the copy, never to the seeds in the source
# tree, and writes any input that fails (crash, leak, sanitizer report,
# failed expectation, time-out) into WORK_DIR. Fails on any report.
foreach(var FUZZER CORPUS WORK_DIR SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${CORPUS}/ DESTINATION ${WORK_DIR}/corpus)
file(GLOB seeds ${WORK_DIR}/corpus/*)
if(NOT seeds)
  message(FATAL_ERROR "no seed in ${CORPUS}")
endif()

# Scratch files of the targets go there too, even those of a run that aborts.
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
set(ENV{TMPDIR} ${WORK_DIR}/tmp)

execute_process(
  COMMAND ${INTERPRETER} ${FUZZER}
    -max_total_time=${SECONDS}
    # One input that takes this long is a hang.
    -timeout=10
    -print_final_stats=1
    -artifact_prefix=${WORK_DIR}/
    ${WORK_DIR}/corpus
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE result)

file(GLOB artifacts ${WORK_DIR}/crash-* ${WORK_DIR}/leak-* ${WORK_DIR}/timeout-* ${WORK_DIR}/oom-*)
if(NOT result EQUAL 0 OR artifacts)
  message(FATAL_ERROR "${FUZZER} failed (exit ${result}); failing inputs: ${artifacts}")
endif()
