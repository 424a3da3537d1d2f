# Runs one of the C programs' run scripts (RUN_SCRIPT, with DEMO or CLIENT and
# WORK_DIR) against a shared service of its own instead of the embedded world:
# `qelwlan sim start` on a private socket (with SERVICE_SCENARIO when given),
# the script with QEL_SIM=service so that the program cannot fall back to an
# embedded world, then `qelwlan sim stop`, whatever the script's result. The
# script's own checks of output and log lines decide.
set(run_dir ${WORK_DIR}-service)
file(REMOVE_RECURSE ${run_dir})
file(MAKE_DIRECTORY ${run_dir})
file(CHMOD ${run_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{QEL_SIM_SOCKET} ${run_dir}/socket)
set(start ${QELWLAN} sim start)
if(SERVICE_SCENARIO)
  list(APPEND start --scenario ${SERVICE_SCENARIO})
endif()
execute_process(COMMAND ${start} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the service did not start")
endif()

set(ENV{QEL_SIM} service)
set(defines -DWORK_DIR=${WORK_DIR})
foreach(name DEMO CLIENT SCENARIO)
  if(DEFINED ${name})
    list(APPEND defines -D${name}=${${name}})
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} ${defines} -P ${RUN_SCRIPT}
  RESULT_VARIABLE script_rc OUTPUT_VARIABLE script_out ERROR_VARIABLE script_err)
message(STATUS "${script_out}${script_err}")

execute_process(COMMAND ${QELWLAN} sim stop RESULT_VARIABLE stop_rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT script_rc EQUAL 0)
  message(FATAL_ERROR "${RUN_SCRIPT} failed against the service")
endif()
if(NOT stop_rc EQUAL 0)
  message(FATAL_ERROR "the service did not stop")
endif()
