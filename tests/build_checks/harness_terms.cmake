# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# What the deliverables are made of, for check_harness.cmake to hold against the harness's
# folders: every target each one links, directly or through the libraries it links, with the
# folder it is defined in, and the object folders of the targets compiled into it.

# Writes to <file> the link closure of the targets named after it.
function(tavrin_harness_terms file)
  set(linked)
  set(object_dirs)
  foreach(target ${ARGN})
    set(seen ${target})
    set(pending ${target})
    while(pending)
      list(POP_FRONT pending current)
      get_target_property(type ${current} TYPE)
      get_target_property(folder ${current} SOURCE_DIR)
      get_target_property(imported ${current} IMPORTED)
      if(imported)
        continue() # a system library: what it is made of is not this tree's
      endif()
      list(APPEND linked "${target}: ${current} from ${folder}")
      # Objects compiled into it: its own, and those of the static libraries it links.
      if(current STREQUAL target OR type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
        get_target_property(binary_dir ${current} BINARY_DIR)
        file(RELATIVE_PATH binary_dir ${CMAKE_BINARY_DIR} ${binary_dir})
        list(APPEND object_dirs "${binary_dir}/CMakeFiles/${current}.dir/")
      endif()
      # The root's own links; past it, what each library hands on to what links it (a shared
      # library's private links stay inside it).
      if(current STREQUAL target)
        get_target_property(links ${current} LINK_LIBRARIES)
      else()
        get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
      endif()
      if(NOT links)
        continue()
      endif()
      foreach(item ${links})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(TARGET ${item} AND NOT item IN_LIST seen)
          list(APPEND seen ${item})
          list(APPEND pending ${item})
        endif()
      endforeach()
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES object_dirs)
  file(CONFIGURE OUTPUT ${file} CONTENT [==[
set(LINKED "@linked@")
set(OBJECT_DIRS "@object_dirs@")
]==] @ONLY)
endfunction()
