# The export table of LIBRARY (a PE DLL) against the module definition file
# DEF: every active "Name @ordinal" line is exported under that name at that
# ordinal, and nothing else is exported (no further name, no ordinal-only
# entry, no forwarder).
include(${CMAKE_CURRENT_LIST_DIR}/PeDump.cmake)
qel_pe_dump(${LIBRARY} dump)

if(NOT dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
  message(FATAL_ERROR "no export table in ${LIBRARY}")
endif()
set(base ${CMAKE_MATCH_1})

# "[Ordinal/Name Pointer] Table": "\t[  k] Name", k = ordinal - base.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[[^\n]*\n)*" names_block "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*" named "${names_block}")
set(actual "")
foreach(entry ${named})
  string(REGEX MATCH "\\[ *([0-9]+)\\] ([A-Za-z_0-9]+)" _ "${entry}")
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
  list(APPEND actual "${ordinal}:${CMAKE_MATCH_2}")
endforeach()

# Export Address Table: every entry that is set, and whether it forwards.
string(REGEX MATCH "Export Address Table -- Ordinal Base [0-9]+\n(\t\\[[^\n]*\n)*" eat_block "${dump}")
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\][^\n]*" eat_entries "${eat_block}")
set(eat_ordinals "")
foreach(entry ${eat_entries})
  string(REGEX MATCH "\\+base\\[ *([0-9]+)\\]" _ "${entry}")
  list(APPEND eat_ordinals ${CMAKE_MATCH_1})
  if(entry MATCHES "Forwarder")
    message(FATAL_ERROR "ordinal ${CMAKE_MATCH_1} is a forwarder: ${entry}")
  endif()
endforeach()

file(STRINGS ${DEF} def_lines)
set(expected "")
set(expected_ordinals "")
foreach(line ${def_lines})
  if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)[ \t]*$")
    list(APPEND expected "${CMAKE_MATCH_2}:${CMAKE_MATCH_1}")
    list(APPEND expected_ordinals ${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT expected)
  message(FATAL_ERROR "no exports in ${DEF}")
endif()

list(SORT actual COMPARE NATURAL)
list(SORT expected COMPARE NATURAL)
list(SORT eat_ordinals COMPARE NATURAL)
list(SORT expected_ordinals COMPARE NATURAL)
message(STATUS "exported (ordinal:name): ${actual}")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "named exports differ from ${DEF}\n  image: ${actual}\n  .def:  ${expected}")
endif()
if(NOT eat_ordinals STREQUAL expected_ordinals)
  message(FATAL_ERROR "exported ordinals differ from ${DEF}\n  image: ${eat_ordinals}\n  .def:  ${expected_ordinals}")
endif()
