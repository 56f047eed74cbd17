# Host-native 32-bit x86 build: fast to run, same 32-bit layouts as the board.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAVRIN_TRIPLET i686-linux-gnu)
set(TAVRIN_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
