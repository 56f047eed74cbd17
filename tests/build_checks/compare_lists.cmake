# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# The comparison the build checks share: what the build made against what was expected, in any
# order; fails naming what is extra and what is missing.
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
