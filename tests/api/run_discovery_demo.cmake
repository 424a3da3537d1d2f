# Runs the discovery demo against the default scenario with logging switched
# on in a fresh temporary directory, then checks that the log holds the dump
# of the three peers the demo received.
include(${CMAKE_CURRENT_LIST_DIR}/run_with_file_log.cmake)
qel_run_with_file_log(${DEMO} out)
# (file(READ) may drop the carriage returns of the CR LF line ends.)
file(READ ${QEL_LOG_FILE} log)
message(STATUS "qelwlanapi.log:\n${log}")
foreach(line
    "\tDumping discovered devices[.][.][.]\r?\n"
    "\t02:2a:11:00:00:01 bcn:[0-9]+ prb:[0-9]+ \\(bytes\\) rssi:-42\r?\n"
    "\t02:2a:11:00:00:02 bcn:[0-9]+ prb:[0-9]+ \\(bytes\\) rssi:-58\r?\n"
    "\t02:2a:11:00:00:03 bcn:[0-9]+ prb:[0-9]+ \\(bytes\\) rssi:-71\r?\n"
    "\tQelWlanDiscoveredDeviceListEnum failed, error=QELWLANERR_BUFOVERFLOW\r?\n")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "the log lacks the line ${line}")
  endif()
endforeach()
foreach(address 02:2a:11:00:00:01 02:2a:11:00:00:02 02:2a:11:00:00:03)
  if(NOT out MATCHES "peer [0-9]: ${address}  rssi -[0-9]+ dBm\n    beacon elements: [1-9]")
    message(FATAL_ERROR "the demo did not print peer ${address} with its elements")
  endif()
endforeach()
