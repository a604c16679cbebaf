# The Windows SDK's toolchain file: cross-builds a component for 64-bit
# Windows with Debian's MinGW-w64 (packages g++-mingw-w64-x86-64-posix and
# binutils-mingw-w64-x86-64) and the SDK unpacked anywhere:
#
#   cmake -S <component> -B <build> \
#     -DCMAKE_TOOLCHAIN_FILE=<SDK>/toolchain-mingw64.cmake
#
# find_package(Quillon CONFIG) then finds the SDK beside this file, and the
# SDK the static libraries it carries (OpenSSL, zlib, libcurl,
# nlohmann-json's headers); other libraries come from the compiler's own
# folder (/usr/x86_64-w64-mingw32) or from the SDK's folder.
include("${CMAKE_CURRENT_LIST_DIR}/mingw64_compilers.cmake")

get_filename_component(_quillon_sdk "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${_quillon_sdk}" /usr/${_quillon_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${_quillon_sdk}")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
