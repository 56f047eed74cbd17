# The board's instruction set; binaries run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAVRIN_TRIPLET arm-linux-gnueabihf)
set(TAVRIN_MULTIARCH arm-linux-gnueabihf)
# The cross sysroot's loader meets the multiarch libc: point qemu's library path at the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/usr/arm-linux-gnueabihf;-E;LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
