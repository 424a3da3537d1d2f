# Runs the discovery demo against the default scenario with logging switched
# on in a fresh temporary directory, then checks that the log holds the dump
# of the three peers the demo received.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
file(WRITE ${WORK_DIR}/registry.reg
  "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n\"EnableFileLog\"=dword:00000001\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
    QEL_REGISTRY_FILE=${WORK_DIR}/registry.reg TMP=${WORK_DIR}/tmp
    --unset=QEL_SCENARIO --unset=TEMP --unset=TMPDIR
    ${DEMO}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
message(STATUS "discovery_demo output:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "discovery_demo failed: ${rc}")
endif()
# (file(READ) may drop the carriage returns of the CR LF line ends.)
file(READ ${WORK_DIR}/tmp/Log/qelwlanapi.log log)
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
