# The platform identifier is fixed when a binary is built: "win32", "darwin",
# or the lower-case system name for any other platform.
if(WIN32)
  set(QUILLON_PLATFORM_ID "win32")
elseif(APPLE)
  set(QUILLON_PLATFORM_ID "darwin")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" QUILLON_PLATFORM_ID)
endif()

# Secret protection settings. Their defaults live in src/qx_client_params.h;
# a non-empty cache value overrides one for every target of the build, so the
# client and the local service built here always agree.
set(QUILLON_BUNDLE_IDENTIFIER "" CACHE STRING "Bundle identifier (reverse-domain); empty keeps the default")
set(QUILLON_ENTROPY "" CACHE STRING "DPAPI entropy, 40 letters, digits and hyphens; empty keeps the default")
set(QUILLON_AAD "" CACHE STRING "Envelope associated data, 24 ASCII characters; empty keeps the default")
if(QUILLON_ENTROPY AND NOT QUILLON_ENTROPY MATCHES "^[A-Za-z0-9-]+$")
  message(FATAL_ERROR "QUILLON_ENTROPY must hold only letters, digits and hyphens")
endif()
foreach(setting QUILLON_BUNDLE_IDENTIFIER QUILLON_ENTROPY QUILLON_AAD)
  if(${setting} MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${setting} may not contain quotes or backslashes")
  endif()
  if(NOT "${${setting}}" STREQUAL "")
    add_compile_definitions("${setting}=\"${${setting}}\"")
  endif()
endforeach()
