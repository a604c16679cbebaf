# Cross-builds for 64-bit Windows with MinGW-w64 (the posix-threads compiler).
# Binaries are linked -static so that they import only system DLLs. (The
# Windows SDK has a toolchain file of its own: cmake/toolchain-mingw64-sdk.cmake.)
#
# Libraries and headers come from the prefix that scripts/setup_windows.sh
# fills: QUILLON_MINGW_PREFIX when given (cache variable or environment),
# otherwise the newest complete prefix for this compiler under
# QUILLON_MINGW_CACHE (default /var/cache/quillon-mingw).
include("${CMAKE_CURRENT_LIST_DIR}/mingw64_compilers.cmake")

if(NOT QUILLON_MINGW_PREFIX AND DEFINED ENV{QUILLON_MINGW_PREFIX})
  set(QUILLON_MINGW_PREFIX "$ENV{QUILLON_MINGW_PREFIX}")
endif()
if(NOT QUILLON_MINGW_PREFIX)
  if(DEFINED ENV{QUILLON_MINGW_CACHE})
    set(_quillon_cache "$ENV{QUILLON_MINGW_CACHE}")
  else()
    set(_quillon_cache "/var/cache/quillon-mingw")
  endif()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpfullversion
    OUTPUT_VARIABLE _quillon_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(GLOB _quillon_done "${_quillon_cache}/gcc-${_quillon_gcc_version}-r*/.done-headers")
  list(SORT _quillon_done COMPARE NATURAL ORDER DESCENDING)
  list(GET _quillon_done 0 _quillon_newest)
  if(_quillon_newest)
    get_filename_component(QUILLON_MINGW_PREFIX "${_quillon_newest}" DIRECTORY)
  endif()
endif()
if(NOT QUILLON_MINGW_PREFIX OR NOT IS_DIRECTORY "${QUILLON_MINGW_PREFIX}")
  message(FATAL_ERROR "No MinGW dependency prefix: run scripts/setup_windows.sh first")
endif()
set(QUILLON_MINGW_PREFIX "${QUILLON_MINGW_PREFIX}" CACHE PATH "Cross-built dependencies")
# try_compile projects read the toolchain again: hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLON_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${QUILLON_MINGW_PREFIX}" /usr/${_quillon_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${QUILLON_MINGW_PREFIX}")

# pkg-config sees only the cross-built packages.
set(ENV{PKG_CONFIG_LIBDIR} "${QUILLON_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(OPENSSL_ROOT_DIR "${QUILLON_MINGW_PREFIX}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Built programs run under Wine on this machine.
find_program(QUILLON_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUILLON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QUILLON_WINE}")
endif()
