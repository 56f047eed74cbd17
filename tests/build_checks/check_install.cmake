# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Stages the build's install in an empty folder and compares the files staged with the device
# tree's list: the deliverables and the platform they run on, nothing of the harness.
# Usage: cmake -DBUILD_DIR=build -DSTAGE=folder -DEXPECTED=list -P check_install.cmake
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed:\n${output}")
endif()
file(GLOB_RECURSE staged RELATIVE ${STAGE} LIST_DIRECTORIES false ${STAGE}/*)
include(${CMAKE_CURRENT_LIST_DIR}/compare_lists.cmake)
file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
tavrin_compare_lists("files staged by cmake --install and ${EXPECTED}" "${staged}" "${expected}")
