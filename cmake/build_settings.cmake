# The platform identifier is fixed when a binary is built: "win32", "darwin",
# or the lower-case system name for any other platform.
if(WIN32)
  set(QUILLON_PLATFORM_ID "win32")
elseif(APPLE)
  set(QUILLON_PLATFORM_ID "darwin")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" QUILLON_PLATFORM_ID)
endif()
