# Cross-builds for 64-bit Windows with MinGW-w64 (the posix-threads compiler).
# Binaries are linked -static so that they import only system DLLs.
#
# Libraries and headers come from the prefix that scripts/setup_windows.sh
# fills: QUILLON_MINGW_PREFIX when given (cache variable or environment),
# otherwise the newest complete prefix for this compiler under
# QUILLON_MINGW_CACHE (default /var/cache/quillon-mingw).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_quillon_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_quillon_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quillon_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_quillon_host}-windres)
set(CMAKE_AR ${_quillon_host}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_quillon_host}-gcc-ranlib-posix CACHE FILEPATH "")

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

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Built programs run under Wine on this machine.
find_program(QUILLON_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUILLON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QUILLON_WINE}")
endif()
