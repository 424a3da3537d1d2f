# The first install rule (cmake/Install.cmake): before any file is copied,
# every file the install copies from the build must be there, for the
# components being installed (CMAKE_INSTALL_COMPONENT: one, as CPack and
# `cmake --install --component` install; unset: all of them). Otherwise
# the install stops here, with nothing copied. The list of inputs
# (QEL_INPUT_COMPONENTS, QEL_INPUTS_<component>, QEL_BUILD_DIR) was read
# before this file.
set(QEL_MISSING "")
foreach(QEL_COMPONENT IN LISTS QEL_INPUT_COMPONENTS)
  if(CMAKE_INSTALL_COMPONENT AND NOT CMAKE_INSTALL_COMPONENT STREQUAL QEL_COMPONENT)
    continue()
  endif()
  foreach(QEL_INPUT IN LISTS QEL_INPUTS_${QEL_COMPONENT})
    if(NOT EXISTS "${QEL_INPUT}")
      string(APPEND QEL_MISSING "\n  ${QEL_INPUT}")
    endif()
  endforeach()
endforeach()
if(QEL_MISSING)
  message(FATAL_ERROR "nothing was installed: the build has not made${QEL_MISSING}\n"
    "Build them first: cmake --build ${QEL_BUILD_DIR} --target qel_programs")
endif()
