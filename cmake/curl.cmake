# libcurl. Windows builds take it from the cross-built prefix (see
# cmake/toolchain-mingw64.cmake). Elsewhere the programs link the minimal
# static libcurl that scripts/build_curl.sh builds from Debian's curl source
# package into a cache folder: HTTP and HTTPS on the system's OpenSSL, proxies
# and Basic authentication, no other library. Debian's own libcurl brings
# about thirty shared libraries the client never uses, and loading them is
# most of the program's start-up.
#
#   QUILLON_CURL_PREFIX  the prefix to use; by default the newest complete
#                        one for this machine's gcc under QUILLON_CURL_CACHE
#                        (default /var/cache/quillon-curl)
#   QUILLON_CURL_SYSTEM  ON: Debian's shared libcurl instead (for comparison)
option(QUILLON_CURL_SYSTEM "Link Debian's shared libcurl instead of the minimal static one" OFF)
set(QUILLON_CURL_PREFIX "" CACHE PATH "Prefix of the minimal static libcurl (empty: search the cache)")

# How the installed SDK's library names its libcurl (cmake/install.cmake):
# the minimal static one ships inside the SDK as Quillon::curl; a libcurl of
# the system is found again by the consumer's find_package(CURL).
set(QUILLON_SDK_CURL_TARGET "CURL::libcurl")
if(WIN32 OR APPLE OR QUILLON_CURL_SYSTEM)
  find_package(CURL REQUIRED)
  return()
endif()
set(QUILLON_SDK_CURL_TARGET "Quillon::curl")

if(NOT QUILLON_CURL_PREFIX)
  if(DEFINED ENV{QUILLON_CURL_CACHE})
    set(_quillon_curl_cache "$ENV{QUILLON_CURL_CACHE}")
  else()
    set(_quillon_curl_cache "/var/cache/quillon-curl")
  endif()
  # The script keys its prefix by the version of the gcc that built it.
  execute_process(COMMAND gcc -dumpfullversion
    OUTPUT_VARIABLE _quillon_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(GLOB _quillon_curl_done "${_quillon_curl_cache}/gcc-${_quillon_gcc_version}-r*/.done")
  list(SORT _quillon_curl_done COMPARE NATURAL ORDER DESCENDING)
  list(LENGTH _quillon_curl_done _quillon_curl_found)
  if(_quillon_curl_found EQUAL 0)
    message(FATAL_ERROR "No minimal libcurl under ${_quillon_curl_cache}: run scripts/setup.sh "
      "(or scripts/build_curl.sh), or configure with -DQUILLON_CURL_SYSTEM=ON")
  endif()
  list(GET _quillon_curl_done 0 _quillon_curl_newest)
  get_filename_component(_quillon_curl_prefix "${_quillon_curl_newest}" DIRECTORY)
  set(QUILLON_CURL_PREFIX "${_quillon_curl_prefix}" CACHE PATH
    "Prefix of the minimal static libcurl (empty: search the cache)" FORCE)
endif()
# A CURL_DIR cached by an earlier configure may name another prefix.
string(FIND "${CURL_DIR}" "${QUILLON_CURL_PREFIX}/" _quillon_curl_dir_at)
if(CURL_DIR AND NOT _quillon_curl_dir_at EQUAL 0)
  unset(CURL_DIR CACHE)
endif()
find_package(CURL REQUIRED CONFIG PATHS "${QUILLON_CURL_PREFIX}" NO_DEFAULT_PATH)
message(STATUS "libcurl: minimal static build in ${QUILLON_CURL_PREFIX}")
