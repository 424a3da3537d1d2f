# Runs the elements demo against the default scenario with logging switched
# on, then checks the log lines of the element lists and the vendor elements.
include(${CMAKE_CURRENT_LIST_DIR}/run_with_file_log.cmake)
qel_run_with_file_log(${DEMO} out)
file(READ ${QEL_LOG_FILE} log)
message(STATUS "qelwlanapi.log:\n${log}")
foreach(line
    "\tQelWlanCreateIeInfoList\r?\n"
    "\tQelWlanGetIeInfoListEnum failed, error=QELWLANERR_BUFOVERFLOW\r?\n"
    "\tQelWlanDestroyIeInfoList\r?\n"
    "\tQelWlanUpdateVndrIes\r?\n"
    "\tTotal IEs 1\r?\n"
    "\tTotal IEs 0\r?\n")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "the log lacks the line ${line}")
  endif()
endforeach()
if(log MATCHES "QelWlan(CreateIeInfoList|UpdateVndrIes|GetVndrIEs) failed")
  message(FATAL_ERROR "an element operation failed")
endif()
foreach(address 02:2a:11:00:00:01 02:2a:11:00:00:02 02:2a:11:00:00:03)
  if(NOT out MATCHES "peer [0-9]: ${address}\n    with device list: QelWlanCreateIeInfoList -> 0\n      set 0: class 1 flags 0x01, +[0-9]+ bytes from the device list")
    message(FATAL_ERROR "the demo did not list peer ${address} with the device list's elements")
  endif()
endforeach()
if(NOT out MATCHES "flags 0x00000003 element 221, 8 bytes: 00 11 22 68 65 6c 6c 6f")
  message(FATAL_ERROR "the demo did not read back its vendor element")
endif()
