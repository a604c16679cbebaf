# The components the build takes from elsewhere, for the inventory that
# ships with every package (packaging/inventory/inventory.py): each named
# by a file the build actually uses, from which the inventory looks up the
# Debian package or source package, its version and its licence texts when a
# package is made. Written at configure time into
# <build>/packaging/components.tsv (it names folders of this machine: it is
# an input of the package rules, never shipped).
#
#   name  how  path  licence  link  files   (inventory.py says what each means)
set(QUILLON_INVENTORY "${PROJECT_SOURCE_DIR}/packaging/inventory/inventory.py")
set(QUILLON_INVENTORY_FACTS "${PROJECT_BINARY_DIR}/packaging/components.tsv")
# The prefix of the documents' namespaces: a URI of the organisation that
# makes the packages (each document adds its name, version and digest).
set(QUILLON_SPDX_NAMESPACE "https://nimbrel.com/spdx" CACHE STRING
  "URI prefix of the SPDX documents' namespaces (the organisation that makes the packages)")
find_program(QUILLON_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

set(_quillon_facts "")
macro(_quillon_fact name how path licence link files)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "inventory: ${name}: no ${path}")
  endif()
  string(APPEND _quillon_facts "${name}\t${how}\t${path}\t${licence}\t${link}\t${files}\n")
endmacro()
# _quillon_header_version(OUT HEADER MACRO): the quoted value of #define MACRO.
function(_quillon_header_version out header macro)
  file(STRINGS "${header}" line REGEX "^# *define ${macro} ")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()
function(_quillon_compiler_file out option)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${option} OUTPUT_VARIABLE file
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

set(_quillon_gcc_runtime "GPL-3.0-or-later WITH GCC-exception-3.1")
_quillon_compiler_file(_quillon_libstdcxx -print-file-name=libstdc++.a)
_quillon_compiler_file(_quillon_libgcc -print-libgcc-file-name)
get_target_property(_quillon_json_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_file(_quillon_json_header nlohmann/json.hpp PATHS ${_quillon_json_dirs} NO_DEFAULT_PATH NO_CACHE)
if(WIN32)
  # The cross-built prefix holds a copy of Debian's headers
  # (scripts/setup_windows.sh): the package is the one it was copied from.
  set(_quillon_json_header /usr/include/nlohmann/json.hpp)
endif()

if(WIN32)
  set(_quillon_p "${QUILLON_MINGW_PREFIX}")
  get_filename_component(_quillon_src "${_quillon_p}/../src" ABSOLUTE)
  _quillon_header_version(_quillon_v "${_quillon_p}/include/curl/curlver.h" LIBCURL_VERSION)
  _quillon_fact(curl debsrc "${_quillon_src}/curl-${_quillon_v}" curl static libcurl.a)
  _quillon_header_version(_quillon_v "${_quillon_p}/include/openssl/opensslv.h" OPENSSL_VERSION_STR)
  # fips.dll is built from libcrypto's source, or from the source package
  # that QUILLON_FIPS_SOURCE_VERSION named (scripts/setup_windows.sh keeps
  # each in fips/<source>/): the one whose file the prefix ships.
  file(SHA256 "${_quillon_p}/fips/fips.dll" _quillon_fips)
  set(_quillon_fips_source "")
  file(GLOB _quillon_fips_builds "${_quillon_p}/fips/current/fips.dll" "${_quillon_p}/fips/*/fips.dll")
  foreach(_quillon_f IN LISTS _quillon_fips_builds)
    file(SHA256 "${_quillon_f}" _quillon_h)
    if(_quillon_h STREQUAL _quillon_fips AND NOT _quillon_fips_source)
      get_filename_component(_quillon_d "${_quillon_f}" DIRECTORY)
      get_filename_component(_quillon_fips_source "${_quillon_d}" NAME)
    endif()
  endforeach()
  if(NOT _quillon_fips_source)
    message(FATAL_ERROR "inventory: ${_quillon_p}/fips/fips.dll is none of the builds in fips/: "
      "run scripts/setup_windows.sh")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${_quillon_p}/fips/fips.dll" "${_quillon_p}/include/openssl/opensslv.h"
    "${_quillon_p}/include/curl/curlver.h" "${_quillon_p}/include/zlib.h")
  if(_quillon_fips_source STREQUAL current)
    _quillon_fact(openssl debsrc "${_quillon_src}/openssl-${_quillon_v}" Apache-2.0 static
      "libcrypto.a,libssl.a,fips.dll,openssl.exe")
  else()
    _quillon_fact(openssl debsrc "${_quillon_src}/openssl-${_quillon_v}" Apache-2.0 static
      "libcrypto.a,libssl.a,openssl.exe")
    file(GLOB _quillon_d "${_quillon_src}/${_quillon_fips_source}/openssl-*")
    _quillon_fact(openssl-fips-provider debsrc "${_quillon_d}" Apache-2.0 files fips.dll)
  endif()
  _quillon_header_version(_quillon_v "${_quillon_p}/include/zlib.h" ZLIB_VERSION)
  _quillon_fact(zlib debsrc "${_quillon_src}/zlib-${_quillon_v}.dfsg" Zlib static libz.a)
  _quillon_fact(nlohmann-json dpkg "${_quillon_json_header}" MIT static json.hpp)
  _quillon_fact(libstdc++ dpkg "${_quillon_libstdcxx}" "${_quillon_gcc_runtime}" static -)
  _quillon_fact(libgcc dpkg "${_quillon_libgcc}" "${_quillon_gcc_runtime}" static -)
  _quillon_compiler_file(_quillon_f -print-file-name=libssp.a)
  _quillon_fact(libssp dpkg "${_quillon_f}" "${_quillon_gcc_runtime}" static -)
  _quillon_compiler_file(_quillon_f -print-file-name=libmingwex.a)
  _quillon_fact(mingw-w64-runtime dpkg "${_quillon_f}" ZPL-2.1 static -)
  _quillon_compiler_file(_quillon_f -print-file-name=libwinpthread.a)
  _quillon_fact(winpthreads dpkg "${_quillon_f}" "MIT AND BSD-3-Clause" static -)
  if(QUILLON_WEBVIEW2_LICENSE)
    get_filename_component(_quillon_f "${QUILLON_WEBVIEW2_LICENSE}" DIRECTORY)
    _quillon_fact(WebView2 nuget "${_quillon_f}/microsoft.web.webview2.nuspec"
      LicenseRef-Microsoft-WebView2-SDK files WebView2Loader.dll)
  endif()
elseif(NOT APPLE)
  if(QUILLON_SDK_CURL_FILE)
    _quillon_header_version(_quillon_v "${QUILLON_CURL_PREFIX}/include/curl/curlver.h" LIBCURL_VERSION)
    get_filename_component(_quillon_src "${QUILLON_CURL_PREFIX}/../src" ABSOLUTE)
    _quillon_fact(curl debsrc "${_quillon_src}/curl-${_quillon_v}" curl static-unless:libcurl.so.4
      "${QUILLON_SDK_CURL_FILE}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      "${QUILLON_CURL_PREFIX}/include/curl/curlver.h")
  endif()
  _quillon_fact(nlohmann-json dpkg "${_quillon_json_header}" MIT static -)
  _quillon_fact(libstdc++ dpkg "${_quillon_libstdcxx}" "${_quillon_gcc_runtime}"
    static-unless:libstdc++.so.6 -)
  _quillon_fact(libgcc dpkg "${_quillon_libgcc}" "${_quillon_gcc_runtime}" static -)
endif()
file(CONFIGURE OUTPUT "${QUILLON_INVENTORY_FACTS}" CONTENT "${_quillon_facts}")
