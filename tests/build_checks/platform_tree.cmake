# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Where things lie in the platform's source tree, for the makefile checks: the board's folder
# with the six deliverables and the board kernel headers side by side, the platform's own
# include folders, and the folders of the platform's libraries whose headers lie elsewhere.

# The board's folder, and what goes into it from this tree.
set(TAVRIN_BOARD_FOLDER device/tavrin)
set(TAVRIN_BOARD_FOLDERS gralloc copybit sensors alsa agent service kernel-headers)

# The stand-in platform's header folders (platform/include/<name>), by where the platform
# keeps each.
set(TAVRIN_PLATFORM_HEADER_FOLDERS
  cutils=system/core/include
  log=system/core/include
  hardware=hardware/libhardware/include
  utils=frameworks/base/include
  binder=frameworks/base/include
  render2d=vendor/qmx2drender/include)

# Platform libraries whose headers are outside the platform's own include folders, with the
# folder a makefile names for them.
set(TAVRIN_LIBRARY_INCLUDE_FOLDERS
  libasound=external/alsa-lib/include
  libdbus=external/dbus
  libqmx2drender=vendor/qmx2drender/include)

# Headers of the platform's outside libraries that this tree does not hold; the checks lay
# them out empty, as names to be found.
set(TAVRIN_LIBRARY_HEADERS
  external/alsa-lib/include/alsa/asoundlib.h
  external/dbus/dbus/dbus.h)

# The value of name=value in list.
function(tavrin_tree_lookup list name out)
  set(found)
  foreach(entry ${${list}})
    if(entry MATCHES "^${name}=(.*)$")
      set(found ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
