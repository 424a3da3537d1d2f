# Unity builds: a target's sources compiled a few at a time as one unit.
# The simulated world, the client and the tests are many files that each
# parse the same large headers (GoogleTest, GoogleMock, nlohmann-json, CLI11,
# the standard library) and instantiate the same templates; as units they do
# that once per unit. The deliverables (the library, the launcher) are
# compiled file by file as they ship.
#
# -DQEL_UNITY_BUILD=OFF compiles every file on its own, which also shows a
# file that only compiles thanks to what an earlier file of its unit included.
option(QEL_UNITY_BUILD "Compile the simulated world, the client and the tests in unity units" ON)
# Files per unit. Bigger units parse less but leave fewer units to run in
# parallel and need more memory per compile.
set(QEL_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity unit")

# qel_unity_build(<target> [BATCH <files per unit>])
function(qel_unity_build target)
  cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
  if(NOT QEL_UNITY_BUILD)
    return()
  endif()
  if(NOT ARG_BATCH)
    set(ARG_BATCH ${QEL_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
endfunction()
