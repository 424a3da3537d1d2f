# Installs the build into a fresh prefix, builds a small C program against it
# twice (CMake package, pkg-config) and runs both, then runs the installed
# client. Arguments: BUILD_DIR, WORK_DIR, SOURCE_DIR (the consumer), C_COMPILER,
# C_FLAGS, LINKER_FLAGS.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/qelwlan include/qelwlanapi.h lib/libqelwlanapi.so
        lib/cmake/qelwlanapi/qelwlanapiConfig.cmake lib/pkgconfig/qelwlanapi.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# With CMake's package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
if(NOT OUT MATCHES "negotiated version 1")
  message(FATAL_ERROR "CMake consumer: ${OUT}")
endif()

# With pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs qelwlanapi)
string(STRIP "${OUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")
run(${C_COMPILER} ${extra} ${SOURCE_DIR}/consumer.c ${flags} -o ${WORK_DIR}/consumer-pc)
run(${WORK_DIR}/consumer-pc)
if(NOT OUT MATCHES "negotiated version 1")
  message(FATAL_ERROR "pkg-config consumer: ${OUT}")
endif()

# The installed client finds its libraries and runs.
set(ENV{QEL_SCENARIO} "")
set(ENV{QEL_TRACE} "")
run(${prefix}/bin/qelwlan --json interfaces)
if(NOT OUT MATCHES "5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B")
  message(FATAL_ERROR "installed client: ${OUT}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
