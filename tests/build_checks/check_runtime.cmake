# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Holds the deliverables to what the board already has to run them:
# - every library a deliverable needs is one of the platform's (system/lib, the C library, the
#   ALSA and D-Bus libraries) or, for a module, the platform's minimal C++ runtime;
# - of that runtime a module calls only what it holds: the global operator new and delete and
#   the guards of local statics; no exceptions, no unwinder, nothing else of a C++ library;
# - a program needs no C++ library at all: what it uses of one is inside it.
# Usage: cmake -DBUILD_DIR=build -DREADELF=readelf -DNM=nm -DMODULES="a.so;..." -DPROGRAMS="x;..."
#              -P check_runtime.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/compare_lists.cmake)

set(platform_libraries libc.so.6 libm.so.6 libdl.so.2 ld-linux.so.2 ld-linux-armhf.so.3 libasound.so.2
                       libdbus-1.so.3)
file(GLOB system_libraries RELATIVE ${BUILD_DIR}/system/lib ${BUILD_DIR}/system/lib/*.so)
set(cxx_runtime libstdc++.so.6)
# The minimal runtime's calls, by their 32-bit mangled names.
set(minimal_runtime _Znwj _Znaj _ZdlPv _ZdaPv _ZnwjRKSt9nothrow_t _ZnajRKSt9nothrow_t _ZdlPvRKSt9nothrow_t
                    _ZdaPvRKSt9nothrow_t _ZSt7nothrow __cxa_guard_acquire __cxa_guard_release __cxa_guard_abort
                    __cxa_pure_virtual)

set(faults)
foreach(file ${MODULES} ${PROGRAMS})
  set(allowed ${platform_libraries} ${system_libraries})
  if(file IN_LIST MODULES)
    list(APPEND allowed ${cxx_runtime})
  endif()
  tavrin_needed_libraries(${READELF} ${BUILD_DIR}/system/${file} needed)
  foreach(name ${needed})
    if(NOT name IN_LIST allowed)
      list(APPEND faults "system/${file} needs ${name}, which the board does not have")
    endif()
  endforeach()

  execute_process(COMMAND ${NM} -D --undefined-only ${BUILD_DIR}/system/${file} OUTPUT_VARIABLE symbols
    ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D --undefined-only system/${file} failed: ${error}")
  endif()
  string(REGEX MATCHALL "[^ \n]+@(GLIBCXX|CXXABI|GCC)_[0-9.]+" calls "${symbols}")
  foreach(call ${calls})
    string(REGEX REPLACE "@.*" "" name "${call}")
    if(NOT name IN_LIST minimal_runtime)
      list(APPEND faults "system/${file} calls ${call}, which the board's minimal C++ runtime does not have")
    endif()
  endforeach()
endforeach()

tavrin_fail_on("the deliverables need what the board does not have" "${faults}")
