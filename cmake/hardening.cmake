# The hardening every target of the project compiles and links with: on
# Linux the set Debian 12's `dpkg-buildflags` gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all, on Windows (MinGW-w64) its
# compiler part. The same flags build the dependencies we compile ourselves:
# scripts/build_curl.sh (libcurl) and scripts/setup_windows.sh (zlib, OpenSSL
# with fips.dll, libcurl) write them again in their own shell, as they build
# outside CMake; keep the three alike.
#
#   -fstack-protector-strong       a canary in every function with a local
#                                  array or an address taken
#   -D_FORTIFY_SOURCE=2            glibc's (MinGW-w64's) checked copies of the
#                                  string and memory functions; it needs the
#                                  optimiser, so only optimised builds without
#                                  sanitizers get it (at -O0 glibc warns and
#                                  checks nothing; under the sanitizers the
#                                  checked copies would bypass their
#                                  interceptors)
#   -Wformat -Werror=format-security
#   -Wl,-z,relro -Wl,-z,now        read-only relocations, bound at start
#                                  (ELF only)
#   PIE                            Debian's gcc builds position-independent
#                                  executables by default, as dpkg-buildflags
#                                  assumes; scripts/test_release.sh checks it
#
# Left out: -fcf-protection. Its CET notes are kept by the linker only when
# every object carries them, and Debian 12 builds its libstdc++.a, libgcc and
# C start files (crt1.o, crti.o) without them, so a static part of every
# program would drop the notes anyway; dpkg-buildflags of Debian 12 does not
# add it either.
set(QUILLON_HARDENING_COMPILE_FLAGS -fstack-protector-strong -Wformat -Werror=format-security)
set(QUILLON_HARDENING_FORTIFY _FORTIFY_SOURCE=2)
set(QUILLON_HARDENING_LINK_FLAGS "")
if(WIN32)
  # glibc has the stack protector's and the checked functions' support;
  # MinGW-w64 takes them from GCC's libssp, which the driver links (here
  # statically, as everything: cmake/toolchain-mingw64.cmake) when the flag
  # is on the link line too.
  set(QUILLON_HARDENING_LINK_FLAGS -fstack-protector-strong)
elseif(NOT APPLE)
  set(QUILLON_HARDENING_LINK_FLAGS "LINKER:-z,relro" "LINKER:-z,now")
endif()

if(NOT MSVC)
  add_compile_options(${QUILLON_HARDENING_COMPILE_FLAGS})
  if(NOT QUILLON_SANITIZE)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:${QUILLON_HARDENING_FORTIFY}>)
  endif()
  add_link_options(${QUILLON_HARDENING_LINK_FLAGS})
endif()
