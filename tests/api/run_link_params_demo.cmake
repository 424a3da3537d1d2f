# Runs the retry limit and channel demo twice with the library's file log on:
# on the default scenario, whose adapter keeps retry limits per access
# category, and on a scenario whose adapter keeps them per TID. Checks the
# log and the trace of the simulated service for the requests of each.
set(tid_scenario [=[{
  "adapters": [
    { "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
      "variables": { "qel_ndp2p": { "type": "u32", "value": 0 } },
      "link_params": { "ampdumac": 0, "tid_retry_limits": [6, 5, 4, 5, 4, 3, 3, 2] } }
  ]
}]=])

# Under Wine (WINE names the loader) the prefix's registry switches the log on
# and the log lies in the prefix's temporary folder WINE_TEMP.
function(run_demo name scenario out_log out_trace)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/tmp)
  set(scenario_env --unset=QEL_SCENARIO)
  if(scenario)
    file(WRITE ${dir}/scenario.json "${scenario}")
    set(scenario_env QEL_SCENARIO=${dir}/scenario.json)
  endif()
  if(WINE)
    set(log_file ${WINE_TEMP}/Log/qelwlanapi.log)
    file(REMOVE ${log_file})
    set(run ${CMAKE_COMMAND} -E env QEL_TRACE=${dir}/trace.txt ${scenario_env} --unset=DISPLAY
      ${WINE} ${DEMO})
  else()
    set(log_file ${dir}/tmp/Log/qelwlanapi.log)
    file(WRITE ${dir}/registry.reg
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n\"EnableFileLog\"=dword:00000001\n")
    set(run ${CMAKE_COMMAND} -E env
      QEL_REGISTRY_FILE=${dir}/registry.reg TMP=${dir}/tmp QEL_TRACE=${dir}/trace.txt
      ${scenario_env} --unset=TEMP --unset=TMPDIR
      ${DEMO})
  endif()
  # Against a shared service (SERVICE_QELWLAN names the client that starts
  # it): one service per run, started with the run's scenario and trace file,
  # and the demo made to use it.
  if(SERVICE_QELWLAN)
    file(MAKE_DIRECTORY ${dir}/service)
    file(CHMOD ${dir}/service DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(ENV{QEL_SIM_SOCKET} ${dir}/service/socket)
    set(start ${CMAKE_COMMAND} -E env QEL_TRACE=${dir}/trace.txt ${SERVICE_QELWLAN} sim start)
    if(scenario)
      list(APPEND start --scenario ${dir}/scenario.json)
    endif()
    execute_process(COMMAND ${start} RESULT_VARIABLE start_rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message(STATUS "${out}${err}")
    if(NOT start_rc EQUAL 0)
      message(FATAL_ERROR "the service for link_params_demo (${name}) did not start")
    endif()
    set(run ${CMAKE_COMMAND} -E env QEL_SIM=service ${run})
  endif()
  execute_process(COMMAND ${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "link_params_demo (${name}):\n${out}${err}")
  if(SERVICE_QELWLAN)
    execute_process(COMMAND ${SERVICE_QELWLAN} sim stop RESULT_VARIABLE stop_rc)
    if(NOT stop_rc EQUAL 0)
      message(FATAL_ERROR "the service for link_params_demo (${name}) did not stop")
    endif()
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "link_params_demo (${name}) failed: ${rc}")
  endif()
  file(READ ${log_file} log)
  message(STATUS "qelwlanapi.log (${name}):\n${log}")
  file(STRINGS ${dir}/trace.txt trace)
  set(${out_log} "${log}" PARENT_SCOPE)
  set(${out_trace} "${trace}" PARENT_SCOPE)
endfunction()

# Hexadecimal request contents in the trace.
set(wme_set "in=3edafeffdeceadab2715e4ff776d655f74785f706172616d7300")
set(tid_set "in=3edafeffdeceadab2715e4ff616d7064755f72657472795f6c696d69745f74696400")
set(listen_set "in=3edafeff00000000deceadab180000001301050e00000000000000005858045106")
set(chanspec_set "in=3edafeffdeceadab2715e4ff6273736366673a6368616e7370656300000000002")

foreach(variant ac tid)
  if(variant STREQUAL "ac")
    run_demo(ac "" log trace)
    set(expected_set ${wme_set})
    set(other_set ${tid_set})
  else()
    run_demo(tid "${tid_scenario}" log trace)
    set(expected_set ${tid_set})
    set(other_set ${wme_set})
  endif()
  foreach(line
      "\tQelWlanApiGetFrameRetryRestoreBlob\r?\n"
      "\tSet retry info: 9, 9\r?\n"
      "\tSet retry info: 12, 12\r?\n"
      "\tGet retry info: 12, 12\r?\n"
      "\tSucces+fully set the listen channel to 6\r?\n"
      "\tSucces+fully set the operating channel to 36 \\(chanspec=0xd024\\)\r?\n"
      "\tCurrent operating channel is 36 \\(0x24\\)\r?\n")
    if(NOT log MATCHES "${line}")
      message(FATAL_ERROR "${variant}: the log lacks the line ${line}")
    endif()
  endforeach()
  set(excerpt "")
  set(found_expected FALSE)
  foreach(record IN LISTS trace)
    foreach(request ${expected_set} ${listen_set} ${chanspec_set})
      string(FIND "${record}" "${request}" at)
      if(at GREATER -1)
        string(APPEND excerpt "${record}\n")
        if(request STREQUAL expected_set)
          set(found_expected TRUE)
        endif()
      endif()
    endforeach()
    string(FIND "${record}" "${other_set}" at)
    if(at GREATER -1)
      message(FATAL_ERROR "${variant}: a set of the other variant's variable:\n${record}")
    endif()
  endforeach()
  message(STATUS "trace, the sets (${variant}):\n${excerpt}")
  if(NOT found_expected)
    message(FATAL_ERROR "${variant}: the trace lacks the retry limit sets")
  endif()
  foreach(request ${listen_set} ${chanspec_set})
    string(FIND "${excerpt}" "${request}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${variant}: the trace lacks the request ${request}")
    endif()
  endforeach()
endforeach()
