# Helpers that lay the device's file layout out in the build tree, and stage the same layout
# with `cmake --install` (nothing else is installed):
#   system/lib/       stand-in platform libraries
#   system/lib/hw/    hardware modules, <id>.tavrin.so
#   system/bin/       programs
#   system/etc/       the board's configuration files
# The device's own files are the install component "device", staged by default; the stand-in
# platform's are the component "platform", staged only when asked for by name: on a board they
# would replace the platform's own.
set(TAVRIN_SYSTEM_DIR ${CMAKE_BINARY_DIR}/system)

# A stand-in platform library: lib<name>.so in system/lib; the platform's makefiles name it lib<name>.
function(tavrin_platform_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    TAVRIN_PLATFORM_NAME lib${name}
    LIBRARY_OUTPUT_DIRECTORY ${TAVRIN_SYSTEM_DIR}/lib
    BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/platform/include)
  install(TARGETS ${name} LIBRARY DESTINATION system/lib COMPONENT platform EXCLUDE_FROM_ALL)
endfunction()

# The compiler's helper routines (ARM's integer division among them) come from its static
# library, as the platform's build links them into every library by itself: the board has no
# libgcc_s. A module's makefile therefore does not name these.
set(TAVRIN_PLATFORM_MODULE_LINK_OPTIONS -static-libgcc -Wl,--exclude-libs,libgcc.a)

# Options for this host's processor alone (an i686 build's single-precision arithmetic), which a
# board's makefile does not carry.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(TAVRIN_HOST_PROCESSOR_OPTIONS -msse2 -mfpmath=sse)
endif()

# A hardware module: <id>.tavrin.so in system/lib/hw, exporting only what it marks visible.
# Every module marks its exports, HMI first, with __attribute__((visibility("default")))
# written out where each is declared: the spelling the platform's own headers use, and the
# modules share no header in which one macro for it could live.
function(tavrin_module id)
  set(target ${id}.tavrin)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${id}.tavrin
    LIBRARY_OUTPUT_DIRECTORY ${TAVRIN_SYSTEM_DIR}/lib/hw
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "\$ORIGIN/.." INSTALL_RPATH "\$ORIGIN/..")
  # No exception can cross a module's C interface, and none needs the board's C++ runtime to
  # unwind: modules are built without them.
  target_compile_options(${target} PRIVATE -fno-exceptions)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  if(NOT TAVRIN_SANITIZE)
    target_link_options(${target} PRIVATE ${TAVRIN_PLATFORM_MODULE_LINK_OPTIONS})
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION system/lib/hw COMPONENT device)
endfunction()

# A program of the device: system/bin/<name>. The stand-in platform's own (the service manager)
# installs with the platform.
function(tavrin_program name)
  add_executable(${name} ${ARGN})
  tavrin_in_system_bin(${name})
  tavrin_own_cxx_runtime(${name})
  # The folder as the tree names it: the source path itself may hold any character.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^platform(/|$)")
    install(TARGETS ${name} RUNTIME DESTINATION system/bin COMPONENT platform EXCLUDE_FROM_ALL)
  else()
    install(TARGETS ${name} RUNTIME DESTINATION system/bin COMPONENT device)
  endif()
endfunction()

# A configuration file of the board: system/etc/<name> in the build tree and the install.
function(tavrin_board_file source name)
  configure_file(${source} ${TAVRIN_SYSTEM_DIR}/etc/${name} COPYONLY)
  install(FILES ${source} DESTINATION system/etc RENAME ${name} COMPONENT device)
endfunction()

# The board's C library comes with no C++ library beyond a minimal runtime: what a program
# needs of it is linked in, and kept out of its exports. (Sanitizer builds take the shared
# runtimes their sanitizers need.)
function(tavrin_own_cxx_runtime target)
  if(NOT TAVRIN_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL)
  endif()
endfunction()

# A program of the demo: built into tools/, a folder of its own apart from the device's layout,
# where the tests and the demo run it; never installed.
function(tavrin_demo_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools
    BUILD_RPATH "\$ORIGIN/../system/lib")
endfunction()

# A program in the build tree's system/bin/, finding its libraries in system/lib/.
function(tavrin_in_system_bin name)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${TAVRIN_SYSTEM_DIR}/bin
    BUILD_RPATH "\$ORIGIN/../lib" INSTALL_RPATH "\$ORIGIN/../lib")
endfunction()

# Every test carries the label of the component its folder tests (the folder under tests/,
# `build` for build_checks/), so that `ctest -L <component>` selects the component whole. The
# tests a folder makes with add_test get it, and any labels of their own kept, when the folder
# ends (its first tavrin_test arranges that); those of build_checks/ are build checks too.
function(tavrin_test_component out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" component "${folder}")
  if(component STREQUAL "build_checks")
    set(component build)
  endif()
  set(${out} ${component} PARENT_SCOPE)
endfunction()

function(tavrin_label_added_tests)
  tavrin_test_component(component)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      set(labels)
    endif()
    if(component STREQUAL "build")
      list(PREPEND labels build-check)
    endif()
    list(PREPEND labels ${component})
    list(REMOVE_DUPLICATES labels)
    set_tests_properties(${test} PROPERTIES LABELS "${labels}")
  endforeach()
endfunction()

# A GoogleTest program; its tests are discovered when ctest runs (under qemu on armhf). The
# build and source folders and the emulator reach it through tavrin_test_common. Test names
# carry no parameter values: a parameterised suite names its rows. Each test is labelled with
# its component; with ROW_LABELS the last part of a row's name (".../gralloc") is a label too.
# Usage: tavrin_test(name SOURCES a.cpp b.cpp LIBS x y [SIMKERNEL] [ROW_LABELS])
function(tavrin_test name)
  cmake_parse_arguments(T "SIMKERNEL;ROW_LABELS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavrin_test_common GTest::gmock_main)
  if(T_SIMKERNEL)
    tavrin_link_simkernel(${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES NO_PRETTY_TYPES
    TEST_LIST ${name}_TESTS)
  # gtest_discover_tests keeps only the first of several labels (CMake 3.25): a script of
  # their own, read by ctest after the discovered tests, sets them.
  tavrin_test_component(component)
  get_property(deferred DIRECTORY PROPERTY TAVRIN_LABELS_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY TAVRIN_LABELS_DEFERRED ON)
    cmake_language(DEFER CALL tavrin_label_added_tests)
  endif()
  set(labels ${component})
  if(T_ROW_LABELS)
    string(APPEND labels ";\${row}")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${script}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  string(REGEX REPLACE \".*/\" \"\" row \"\${test}\")\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Programs that run on the simulated board link the simulated kernel first, so that its
# libc entry points win; the cross linkers' --as-needed would otherwise drop it silently.
function(tavrin_link_simkernel target)
  target_link_libraries(${target} PRIVATE -Wl,--no-as-needed simkernel -Wl,--as-needed)
endfunction()

# A Google Benchmark program, built by CI and run by hand.
function(tavrin_benchmark name)
  cmake_parse_arguments(B "SIMKERNEL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  if(B_SIMKERNEL)
    tavrin_link_simkernel(${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
