# The Windows programs under Wine (Debian's wine64), headless, in a Wine
# prefix of the build's own (wine-prefix/ in the build folder), set up once
# by the fixture test wine_prefix. The test programs load the stand-in
# wlanapi.dll and iphlpapi.dll (the simulated world) and vyr.dll from their
# own folder (bin/); Wine is told to use those and never its own.
find_program(QEL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(QEL_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(QEL_XVFB_RUN xvfb-run NO_CMAKE_FIND_ROOT_PATH)
find_program(QEL_IMPORT import NO_CMAKE_FIND_ROOT_PATH)
if(NOT QEL_WINE OR NOT QEL_WINESERVER)
  message(FATAL_ERROR "wine64 not found (scripts/install-deps.sh windows installs it)")
endif()

set(QEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
execute_process(COMMAND id -un OUTPUT_VARIABLE unix_user OUTPUT_STRIP_TRAILING_WHITESPACE)
# Where Wine keeps the user's temporary folder (%TEMP%) of the prefix.
set(QEL_WINE_TEMP ${QEL_WINE_PREFIX}/drive_c/users/${unix_user}/Temp)
set(QEL_WINE_ENV
  WINEPREFIX=${QEL_WINE_PREFIX}
  WINEARCH=win64
  WINEDEBUG=-all
  QEL_WINE=${QEL_WINE}
  QEL_WINESERVER=${QEL_WINESERVER}
  QEL_WINE_TEMP=${QEL_WINE_TEMP})

# Helper programs of the tests.
add_executable(setup_stand_in programs/setup_stand_in.c)
add_executable(window_check programs/window_check.c)
target_link_libraries(window_check PRIVATE user32)
foreach(t setup_stand_in window_check)
  qel_c_target_warnings(${t})
endforeach()

# The C programs of the public header, as on Linux.
add_executable(c_client ${PROJECT_SOURCE_DIR}/tests/api/c_client.c)
add_executable(discovery_demo ${PROJECT_SOURCE_DIR}/tests/api/discovery_demo.c)
foreach(t c_client discovery_demo)
  set_target_properties(${t} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_link_libraries(${t} PRIVATE qelwlanapi)
  add_dependencies(${t} qelsim ${QEL_STANDIN_FORWARDERS})
  qel_c_target_warnings(${t})
endforeach()

function(qel_wine_test name)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${QEL_WINE_ENV}"
    FIXTURES_REQUIRED wine
    RESOURCE_LOCK wine_prefix
    TIMEOUT 180)
endfunction()

add_test(NAME wine_prefix COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh setup)
add_test(NAME wine_prefix_stop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh stop)
set_tests_properties(wine_prefix wine_prefix_stop PROPERTIES
  ENVIRONMENT "${QEL_WINE_ENV}" RESOURCE_LOCK wine_prefix TIMEOUT 300)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)

# The library: the C client (its own log lines, written in %TEMP%\Log with
# the .exe process name) and the discovery demo, through the scripts of the
# Linux tests.
add_test(NAME wine_c_client
  COMMAND ${CMAKE_COMMAND}
    -DCLIENT=$<TARGET_FILE:c_client> -DWINE=${QEL_WINE} -DWINE_TEMP=${QEL_WINE_TEMP}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/c_client_run
    -P ${PROJECT_SOURCE_DIR}/tests/api/run_c_client.cmake)
qel_wine_test(wine_c_client)
add_test(NAME wine_discovery_demo
  COMMAND ${CMAKE_COMMAND}
    -DDEMO=$<TARGET_FILE:discovery_demo> -DWINE=${QEL_WINE} -DWINE_TEMP=${QEL_WINE_TEMP}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/discovery_demo_run
    -P ${PROJECT_SOURCE_DIR}/tests/api/run_discovery_demo.cmake)
qel_wine_test(wine_discovery_demo)

# The launcher (the x64 build of its sources) on a simulated bus.
set(launcher_args
  $<TARGET_FILE:Run> $<TARGET_FILE:vyr> $<TARGET_FILE:setup_stand_in> $<TARGET_FILE:window_check>
  ${CMAKE_CURRENT_BINARY_DIR})
foreach(case installer needs_vyr)
  add_test(NAME wine_run_${case}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_launcher_test.sh ${case} ${launcher_args})
  qel_wine_test(wine_run_${case})
endforeach()
if(QEL_XVFB_RUN AND QEL_IMPORT)
  # The message box needs a display: a virtual one, with a screenshot of the
  # box (message-box.png in the test's folder).
  add_test(NAME wine_run_message_box
    COMMAND ${QEL_XVFB_RUN} -a -s "-screen 0 800x600x24"
      ${CMAKE_CURRENT_SOURCE_DIR}/wine_launcher_test.sh message_box ${launcher_args})
  qel_wine_test(wine_run_message_box)
else()
  message(WARNING "xvfb-run or import (imagemagick) missing: the message box test is left out")
endif()
