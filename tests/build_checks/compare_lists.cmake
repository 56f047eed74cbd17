# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# The comparison the build checks share: a list the build produced against a list kept in a
# file (one entry a line, "#" starts a comment line); fails naming what is extra and missing.
function(tavrin_compare_lists what actual expected_file)
  file(STRINGS ${expected_file} expected REGEX "^[^#]")
  set(extra ${actual})
  set(missing ${expected})
  if(expected)
    list(REMOVE_ITEM extra ${expected})
  endif()
  if(actual)
    list(REMOVE_ITEM missing ${actual})
  endif()
  if(extra OR missing)
    list(SORT extra)
    list(SORT missing)
    string(REPLACE ";" "\n  " extra "${extra}")
    string(REPLACE ";" "\n  " missing "${missing}")
    message(FATAL_ERROR "${what} differ from ${expected_file}\nunexpected:\n  ${extra}\nmissing:\n  ${missing}")
  endif()
endfunction()
