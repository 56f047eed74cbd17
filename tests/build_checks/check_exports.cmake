# Compares the dynamic symbols a library defines with the list it is meant to export.
# Usage: cmake -DNM=nm -DLIBRARY=lib.so -DEXPECTED=list -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only --demangle --format=posix ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(actual)
foreach(line ${lines})
  # posix format: "<name> <type> <value> [<size>]"; names may hold blanks once demangled
  if(line MATCHES "^(.+) ([A-Za-z]) [0-9a-f]+( [0-9a-f]+)?$")
    set(name "${CMAKE_MATCH_1}")
    # the sanitizers add markers of their own, which are not the module's
    if(NOT name MATCHES "^__(odr_)?asan")
      list(APPEND actual "${name}")
    endif()
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/compare_lists.cmake)
file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
tavrin_compare_lists("exports of ${LIBRARY} and ${EXPECTED}" "${actual}" "${expected}")
