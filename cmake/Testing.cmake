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

# qel_add_test_folder(<prefix> LIBS <libs...>)
# Every <name>_test.cpp of the calling folder becomes its own GoogleTest
# executable <prefix>_<name>, linked with the given libraries; its tests are
# registered with CTest one by one.
function(qel_add_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" name ${name})
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
    qel_test_executable(${target})
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT ${QEL_TEST_ENVIRONMENT})
  endforeach()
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
