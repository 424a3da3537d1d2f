# The simulated world as Windows test programs meet it: a stand-in
# wlanapi.dll holding the whole world (every part of sim/), exporting the
# Native Wi-Fi calls and the IP Helper and SetupAPI calls that the world
# answers, plus forwarding DLLs under the names of those system libraries.
# Test programs load them from their own folder; the deliverables are built
# against the system's import libraries and do not change.
#
# The world's sources include the platform's POSIX declaration headers
# (platform/posix/*.h). Here every one of them is replaced by a generated
# header that includes platform/win32.h, so the world compiles against the
# system's own declarations, and a definition whose signature differs from
# the system's is a build error. A new source, header or part joins without
# changes here; a new exported call needs its line in wlanapi.def (and in the
# forwarding .def of its system library; a new system library also its line
# among the DLL overrides of tests/windows/wine-prefix.reg).
set(redirect_dir ${CMAKE_CURRENT_BINARY_DIR}/system-declarations)
file(GLOB posix_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/include/platform/posix/*.h)
foreach(header ${posix_headers})
  get_filename_component(name ${header} NAME)
  file(CONFIGURE OUTPUT ${redirect_dir}/platform/posix/${name}
    CONTENT "// Generated: on Windows the platform's declarations are the system's.\n#pragma once\n#include \"platform/win32.h\"\n")
endforeach()
set(QEL_STANDIN_FORWARDERS ${QEL_STANDIN_FORWARDERS} PARENT_SCOPE)

foreach(part ${QEL_SIM_PARTS})
  target_include_directories(${part} BEFORE PRIVATE ${redirect_dir})
  # The stand-in defines the SetupAPI calls itself: declared as its own
  # exports, not as imports from the system's setupapi.dll.
  target_compile_definitions(${part} PRIVATE _SETUPAPI_)
endforeach()

add_library(qelsim SHARED ${CMAKE_CURRENT_LIST_DIR}/wlanapi.def)
set_target_properties(qelsim PROPERTIES OUTPUT_NAME wlanapi)
target_link_libraries(qelsim PUBLIC ${QEL_SIM_PARTS})
qel_target_warnings(qelsim)

# Forwarders: every other <name>.def here is a system library (iphlpapi.dll,
# ...) whose calls the world answers; its exports forward to wlanapi.dll.
file(GLOB forwarder_defs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.def)
list(REMOVE_ITEM forwarder_defs ${CMAKE_CURRENT_LIST_DIR}/wlanapi.def)
set(QEL_STANDIN_FORWARDERS "")
foreach(def ${forwarder_defs})
  get_filename_component(system_dll ${def} NAME_WE)
  list(APPEND QEL_STANDIN_FORWARDERS qelsim_${system_dll})
  add_library(qelsim_${system_dll} SHARED ${CMAKE_CURRENT_LIST_DIR}/forwarder.c
                                          ${CMAKE_CURRENT_LIST_DIR}/${system_dll}.def)
  set_target_properties(qelsim_${system_dll} PROPERTIES OUTPUT_NAME ${system_dll})
  add_dependencies(qelsim_${system_dll} qelsim)
  qel_c_target_warnings(qelsim_${system_dll})
endforeach()
set(QEL_STANDIN_FORWARDERS ${QEL_STANDIN_FORWARDERS} PARENT_SCOPE)
