# qel_test_executable(<target>)
# What every GoogleTest executable of the project shares: the warnings, and
# the precompiled GoogleTest, GoogleMock and standard headers of the tests
# (made once, by the qel_test_pch target of tests/CMakeLists.txt).
function(qel_test_executable target)
  qel_target_warnings(${target})
  if(TARGET qel_test_pch)
    qel_reuse_precompiled_headers(${target} qel_test_pch)
  endif()
endfunction()

# Tests never reach a simulated service they did not start: each runs with
# the embedded world forced (QEL_SIM=embedded, inherited by every program it
# starts), so a service someone left running cannot change a result. Tests of
# the service start their own on a private socket and lift this themselves.
set(QEL_TEST_ENVIRONMENT "QEL_SIM=embedded")

# qel_add_test_folder(<prefix> LIBS <libs...> [ALONE <names...>])
# The <name>_test.cpp files of the calling folder become one GoogleTest
# executable, <prefix>_tests, linked with the given libraries and compiled
# in unity units (qel_unity_build): GoogleTest, GoogleMock and the project's
# headers are then parsed once per unit instead of once per file, and the
# folder links once. Its tests are registered with CTest one by one, by
# their own names, and each still runs in a process of its own.
# A file named in ALONE keeps an executable of its own, <prefix>_<name>
# (for one that compiles sources of another program into itself).
function(qel_add_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(together "")
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" name ${name})
    if(name IN_LIST ARG_ALONE)
      qel_gtest_executable(${prefix}_${name} SOURCES ${src} LIBS ${ARG_LIBS})
    else()
      list(APPEND together ${src})
    endif()
  endforeach()
  if(together)
    qel_gtest_executable(${prefix}_tests SOURCES ${together} LIBS ${ARG_LIBS})
  endif()
endfunction()

# qel_gtest_executable(<target> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable of the given test files, compiled in unity
# units, its tests registered one by one with the embedded world forced.
function(qel_gtest_executable target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  qel_test_executable(${target})
  qel_unity_build(${target})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT ${QEL_TEST_ENVIRONMENT})
endfunction()

# Appends QEL_TEST_ENVIRONMENT to every test that add_test registered so far
# in the calling folder: its last line (gtest_discover_tests passes it as a
# property instead).
function(qel_force_embedded_world)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${QEL_TEST_ENVIRONMENT})
  endforeach()
endfunction()
