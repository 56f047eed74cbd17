# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# What the build checks share: the comparison of what the build made against what was expected,
# the report of the faults a check found, and the libraries an ELF file needs.

# Fails with heading and the faults found, one a line; does nothing when there are none.
function(tavrin_fail_on heading faults)
  if(faults)
    string(REPLACE ";" "\n  " faults "${faults}")
    message(FATAL_ERROR "${heading}:\n  ${faults}")
  endif()
endfunction()

# The NEEDED entries of an ELF file, in ${out}.
function(tavrin_needed_libraries readelf file out)
  execute_process(COMMAND ${readelf} -d ${file} OUTPUT_VARIABLE dynamic ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${readelf} -d ${file} failed: ${error}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" entries "${dynamic}")
  set(names)
  foreach(entry ${entries})
    string(REGEX REPLACE ".*\\[(.+)\\]$" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# What the build made against what was expected, in any order; fails naming what is extra and
# what is missing.
function(tavrin_compare_lists what actual expected)
  set(extra ${actual})
  set(missing ${expected})
  if(expected)
    list(REMOVE_ITEM extra ${expected})
  endif()
  if(actual)
    list(REMOVE_ITEM missing ${actual})
  endif()
  if(extra OR missing)
    foreach(side extra missing)
      list(SORT ${side})
      string(REPLACE ";" "\n  " ${side} "${${side}}")
      if(NOT ${side})
        set(${side} "(none)")
      endif()
    endforeach()
    message(FATAL_ERROR "${what} differ\nunexpected:\n  ${extra}\nmissing:\n  ${missing}")
  endif()
endfunction()
