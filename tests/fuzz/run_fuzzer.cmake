# Runs one fuzz target for a bounded number of inputs, starting from its seed
# corpus. New inputs go to a fresh scratch corpus in WORK_DIR (never into the
# seeds of the source tree); an input that fails is kept there as crash-*,
# leak-* or timeout-* for reproduction: <fuzzer> <that file>.
#   cmake -DFUZZER=... -DSEEDS=... -DWORK_DIR=... -DRUNS=... -DSECONDS=... -P run_fuzzer.cmake
foreach(var FUZZER SEEDS WORK_DIR RUNS SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${SEEDS}")
  message(FATAL_ERROR "no seed corpus at ${SEEDS}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/corpus")
execute_process(
  COMMAND "${FUZZER}" -seed=1 -runs=${RUNS} -max_total_time=${SECONDS} -timeout=10
          -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=${WORK_DIR}/"
          "${WORK_DIR}/corpus" "${SEEDS}"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the failing input is in ${WORK_DIR}")
endif()
