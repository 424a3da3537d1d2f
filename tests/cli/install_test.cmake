# Installs the build into a fresh prefix, builds a small C program against it
# twice (CMake package, pkg-config) and runs both, then runs the installed
# client, its manual page and its completion. Arguments: BUILD_DIR, WORK_DIR,
# SOURCE_DIR (the consumer), C_COMPILER, C_FLAGS, LINKER_FLAGS, VERSION (the
# project's).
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
foreach(file bin/qelwlan include/qelwlanapi.h lib/libqelwlanapi.so lib/libqelwlanapi.so.1
        lib/libqelwlanapi.so.${VERSION} lib/cmake/qelwlanapi/qelwlanapiConfig.cmake
        lib/pkgconfig/qelwlanapi.pc share/man/man1/qelwlan.1.gz
        share/bash-completion/completions/qelwlan)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The library as Debian ships one: the file with the full version, its
# SONAME the major version, the links to it.
foreach(link libqelwlanapi.so libqelwlanapi.so.1)
  if(NOT IS_SYMLINK ${prefix}/lib/${link})
    message(FATAL_ERROR "not a link: lib/${link}")
  endif()
endforeach()
run(objdump -p ${prefix}/lib/libqelwlanapi.so.${VERSION})
if(NOT OUT MATCHES "SONAME +libqelwlanapi\\.so\\.1\n")
  message(FATAL_ERROR "SONAME of the library: ${OUT}")
endif()
run(objdump -p ${prefix}/bin/qelwlan)
if(NOT OUT MATCHES "NEEDED +libqelwlanapi\\.so\\.1\n")
  message(FATAL_ERROR "the client does not ask for the SONAME: ${OUT}")
endif()

# The manual page: generated from the program's help, every command in it.
run(gzip -dc ${prefix}/share/man/man1/qelwlan.1.gz)
set(page "${OUT}")
foreach(text [[.TH QELWLAN 1 "" "qelwlan ${VERSION}"]] [[
.SS "retry set"
]] [[\fB\-\-limit\fR \fIN\fR]] [[
.SS "frames"
]] [[\fB\-\-pcap\fR \fIFILE\fR]] [[
.SH ENVIRONMENT
]] [[
.SH EXIT STATUS
]])
  string(CONFIGURE "${text}" text)
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "manual page lacks ${text}")
  endif()
endforeach()

# The completion, run as bash runs it: commands, then a command's options
# with the global ones, then file names after an option that takes a path.
set(completion ${prefix}/share/bash-completion/completions/qelwlan)
function(complete expected)
  list(JOIN ARGN " " words)
  list(LENGTH ARGN count)
  math(EXPR cword "${count} - 1")
  # Not through run(): the script's semicolons would split it as a list.
  execute_process(COMMAND bash -c
    "source '${completion}'; COMP_WORDS=(${words}); COMP_CWORD=${cword}; _qelwlan; echo \"\${COMPREPLY[*]}\""
    OUTPUT_VARIABLE out)
  string(STRIP "${out}" got)
  if(NOT got STREQUAL "${expected}")
    message(FATAL_ERROR "completing '${words}': '${got}', expected '${expected}'")
  endif()
endfunction()
complete("retry" qelwlan re)
complete("set save" qelwlan retry s)
complete("--interval --interface" qelwlan rssi 02:2a:11:00:00:01 --inte)
file(WRITE ${WORK_DIR}/capture-here.pcap "")
complete("${WORK_DIR}/capture-here.pcap" qelwlan frames --pcap ${WORK_DIR}/capture-h)

# One version everywhere: the client, the pkg-config file, the CMake package.
run(${prefix}/bin/qelwlan --version)
if(NOT OUT STREQUAL "qelwlan ${VERSION}\n")
  message(FATAL_ERROR "qelwlan --version: ${OUT}")
endif()

# With CMake's package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
if(NOT OUT MATCHES "found qelwlanapi ${VERSION}\n")
  message(FATAL_ERROR "CMake package version: ${OUT}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
if(NOT OUT MATCHES "negotiated version 1")
  message(FATAL_ERROR "CMake consumer: ${OUT}")
endif()

# With pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --modversion qelwlanapi)
if(NOT OUT STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config version: ${OUT}")
endif()
run(pkg-config --cflags --libs qelwlanapi)
string(STRIP "${OUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")
run(${C_COMPILER} ${extra} ${SOURCE_DIR}/consumer.c ${flags} -o ${WORK_DIR}/consumer-pc)
# The pkg-config file names no run path: the program is told where the library is.
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${WORK_DIR}/consumer-pc)
if(NOT OUT MATCHES "negotiated version 1")
  message(FATAL_ERROR "pkg-config consumer: ${OUT}")
endif()

# A C99 client: its GUID text built as the header's comment shows.
set(ENV{QEL_SCENARIO} "")
run(${C_COMPILER} -std=c99 -pedantic-errors -Wall -Werror ${extra} ${SOURCE_DIR}/consumer_c99.c ${flags}
    -o ${WORK_DIR}/consumer-c99)
run(${WORK_DIR}/consumer-c99)
if(NOT OUT MATCHES "status 0")
  message(FATAL_ERROR "C99 consumer: ${OUT}")
endif()

# The installed client finds its libraries and runs (through its run path).
unset(ENV{LD_LIBRARY_PATH})
set(ENV{QEL_SCENARIO} "")
set(ENV{QEL_TRACE} "")
run(${prefix}/bin/qelwlan --json interfaces)
if(NOT OUT MATCHES "5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B")
  message(FATAL_ERROR "installed client: ${OUT}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
