# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# The makefile and runtime checks shown to catch what they are there for: each row spoils one
# thing in a scratch copy of the tree (or names a library the board cannot take) and expects
# the check to fail with the row's words. A check that stopped looking fails its row here.
# Usage: cmake -DSOURCE_DIR=src -DTERMS_DIR=dir -DSCRATCH=dir -DMAKE=make -DCXX=compiler
#              -DBUILD_DIR=build -DREADELF=readelf -DNM=nm -P check_faults.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/platform_tree.cmake)

set(problems)
set(source ${SCRATCH}/source)

# Runs a check and holds its failure to every expected text (a list).
function(expect_failure row expected)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    set(problems "${problems}\n  ${row}: the check passed" PARENT_SCOPE)
    return()
  endif()
  # CMake folds a failure's lines: the words are looked for with the folds undone.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  set(found "${problems}")
  foreach(text ${expected})
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      set(found "${found}\n  ${row}: no \"${text}\" in:\n${output}")
    endif()
  endforeach()
  set(problems "${found}" PARENT_SCOPE)
endfunction()

# folder|target|file of the folder|text in it|what it becomes|what the check must say
set(makefile_rows
  "alsa|alsa.tavrin|Android.mk|LOCAL_PRELINK_MODULE := false\n||library 'alsa.tavrin.so' not in prelink map"
  "gralloc|gralloc.tavrin|Android.mk|    $(LOCAL_PATH)/../kernel-headers \\\n||board/pmem.h is found in none of its include folders"
  "gralloc|gralloc.tavrin|Android.mk|$(LOCAL_PATH)/include|$(LOCAL_PATH)/includes|does not exist"
  "gralloc|gralloc.tavrin|Android.mk|LOCAL_PRELINK_MODULE := false\n||library 'gralloc.tavrin.so' not in prelink map"
  "gralloc|gralloc.tavrin|Android.mk| \\\n    vendor/qmx2drender/include||render2d/qmx2drender.h is found in none of its include folders"
  "copybit|copybit.tavrin|Android.mk|LOCAL_PRELINK_MODULE := false\n||library 'copybit.tavrin.so' not in prelink map"
  "copybit|copybit.tavrin|Android.mk|    $(LOCAL_PATH)/../kernel-headers \\\n||board/pmem.h is found in none of its include folders"
  "copybit|copybit.tavrin|Android.mk| \\\n    vendor/qmx2drender/include||render2d/qmx2drender.h is found in none of its include folders"
  "sensors|sensors.tavrin|Android.mk|LOCAL_PRELINK_MODULE := false\n||library 'sensors.tavrin.so' not in prelink map"
  "sensors|sensors.tavrin|Android.mk| \\\n    $(LOCAL_PATH)/../kernel-headers||is found in none of its include folders"
  "alsa|alsa.tavrin|Android.mk| \\\n    external/alsa-lib/include||alsa/asoundlib.h is found in none of its include folders"
  "agent|agent|Android.mk| \\\n    $(call include-path-for, dbus)||dbus/dbus.h is found in none of its include folders"
  "copybit|copybit.tavrin|Android.mk| \\\n    copybit_image.cpp||LOCAL_SRC_FILES and the build's sources differ"
  "copybit|copybit.tavrin|Android.mk|liblog libqmx2drender|liblog libqmx2drender libcutils|LOCAL_SHARED_LIBRARIES and the build's libraries differ"
  "copybit|copybit.tavrin|Android.mk|    $(LOCAL_PATH)/../gralloc/include \\\n|    $(LOCAL_PATH)/../gralloc/include \\\n    $(LOCAL_PATH)/../sensors \\\n|LOCAL_C_INCLUDES and the build's include folders differ"
  "copybit|copybit.tavrin|Android.mk|LOCAL_MODULE := copybit.tavrin|LOCAL_MODULE := copybit.other|builds no module copybit.tavrin"
  "copybit|copybit.tavrin|Android.mk|include $(BUILD_SHARED_LIBRARY)|ifeq (\ninclude $(BUILD_SHARED_LIBRARY)|does not build in the platform's tree"
  "agent|agent|Android.mk|LOCAL_CXX := $(or $(TAVRIN_CXX)|LOCAL_CXX := g++ # $(or $(TAVRIN_CXX)|not by the board's TAVRIN_CXX"
  "service|service|Android.mk|LOCAL_CXX :=|# LOCAL_CXX :=|-std=c++17 with the platform's compiler"
  "sensors|sensors.tavrin|Android.mk| -fno-exceptions||LOCAL_CFLAGS and LOCAL_CPPFLAGS and the build's compile options differ"
  "agent|agent|Android.mk|-static-libstdc++ ||LOCAL_LDFLAGS and the build's link options differ"
  "sensors|sensors.tavrin|sensors_data.cpp|#include <errno.h>|#include <errno.h>\n#include <tavrin_absent.h>|tavrin_absent.h is found neither in the module's include folders nor in the toolchain")
foreach(row ${makefile_rows})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 folder)
  list(GET fields 1 target)
  list(GET fields 2 spoilt)
  list(GET fields 3 from)
  list(GET fields 4 to)
  list(GET fields 5 expected)
  file(REMOVE_RECURSE ${source})
  foreach(dir ${TAVRIN_BOARD_FOLDERS})
    file(COPY ${SOURCE_DIR}/${dir} DESTINATION ${source})
  endforeach()
  file(COPY ${SOURCE_DIR}/platform/include DESTINATION ${source}/platform)
  file(READ ${source}/${folder}/${spoilt} text)
  string(REPLACE "${from}" "${to}" spoiled "${text}")
  if(spoiled STREQUAL text)
    list(APPEND problems "\n  ${folder}: '${from}' is not in its ${spoilt}")
    continue()
  endif()
  file(WRITE ${source}/${folder}/${spoilt} "${spoiled}")
  expect_failure("${folder}/${spoilt}, '${from}' made '${to}'" "${expected}"
    ${CMAKE_COMMAND} -DFOLDER=${folder} -DTERMS=${TERMS_DIR}/${target}.cmake -DSOURCE_DIR=${source}
    -DSCRATCH=${SCRATCH}/tree -DMAKE=${MAKE} -DCXX=${CXX} -P ${CMAKE_CURRENT_LIST_DIR}/check_makefile.cmake)
endforeach()

# A stand-in library of this tree, built against the full C++ library, as a module.
expect_failure("libbinder.so as a module" "needs libgcc_s.so.1;calls "
  ${CMAKE_COMMAND} -DBUILD_DIR=${BUILD_DIR} -DREADELF=${READELF} -DNM=${NM} -DMODULES=lib/libbinder.so
  -P ${CMAKE_CURRENT_LIST_DIR}/check_runtime.cmake)

if(problems)
  message(FATAL_ERROR "checks that did not catch their fault:${problems}")
endif()
