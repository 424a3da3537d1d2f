# Static checks of a launcher image IMAGE (Run.exe) whose objdump file format
# must be FORMAT (pei-i386 for the shipped program, pei-x86-64 for the build
# that runs under Wine): a GUI program; imports from vyr.dll exactly its two
# port operations and no runtime DLL of the compiler; the section "Shared"
# readable, writable and shared, holding the counter's image value -1; the
# manifest asking for administrator rights; the version resource.
include(${CMAKE_CURRENT_LIST_DIR}/PeDump.cmake)
qel_pe_dump(${IMAGE} dump)

if(NOT dump MATCHES "file format ${FORMAT}\n")
  string(REGEX MATCH "file format [^\n]*" found "${dump}")
  message(FATAL_ERROR "${IMAGE}: ${found}, expected ${FORMAT}")
endif()
if(NOT dump MATCHES "\nSubsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
  message(FATAL_ERROR "${IMAGE} is not a Windows GUI program")
endif()

qel_pe_imports("${dump}" vyr.dll vyr_imports)
list(SORT vyr_imports)
if(NOT vyr_imports STREQUAL "tq_inpd;tq_outpd")
  message(FATAL_ERROR "imports from vyr.dll: '${vyr_imports}', expected tq_inpd and tq_outpd")
endif()
qel_pe_import_dlls("${dump}" dlls)
message(STATUS "imported DLLs: ${dlls}")
foreach(dll ${dlls})
  if(dll MATCHES "^lib" OR dll MATCHES "^(msvcp|vcruntime)")
    message(FATAL_ERROR "${IMAGE} needs the runtime DLL ${dll}; runtimes are linked statically")
  endif()
endforeach()

# Sections: the shared counter, and where the resources lie.
execute_process(COMMAND ${OBJDUMP} -h ${IMAGE} OUTPUT_VARIABLE sections)
if(NOT sections MATCHES "\n +[0-9]+ Shared +([0-9a-f]+) [^\n]*\n +([^\n]*)")
  message(FATAL_ERROR "${IMAGE} has no section named Shared:\n${sections}")
endif()
set(shared_flags "${CMAKE_MATCH_2}")
if(NOT shared_flags MATCHES "SHARED" OR shared_flags MATCHES "READONLY" OR
   NOT shared_flags MATCHES "DATA")
  message(FATAL_ERROR "section Shared is not writable shared data: ${shared_flags}")
endif()
execute_process(COMMAND ${OBJDUMP} -s -j Shared ${IMAGE} OUTPUT_VARIABLE shared_bytes)
if(NOT shared_bytes MATCHES "\n [0-9a-f]+ ffffffff")
  message(FATAL_ERROR "section Shared does not start with -1:\n${shared_bytes}")
endif()

if(NOT dump MATCHES "\nImageBase[ \t]+([0-9a-f]+)")
  message(FATAL_ERROR "no ImageBase in the headers of ${IMAGE}")
endif()
math(EXPR image_base "0x${CMAKE_MATCH_1}")
if(NOT sections MATCHES "\n +[0-9]+ \\.rsrc +[0-9a-f]+ +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+)")
  message(FATAL_ERROR "${IMAGE} has no resource section")
endif()
math(EXPR rsrc_rva "0x${CMAKE_MATCH_1} - ${image_base}")
math(EXPR rsrc_offset "0x${CMAKE_MATCH_2}")

# The data of the first resource of type `type_id` (hex digits, as objdump
# prints them), as hex text.
function(resource_hex type_id var)
  string(FIND "${dump}" "   Entry: ID: 0x${type_id}," at)
  if(at LESS 0)
    message(FATAL_ERROR "${IMAGE} has no resource of type 0x${type_id}")
  endif()
  string(SUBSTRING "${dump}" ${at} -1 rest)
  if(NOT rest MATCHES "Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)")
    message(FATAL_ERROR "resource type 0x${type_id} has no data")
  endif()
  math(EXPR offset "${rsrc_offset} + 0x${CMAKE_MATCH_1} - ${rsrc_rva}")
  math(EXPR size "0x${CMAKE_MATCH_2}")
  file(READ ${IMAGE} data OFFSET ${offset} LIMIT ${size} HEX)
  set(${var} "${data}" PARENT_SCOPE)
endfunction()

function(ascii_hex text var)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/check_run_image_text.tmp "${text}")
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/check_run_image_text.tmp hex HEX)
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/check_run_image_text.tmp)
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()

# RT_MANIFEST (24), the process's manifest.
resource_hex(000018 manifest_hex)
foreach(text "level=\"requireAdministrator\"" "uiAccess=\"false\"" "<requestedExecutionLevel ")
  ascii_hex("${text}" needle)
  string(FIND "${manifest_hex}" "${needle}" found)
  if(found LESS 0)
    message(FATAL_ERROR "the manifest of ${IMAGE} lacks ${text}")
  endif()
endforeach()

# RT_VERSION (16): the file's own name in UTF-16LE.
resource_hex(000010 version_hex)
ascii_hex("Run.exe" narrow)
string(REGEX REPLACE "(..)" "\\100" wide "${narrow}")
string(FIND "${version_hex}" "${wide}" found)
if(found LESS 0)
  message(FATAL_ERROR "the version resource of ${IMAGE} does not name Run.exe")
endif()
message(STATUS "${IMAGE}: ${FORMAT}, GUI, vyr.dll imports ${vyr_imports}, Shared = -1, manifest and version resource")
