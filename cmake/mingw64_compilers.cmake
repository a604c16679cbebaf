# The compilers of Debian's MinGW-w64 for 64-bit Windows (the posix-threads
# ones), for the toolchain files of this checkout and of the Windows SDK.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_quillon_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_quillon_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quillon_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_quillon_host}-windres)
set(CMAKE_AR ${_quillon_host}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_quillon_host}-gcc-ranlib-posix CACHE FILEPATH "")

# Programs are linked -static, so that they import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
