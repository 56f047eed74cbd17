# Shared part of the toolchain files: Debian's cross compilers and the target's multiarch packages.
set(CMAKE_C_COMPILER ${TAVRIN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRIN_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIN_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVRIN_MULTIARCH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config must describe the target's libraries, never the 64-bit host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TAVRIN_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
