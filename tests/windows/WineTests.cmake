# The Windows programs under Wine (Debian's wine64), headless, in a Wine
# prefix of the build's own (wine-prefix/ in the build folder), set up once
# by the fixture test wine_prefix. The test programs load the stand-in
# wlanapi.dll, iphlpapi.dll and setupapi.dll (the simulated world) and vyr.dll from their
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

# The C programs of the public header (tests/api/*.c), as on Linux; the
# runtime's missing <threads.h> comes from compat/.
file(GLOB c_programs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/api/*.c)
foreach(src ${c_programs})
  get_filename_component(t ${src} NAME_WE)
  add_executable(${t} ${src})
  set_target_properties(${t} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_include_directories(${t} SYSTEM PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/compat)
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

# The library: each C program of the public header through the script of its
# Linux test (tests/api/run_<program>.cmake), which runs it under Wine when
# given WINE. The log is %TEMP%\Log\qelwlanapi.log of the prefix, its lines
# naming the process <program>.exe.
#   qel_wine_program_test(<program> <variable naming the program> [-D...])
# A program that checks itself (its Linux test runs it alone, no script):
#   qel_wine_program_test(<program>)
function(qel_wine_program_test program)
  if(NOT TARGET ${program})
    return()
  endif()
  if(ARGC EQUAL 1)
    add_test(NAME wine_${program} COMMAND ${QEL_WINE} $<TARGET_FILE:${program}>)
    qel_wine_test(wine_${program})
    return()
  endif()
  set(variable ${ARGV1})
  list(REMOVE_AT ARGN 0)
  set(script ${PROJECT_SOURCE_DIR}/tests/api/run_${program}.cmake)
  if(NOT EXISTS ${script})
    return()
  endif()
  add_test(NAME wine_${program}
    COMMAND ${CMAKE_COMMAND}
      -D${variable}=$<TARGET_FILE:${program}> -DWINE=${QEL_WINE} -DWINE_TEMP=${QEL_WINE_TEMP}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${program}_run ${ARGN}
      -P ${script})
  qel_wine_test(wine_${program})
endfunction()
qel_wine_program_test(c_client CLIENT)
qel_wine_program_test(discovery_demo DEMO)
qel_wine_program_test(elements_demo DEMO)
qel_wine_program_test(peer_link_demo DEMO)
qel_wine_program_test(frames_demo DEMO -DSCENARIO=${PROJECT_SOURCE_DIR}/tests/api/frames_demo_scenario.json)
qel_wine_program_test(link_params_demo DEMO)
qel_wine_program_test(close_in_callback)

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
