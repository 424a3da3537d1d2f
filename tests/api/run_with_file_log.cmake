# Shared by the process tests that run a program with the library's file log
# switched on: a fresh WORK_DIR, a registry file with EnableFileLog = 1, TMP
# inside WORK_DIR, and no scenario file (the embedded default scenario).
# Under Wine (WINE names the loader) the prefix's registry switches the log
# on, and the log lies in the prefix's temporary folder WINE_TEMP; the log
# file is removed first, so that it holds this run's lines only.
#
# qel_run_with_file_log(<program> <stdout variable>) runs the program, prints
# its output, fails the test on a non-zero exit and returns its standard
# output. QEL_LOG_FILE names the log file that the run writes; the function
# sets QEL_PROCESS_NAME to the name under which the log names the process
# (the program's file name, with .exe on Windows).
if(WINE)
  set(QEL_LOG_FILE ${WINE_TEMP}/Log/qelwlanapi.log)
else()
  set(QEL_LOG_FILE ${WORK_DIR}/tmp/Log/qelwlanapi.log)
endif()

function(qel_run_with_file_log program stdout_var)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
  if(WINE)
    file(REMOVE ${QEL_LOG_FILE})
    set(run ${CMAKE_COMMAND} -E env --unset=QEL_SCENARIO --unset=DISPLAY ${WINE} ${program})
  else()
    file(WRITE ${WORK_DIR}/registry.reg
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n\"EnableFileLog\"=dword:00000001\n")
    set(run ${CMAKE_COMMAND} -E env
      QEL_REGISTRY_FILE=${WORK_DIR}/registry.reg TMP=${WORK_DIR}/tmp
      --unset=QEL_SCENARIO --unset=TEMP --unset=TMPDIR
      ${program})
  endif()
  execute_process(
    COMMAND ${run}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  get_filename_component(name ${program} NAME)
  set(QEL_PROCESS_NAME ${name} PARENT_SCOPE)
  message(STATUS "${name} output:\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} failed: ${rc}")
  endif()
  set(${stdout_var} "${out}" PARENT_SCOPE)
endfunction()
