# Runs the C client with logging switched on in a fresh temporary directory,
# then checks that the process's last log line is the detach line.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
file(WRITE ${WORK_DIR}/registry.reg
  "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n\"EnableFileLog\"=dword:00000001\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
    QEL_REGISTRY_FILE=${WORK_DIR}/registry.reg TMP=${WORK_DIR}/tmp
    --unset=QEL_SCENARIO --unset=TEMP --unset=TMPDIR
    ${CLIENT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "c_client failed: ${rc}")
endif()
# Read as hex: a text read would drop the CR of each CR LF.
file(READ ${WORK_DIR}/tmp/Log/qelwlanapi.log log_hex HEX)
set(detach_hex "09444c4c5f50524f434553535f4445544143480d0a")  # TAB "DLL_PROCESS_DETACH" CR LF
string(LENGTH "${log_hex}" hex_length)
string(FIND "${log_hex}" "${detach_hex}" detach REVERSE)
math(EXPR detach_end "${detach} + 42")
file(READ ${WORK_DIR}/tmp/Log/qelwlanapi.log log)
if(detach LESS 0 OR NOT detach_end EQUAL hex_length OR
   NOT log MATCHES "\tc_client-[0-9]+\tDLL_PROCESS_DETACH")
  message(FATAL_ERROR "the log does not end with the detach line:\n${log}")
endif()
message(STATUS "qelwlanapi.log:\n${log}")
