# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Stages the build's install (of one component, or by default) in an empty folder and compares
# the files staged with the list expected of it.
# Usage: cmake -DBUILD_DIR=build -DSTAGE=folder -DEXPECTED=list [-DCOMPONENT=name] -P check_install.cmake
file(REMOVE_RECURSE ${STAGE})
set(install ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE})
if(COMPONENT)
  list(APPEND install --component ${COMPONENT})
endif()
execute_process(COMMAND ${install} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  string(REPLACE ";" " " install "${install}")
  message(FATAL_ERROR "${install} failed:\n${output}")
endif()
file(GLOB_RECURSE staged RELATIVE ${STAGE} LIST_DIRECTORIES false ${STAGE}/*)
include(${CMAKE_CURRENT_LIST_DIR}/compare_lists.cmake)
file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
tavrin_compare_lists("files staged by cmake --install ${COMPONENT} and ${EXPECTED}" "${staged}" "${expected}")
