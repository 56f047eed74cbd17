# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Every library the tree takes from the system, looked up once for the whole build. Each is an
# imported target: CMake's own where it has a module for the library (ALSA::ALSA, PNG::PNG),
# else a pkg-config module's, named PkgConfig::<NAME>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Threads are the C library's on the platform.
set_target_properties(Threads::Threads PROPERTIES TAVRIN_PLATFORM_NAME libc)

# A pkg-config module as the global imported target PkgConfig::<name>. A library the
# deliverables link carries the name the platform's makefiles know it by.
macro(tavrin_pkg_config name module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  if(${ARGC} GREATER 2)
    set_target_properties(PkgConfig::${name} PROPERTIES TAVRIN_PLATFORM_NAME ${ARGV2})
  endif()
endmacro()

find_package(ALSA REQUIRED)
set_target_properties(ALSA::ALSA PROPERTIES TAVRIN_PLATFORM_NAME libasound)
tavrin_pkg_config(DBUS dbus-1 libdbus)
tavrin_pkg_config(PIXMAN pixman-1)

# The harness's own: the simulated kernel's PNG screenshots (for the fuzz targets too),
# GoogleTest and Google Benchmark.
if(BUILD_TESTING OR TAVRIN_FUZZ)
  find_package(PNG REQUIRED)
endif()
if(BUILD_TESTING)
  find_package(GTest 1.12 CONFIG REQUIRED)
  find_package(benchmark REQUIRED)
endif()
