# Runs the peer link demo against the default scenario with logging switched
# on, then checks its answers for the default peers (one connected as a
# station under its device address, one under an interface address of its
# own, one as the owner of a group the adapter joined, and one unknown) and
# the log lines of the checks.
include(${CMAKE_CURRENT_LIST_DIR}/run_with_file_log.cmake)
qel_run_with_file_log(${DEMO} out)
# (file(READ) may drop the carriage returns of the CR LF line ends.)
file(READ ${QEL_LOG_FILE} log)
message(STATUS "qelwlanapi.log:\n${log}")
foreach(line
    "display  02:2a:11:00:00:01  connected: yes  signal strength: -42\n"
    "printer  02:2a:11:00:00:02  connected: yes  signal strength: -58\n"
    "phone    02:2a:11:00:00:03  connected: yes  signal strength: -71\n"
    "stranger 02:77:00:00:00:09  connected: no  signal strength: none \\(status 9\\)\n")
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "the demo did not print ${line}")
  endif()
endforeach()
# The first check configures the driver's station timeout; the printer's
# check passes over the display's station and matches its interface address.
set(lines
    "QelWlanIsPeerConnected, checking for - 02:2a:11:00:00:01"
    "Current scb_probe settings, scb_timeout=60, scb_activity_time=10, scb_max_probe = 5"
    "New scb_probe settings, scb_timeout=10, scb_activity_time=10, scb_max_probe = 5"
    "Idle Timeout set to 10 seconds"
    "sta_info based on device match is available for - 02:2a:11:00:00:01"
    "Idle value is 2 seconds"
    "QelWlanIsPeerConnected, checking for - 02:2a:11:00:00:02"
    "IsAddressMatch - getting IEs for 02:2a:11:00:00:01"
    "Interface address is not for this device address. Unmatched sta_info available for - 02:2a:11:00:00:01"
    "IsAddressMatch - getting IEs for 02:2a:11:00:80:02"
    "IsAddressMatch - Device and Interface address match found for Office Printer"
    "sta_info based on interface match is available for - 02:2a:11:00:80:02"
    "Idle value is 4 seconds"
    "QelWlanIsPeerConnected, checking for - 02:2a:11:00:00:03"
    "QelWlanIsPeerConnected, checking for - 02:77:00:00:00:09"
    "Couldn't locate interface GUID 259"
    "QelWlanGetRssi failed, error=QELWLANERR_NORESOURCE")
# In this order, each on a line of its own.
set(rest "${log}")
foreach(line ${lines})
  string(FIND "${rest}" "\t${line}\r\n" at)
  if(at EQUAL -1)
    string(FIND "${rest}" "\t${line}\n" at)
  endif()
  if(at EQUAL -1)
    message(FATAL_ERROR "the log lacks, at its place, the line: ${line}")
  endif()
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(LENGTH "${line}" skip)
  string(SUBSTRING "${rest}" ${skip} -1 rest)
endforeach()
