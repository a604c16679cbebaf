# libcurl. Windows builds take it from the cross-built prefix (see
# cmake/toolchain-mingw64.cmake), and their SDK carries it. Elsewhere the programs link the minimal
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

# The bundled libcurls' symbols carry the prefix quillon_ (scripts/build_curl.sh,
# scripts/setup_windows.sh), so that a component's own libcurl and ours never
# mix. Code of ours includes <quillon_curl_renames.h> in place of
# <curl/curl.h>: the header its recipe wrote beside the library, which
# includes curl.h and names the renamed functions. (A file that included
# <curl/curl.h> alone would not link against the bundled library.) A libcurl
# of the system keeps its names: the header is then curl.h alone.
function(quillon_curl_use_renames prefix recipe)
  if(NOT EXISTS "${prefix}/include/quillon_curl_renames.h")
    message(FATAL_ERROR "${prefix} holds a libcurl whose symbols are not renamed: run ${recipe} "
      "(a build tree that was given this prefix: configure it again with an empty one)")
  endif()
endfunction()
function(quillon_curl_keep_names)
  set(dir "${PROJECT_BINARY_DIR}/generated/system-curl")
  file(WRITE "${dir}/quillon_curl_renames.h.new"
    "// A libcurl of the system: its functions keep their names.\n#pragma once\n#include <curl/curl.h>\n")
  file(COPY_FILE "${dir}/quillon_curl_renames.h.new" "${dir}/quillon_curl_renames.h" ONLY_IF_DIFFERENT)
  set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${dir}")
endfunction()

if(WIN32 OR APPLE OR QUILLON_CURL_SYSTEM)
  find_package(CURL REQUIRED)
  if(WIN32)
    quillon_curl_use_renames("${QUILLON_MINGW_PREFIX}" scripts/setup_windows.sh)
    set(QUILLON_SDK_CURL_TARGET "Quillon::curl")
  else()
    quillon_curl_keep_names()
  endif()
  return()
endif()
set(QUILLON_SDK_CURL_TARGET "Quillon::curl")

# A prefix this file picked itself is picked again on every configure, so
# that a tree follows a new recipe of the cache.
if(QUILLON_CURL_PREFIX AND QUILLON_CURL_PREFIX STREQUAL QUILLON_CURL_PREFIX_PICKED)
  set(QUILLON_CURL_PREFIX "" CACHE PATH
    "Prefix of the minimal static libcurl (empty: search the cache)" FORCE)
endif()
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
  set(QUILLON_CURL_PREFIX_PICKED "${_quillon_curl_prefix}" CACHE INTERNAL "")
endif()
# The package found before belongs to another prefix: look again.
if(CURL_DIR)
  string(FIND "${CURL_DIR}" "${QUILLON_CURL_PREFIX}/" _quillon_curl_at)
  if(NOT _quillon_curl_at EQUAL 0)
    unset(CURL_DIR CACHE)
  endif()
endif()
# A CURL_DIR cached by an earlier configure may name another prefix.
string(FIND "${CURL_DIR}" "${QUILLON_CURL_PREFIX}/" _quillon_curl_dir_at)
if(CURL_DIR AND NOT _quillon_curl_dir_at EQUAL 0)
  unset(CURL_DIR CACHE)
endif()
find_package(CURL REQUIRED CONFIG PATHS "${QUILLON_CURL_PREFIX}" NO_DEFAULT_PATH)
quillon_curl_use_renames("${QUILLON_CURL_PREFIX}" scripts/build_curl.sh)
message(STATUS "libcurl: minimal static build in ${QUILLON_CURL_PREFIX}")
