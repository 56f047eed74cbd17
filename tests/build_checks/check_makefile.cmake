# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Holds a deliverable's Android.mk against what the build makes of it (makefile_terms.cmake):
# one module, its name, its kind and install folder, its sources and its shared libraries.
# The makefile sets each variable once with ":=", lines continued with "\".
# Usage: cmake -DMAKEFILE=Android.mk -DTERMS=terms.cmake -P check_makefile.cmake
include(${TERMS})
include(${CMAKE_CURRENT_LIST_DIR}/compare_lists.cmake)

file(READ ${MAKEFILE} text)
string(REPLACE "\\\n" " " text "${text}")
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(clears 0)
set(builds)
foreach(line IN LISTS lines)
  if(line MATCHES "^(LOCAL_[A-Z_]+)[ \t]*:=[ \t]*(.*)$")
    string(STRIP "${CMAKE_MATCH_2}" value)
    separate_arguments(value UNIX_COMMAND "${value}")
    set(${CMAKE_MATCH_1} "${value}")
  elseif(line MATCHES "^include[ \t]+\\$\\(CLEAR_VARS\\)")
    math(EXPR clears "${clears} + 1")
  elseif(line MATCHES "^include[ \t]+\\$\\((BUILD_[A-Z_]+)\\)")
    list(APPEND builds ${CMAKE_MATCH_1})
  endif()
endforeach()

set(faults)
if(NOT clears EQUAL 1 OR NOT builds STREQUAL KIND)
  list(APPEND faults "one module, built by include $(${KIND}), expected; found ${clears} CLEAR_VARS and ${builds}")
endif()
if(NOT "${LOCAL_MODULE}" STREQUAL "${MODULE}")
  list(APPEND faults "LOCAL_MODULE is '${LOCAL_MODULE}', the build makes '${MODULE}'")
endif()
if(NOT "${LOCAL_MODULE_PATH}" STREQUAL "${MODULE_PATH}")
  list(APPEND faults "LOCAL_MODULE_PATH is '${LOCAL_MODULE_PATH}', the build installs into '${MODULE_PATH}'")
endif()
if(faults)
  string(REPLACE ";" "\n" faults "${faults}")
  message(FATAL_ERROR "${MAKEFILE}:\n${faults}")
endif()
tavrin_compare_lists("${MAKEFILE}: LOCAL_SRC_FILES and the build's sources" "${LOCAL_SRC_FILES}" "${SOURCES}")
tavrin_compare_lists("${MAKEFILE}: LOCAL_SHARED_LIBRARIES and the build's libraries" "${LOCAL_SHARED_LIBRARIES}" "${LIBRARIES}")
