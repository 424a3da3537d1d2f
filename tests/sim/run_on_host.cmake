# Runs a C program's run script against a shared service of its own (see
# tests/service/run_against_service.cmake) with the program on the host
# SIM_HOST of the service's scenario.
set(ENV{QEL_SIM_HOST} ${SIM_HOST})
include(${CMAKE_CURRENT_LIST_DIR}/../service/run_against_service.cmake)
