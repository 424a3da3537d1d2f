# Runs the frames demo against a scenario whose driver reports three frames
# soon after the registration and more from 1.5 s on, then checks what the
# demo printed: each frame's class, flags, length and sender, and nothing
# after the removal. Under Wine (WINE names the loader) the stand-in world
# reads the same scenario file; the prefix keeps its own registry and
# temporary folder.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
if(WINE)
  set(run ${CMAKE_COMMAND} -E env QEL_SCENARIO=${SCENARIO} --unset=DISPLAY ${WINE} ${DEMO})
else()
  set(run ${CMAKE_COMMAND} -E env
    QEL_SCENARIO=${SCENARIO} TMP=${WORK_DIR}/tmp QEL_REGISTRY_FILE=${WORK_DIR}/none.reg
    --unset=TEMP --unset=TMPDIR
    ${DEMO})
endif()
execute_process(
  COMMAND ${run}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
message(STATUS "frames_demo output:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "frames_demo failed: ${rc}")
endif()
foreach(line
    "frame 0: FrameClass 1 FrameFlags 16 FrameLength 98 address 02:2a:11:00:00:01  action\n"
    "frame 1: FrameClass 1 FrameFlags 16 FrameLength 139 address 02:2a:11:00:00:03  action\n"
    "frame 2: FrameClass 1 FrameFlags 16 FrameLength 62 address 02:2a:11:00:00:02  probe request\n"
    "frames after the removal: 0\n")
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "the demo did not print: ${line}")
  endif()
endforeach()
if(out MATCHES "frame 3:")
  message(FATAL_ERROR "the demo received a fourth frame before its removal")
endif()
