# The platform identifier is fixed when a binary is built: "win32", "darwin",
# or the lower-case system name for any other platform.
if(WIN32)
  set(QUILLON_PLATFORM_ID "win32")
elseif(APPLE)
  set(QUILLON_PLATFORM_ID "darwin")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" QUILLON_PLATFORM_ID)
endif()

# The build settings of the library and the programs. Each has its default
# here; a non-empty cache value overrides it. The values are written into the
# generated header qx_build_settings.h (cmake/qx_build_settings.h.in), which
# src/common_lib/base/qx_client_params.h includes and the SDK installs: every
# target of the build, the local service built here and a program built
# against the installed library compile the same values. The header holds no path and no
# time stamp, so it does not make two builds differ.
set(_quillon_default_BUNDLE_IDENTIFIER "com.nimbrel.quillon")
# The optional entropy of machine-scope DPAPI protection; the local service
# must be built with the same value.
set(_quillon_default_ENTROPY "Qx7e2b41-9c0d-4f6a-b3e8-5d21a0c97f64-nmb")
set(_quillon_default_AAD "Quillon protected secret")
set(_quillon_default_DISCOVERY_URL_PUBLIC_CLOUD "https://discovery.nimbrel.com")
set(_quillon_default_DISCOVERY_URL_GOV_CLOUD "https://discovery.gov.nimbrel.com")
set(_quillon_default_LOCAL_TOKEN_HOST_PATTERN "nexa-%s.nimbrel.com")
set(_quillon_default_CLOUD_CONNECT_TIMEOUT_SECONDS 10)
set(_quillon_default_CLOUD_STALL_TIMEOUT_SECONDS 20)
set(_quillon_default_CLOUD_ATTEMPT_TIMEOUT_SECONDS 30)
set(_quillon_default_STALL_MIN_BYTES_PER_SECOND 1024)
set(_quillon_default_CLOUD_ANSWER_MAX_BYTES 1048576)
set(_quillon_default_LOCAL_SERVICE_ANSWER_MAX_BYTES 1048576)
set(_quillon_default_CLOUD_CONNECTION_POOL_HANDLES 8)
set(_quillon_default_CLOUD_CONNECTION_MAX_IDLE_SECONDS 50)
set(_quillon_default_CLOUD_CONNECTION_MAX_LIFETIME_SECONDS 600)

# Secret protection settings.
set(QUILLON_BUNDLE_IDENTIFIER "" CACHE STRING "Bundle identifier (reverse-domain); empty keeps the default")
set(QUILLON_ENTROPY "" CACHE STRING "DPAPI entropy, 40 letters, digits and hyphens; empty keeps the default")
set(QUILLON_AAD "" CACHE STRING "Envelope associated data, 24 ASCII characters; empty keeps the default")
# Cloud service settings.
set(QUILLON_DISCOVERY_URL_PUBLIC_CLOUD "" CACHE STRING "Public-cloud discovery base URL (https); empty keeps the default")
set(QUILLON_DISCOVERY_URL_GOV_CLOUD "" CACHE STRING "Government-cloud discovery base URL (https); empty keeps the default")
set(QUILLON_LOCAL_TOKEN_HOST_PATTERN "" CACHE STRING "Token service host of a local deployment, %s = cloud name; empty keeps the default")
set(QUILLON_CLOUD_CONNECT_TIMEOUT_SECONDS "" CACHE STRING "Cloud connect time-out in seconds; empty keeps the default (10)")
set(QUILLON_CLOUD_STALL_TIMEOUT_SECONDS "" CACHE STRING "Cloud stall limit in seconds; empty keeps the default (20)")
set(QUILLON_CLOUD_ATTEMPT_TIMEOUT_SECONDS "" CACHE STRING "Total time of one cloud attempt in seconds; empty keeps the default (30)")
set(QUILLON_STALL_MIN_BYTES_PER_SECOND "" CACHE STRING "Slowest transfer rate that is not a stall, bytes per second; empty keeps the default (1024)")
set(QUILLON_CLOUD_ANSWER_MAX_BYTES "" CACHE STRING "Largest cloud answer read, in bytes; empty keeps the default (1 MiB)")
set(QUILLON_LOCAL_SERVICE_ANSWER_MAX_BYTES "" CACHE STRING "Largest local service answer read, in bytes; empty keeps the default (1 MiB)")
set(QUILLON_CLOUD_CONNECTION_POOL_HANDLES "" CACHE STRING "Cloud transfer handles kept with their connections between calls; empty keeps the default (8)")
set(QUILLON_CLOUD_CONNECTION_MAX_IDLE_SECONDS "" CACHE STRING "A kept cloud connection idle longer is not reused, in seconds; empty keeps the default (50)")
set(QUILLON_CLOUD_CONNECTION_MAX_LIFETIME_SECONDS "" CACHE STRING "A cloud connection older than this is not reused, in seconds; empty keeps the default (600)")

if(QUILLON_ENTROPY AND NOT QUILLON_ENTROPY MATCHES "^[A-Za-z0-9-]+$")
  message(FATAL_ERROR "QUILLON_ENTROPY must hold only letters, digits and hyphens")
endif()
# The text settings, each as a C string literal in QUILLON_<NAME>_TEXT.
foreach(name BUNDLE_IDENTIFIER ENTROPY AAD DISCOVERY_URL_PUBLIC_CLOUD DISCOVERY_URL_GOV_CLOUD
             LOCAL_TOKEN_HOST_PATTERN)
  if(QUILLON_${name} MATCHES "[\"\\\\]")
    message(FATAL_ERROR "QUILLON_${name} may not contain quotes or backslashes")
  endif()
  if("${QUILLON_${name}}" STREQUAL "")
    set(_quillon_value "${_quillon_default_${name}}")
  else()
    set(_quillon_value "${QUILLON_${name}}")
  endif()
  set(QUILLON_${name}_TEXT "\"${_quillon_value}\"")
endforeach()
foreach(name CLOUD_CONNECT_TIMEOUT_SECONDS CLOUD_STALL_TIMEOUT_SECONDS CLOUD_ATTEMPT_TIMEOUT_SECONDS
             STALL_MIN_BYTES_PER_SECOND CLOUD_ANSWER_MAX_BYTES LOCAL_SERVICE_ANSWER_MAX_BYTES
             CLOUD_CONNECTION_POOL_HANDLES CLOUD_CONNECTION_MAX_IDLE_SECONDS
             CLOUD_CONNECTION_MAX_LIFETIME_SECONDS)
  if("${QUILLON_${name}}" STREQUAL "")
    set(QUILLON_${name}_TEXT "${_quillon_default_${name}}")
  elseif(QUILLON_${name} MATCHES "^[1-9][0-9]*$")
    set(QUILLON_${name}_TEXT "${QUILLON_${name}}")
  else()
    message(FATAL_ERROR "QUILLON_${name} must be a positive whole number")
  endif()
endforeach()
# QUILLON_PACKAGED is an option of the top CMakeLists.txt.
if(QUILLON_PACKAGED)
  set(QUILLON_PACKAGED_BUILD_TEXT 1)
else()
  set(QUILLON_PACKAGED_BUILD_TEXT 0)
endif()
# The C++ standard library the library is built with: a consumer must use
# the same one (common_lib/base/source_location.h refuses another), since
# the standard types of the library's interface are that library's.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <version>
#ifndef __GLIBCXX__
#error not libstdc++
#endif
int main() { return 0; }" QUILLON_STANDARD_LIBRARY_IS_LIBSTDCXX)
if(QUILLON_STANDARD_LIBRARY_IS_LIBSTDCXX)
  set(QUILLON_BUILT_WITH_LIBSTDCXX_TEXT 1)
else()
  set(QUILLON_BUILT_WITH_LIBSTDCXX_TEXT 0)
endif()
# The one version source: project(Quillon VERSION ...).
set(QUILLON_VERSION_TEXT "\"${PROJECT_VERSION}\"")

set(QUILLON_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/qx_build_settings.h.in"
  "${QUILLON_GENERATED_INCLUDE_DIR}/qx_build_settings.h" @ONLY)
