# Toolchain for cross-building 32-bit x86 Windows programs on Linux with Debian's MinGW-w64
# (i686-w64-mingw32), win32 thread model: the one-file launcher (packaging/launcher), a static
# program of one thread that needs no winpthread. Packages g++-mingw-w64-i686-win32 and, for the
# launcher's zlib, libz-mingw-w64-dev.
#
#   cmake -S packaging/launcher -B build-launcher -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64-i686.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_AR /usr/bin/i686-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/i686-w64-mingw32-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
