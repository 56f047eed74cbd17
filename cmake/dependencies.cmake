# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Every library the tree takes from the system, looked up once for the whole build. Each is an
# imported target; pkg-config modules are named PkgConfig::<NAME>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# A pkg-config module as the global imported target PkgConfig::<name>.
macro(tavrin_pkg_config name module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
endmacro()

tavrin_pkg_config(ALSA alsa)
tavrin_pkg_config(DBUS dbus-1)
tavrin_pkg_config(PIXMAN pixman-1)

# The harness's own: the simulated kernel's PNG screenshots, GoogleTest and Google Benchmark.
if(BUILD_TESTING)
  tavrin_pkg_config(PNG libpng)
  find_package(GTest 1.12 CONFIG REQUIRED)
  find_package(benchmark REQUIRED)
endif()
