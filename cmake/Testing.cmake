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
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
