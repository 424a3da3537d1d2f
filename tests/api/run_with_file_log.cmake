# Shared by the process tests that run a program with the library's file log
# switched on: a fresh WORK_DIR, a registry file with EnableFileLog = 1, TMP
# inside WORK_DIR, and no scenario file (the embedded default scenario).
#
# qel_run_with_file_log(<program> <stdout variable>) runs the program, prints
# its output, fails the test on a non-zero exit and returns its standard
# output. QEL_LOG_FILE names the log file that the run writes.
set(QEL_LOG_FILE ${WORK_DIR}/tmp/Log/qelwlanapi.log)

function(qel_run_with_file_log program stdout_var)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
  file(WRITE ${WORK_DIR}/registry.reg
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n\"EnableFileLog\"=dword:00000001\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
      QEL_REGISTRY_FILE=${WORK_DIR}/registry.reg TMP=${WORK_DIR}/tmp
      --unset=QEL_SCENARIO --unset=TEMP --unset=TMPDIR
      ${program}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  get_filename_component(name ${program} NAME)
  message(STATUS "${name} output:\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} failed: ${rc}")
  endif()
  set(${stdout_var} "${out}" PARENT_SCOPE)
endfunction()
