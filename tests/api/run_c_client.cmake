# Runs the C client with logging switched on in a fresh temporary directory,
# then checks that the process's last log line is the detach line.
include(${CMAKE_CURRENT_LIST_DIR}/run_with_file_log.cmake)
qel_run_with_file_log(${CLIENT} out)
# Read as hex: a text read would drop the CR of each CR LF.
file(READ ${QEL_LOG_FILE} log_hex HEX)
set(detach_hex "09444c4c5f50524f434553535f4445544143480d0a")  # TAB "DLL_PROCESS_DETACH" CR LF
string(LENGTH "${log_hex}" hex_length)
string(FIND "${log_hex}" "${detach_hex}" detach REVERSE)
math(EXPR detach_end "${detach} + 42")
file(READ ${QEL_LOG_FILE} log)
if(detach LESS 0 OR NOT detach_end EQUAL hex_length OR
   NOT log MATCHES "\t${QEL_PROCESS_NAME}-[0-9]+\tDLL_PROCESS_DETACH")
  message(FATAL_ERROR "the log does not end with the detach line:\n${log}")
endif()
message(STATUS "qelwlanapi.log:\n${log}")
