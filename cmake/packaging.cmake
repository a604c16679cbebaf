# Debian packages, one per install component (cmake/install.cmake), made by
# CPack from a release tree:
#   cpack --config <build>/CPackConfig.cmake -B <folder>
# (scripts/test_packages.sh makes and checks them). The version is the
# project's, with Debian revision 1. Files in the packages carry the time of
# the build unless SOURCE_DATE_EPOCH is set; the programs in them do not.
if(WIN32 OR APPLE)
  return()
endif()

set(QUILLON_DEB_MAINTAINER "Quillon maintainers <quillon@nimbrel.com>")
set(QUILLON_DEB_VERSION "${PROJECT_VERSION}-1")
set(_quillon_pkg "${PROJECT_BINARY_DIR}/packaging")

set(_quillon_packages cli sdk sdk_platform_dev debug)
set(_quillon_package_cli quillon-cli)
set(_quillon_package_client quillon-client)
set(_quillon_package_sdk libquillon-dev)
set(_quillon_package_sdk_platform_dev libquillon-development-platform-dev)
set(_quillon_package_debug quillon-dbg)
if(TARGET QuillonClient)
  list(INSERT _quillon_packages 1 client)
endif()

# Every package's /usr/share/doc/<package>: copyright and changelog (gzip -n:
# no name, no time stamp). The copyright file is ours
# (packaging/linux/copyright) with a paragraph and the licence text of each
# component the build linked in or bundles, taken from their Debian
# packages (cmake/inventory.cmake).
configure_file("${QUILLON_LINUX_PACKAGING}/changelog.in" "${_quillon_pkg}/changelog.Debian" @ONLY)
add_custom_command(OUTPUT "${_quillon_pkg}/changelog.Debian.gz"
  COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh "${_quillon_pkg}/changelog.Debian"
    "${_quillon_pkg}/changelog.Debian.gz"
  DEPENDS "${_quillon_pkg}/changelog.Debian" VERBATIM)
add_custom_command(OUTPUT "${_quillon_pkg}/copyright"
  COMMAND "${QUILLON_PYTHON3}" "${QUILLON_INVENTORY}" copyright --facts "${QUILLON_INVENTORY_FACTS}"
    --template "${QUILLON_LINUX_PACKAGING}/copyright" --out "${_quillon_pkg}/copyright"
  DEPENDS "${QUILLON_INVENTORY}" "${QUILLON_INVENTORY_FACTS}" "${QUILLON_LINUX_PACKAGING}/copyright"
  VERBATIM)
add_custom_target(quillon_package_docs ALL
  DEPENDS "${_quillon_pkg}/changelog.Debian.gz" "${_quillon_pkg}/copyright")
foreach(component IN LISTS _quillon_packages)
  set(doc "${CMAKE_INSTALL_DATADIR}/doc/${_quillon_package_${component}}")
  install(FILES "${_quillon_pkg}/copyright" "${_quillon_pkg}/changelog.Debian.gz"
    DESTINATION "${doc}" COMPONENT ${component})
endforeach()
# Each package's SPDX document, /usr/share/doc/<package>/<package>.spdx.json,
# is made from its staging folder when CPack has filled it
# (cmake/package_inventory.cmake).
set(CPACK_QUILLON_INVENTORY "${QUILLON_PYTHON3}" "${QUILLON_INVENTORY}" "${QUILLON_INVENTORY_FACTS}"
  "${QUILLON_LINUX_PACKAGING}/copyright" "${QUILLON_SPDX_NAMESPACE}")
set(CPACK_QUILLON_PACKAGES)
foreach(component IN LISTS _quillon_packages)
  list(APPEND CPACK_QUILLON_PACKAGES "${component}=${_quillon_package_${component}}")
endforeach()
set(CPACK_QUILLON_DEB_VERSION "${QUILLON_DEB_VERSION}")
set(CPACK_QUILLON_VERSION "${PROJECT_VERSION}")
# lintian's overrides, each with its reason.
foreach(component IN LISTS _quillon_packages)
  install(FILES "${QUILLON_LINUX_PACKAGING}/lintian/${_quillon_package_${component}}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" COMPONENT ${component})
endforeach()
install(FILES "${QUILLON_LINUX_PACKAGING}/README.Debian"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quillon-cli" COMPONENT cli)

# quillon-cli ships the data folder's home /var/lib/quillon (0755), added to
# its staging folder by cmake/package_data_folder.cmake; its maintainer
# script deletes the folder, with the data in it, on purge only.
configure_file("${QUILLON_LINUX_PACKAGING}/cli.postrm" "${_quillon_pkg}/cli/postrm" COPYONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package_data_folder.cmake"
  "${PROJECT_SOURCE_DIR}/cmake/package_inventory.cmake")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_quillon_packages})
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR Nimbrel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)  # the programs are stripped already, their debug files must not be
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLON_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE quillon)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quillon-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLI_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA "${_quillon_pkg}/cli/postrm")
set(CPACK_DEBIAN_CLI_DESCRIPTION "Quillon download client: command-line program
QuillonCLI registers this machine's Quillon download client with a
registration token, optionally through an authenticated HTTP proxy, and
shows the registered client. Each action is one request to the client's
local service, a separate program that is not part of this package.
On Linux the client has no secret protection: a registration ends with
an internal error.")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quillon-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SHLIBDEPS ON)
# The data folder's home and its purge belong to quillon-cli.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "quillon-cli (= ${QUILLON_DEB_VERSION})")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "Quillon download client: desktop window
QuillonClient shows the desktop page of the Quillon download client's
local service in a window of its own (WebKitGTK), and lets that page
protect values and read the client's token. The local service is a
separate program that is not part of this package.")

set(CPACK_DEBIAN_SDK_PACKAGE_NAME libquillon-dev)
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_SDK_PACKAGE_ARCHITECTURE amd64)
# What find_dependency in QuillonConfig.cmake looks for; the library's own
# minimal libcurl ships inside. nlohmann-json's types are in the library's
# interface, in a namespace named after the whole version (json_abi_v3_11_2
# for 3.11.2): the very version the library was built with, any Debian
# revision of it.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" _quillon_json_v "${nlohmann_json_VERSION}")
if(NOT _quillon_json_v)
  message(FATAL_ERROR "nlohmann-json's version \"${nlohmann_json_VERSION}\" is not major.minor.patch")
endif()
math(EXPR _quillon_json_next_patch "${CMAKE_MATCH_3} + 1")
set(_quillon_json_dep "nlohmann-json3-dev (>= ${nlohmann_json_VERSION}), nlohmann-json3-dev (<< ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${_quillon_json_next_patch}~)")
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS "libssl-dev (>= 3.0), zlib1g-dev, ${_quillon_json_dep}")
set(CPACK_DEBIAN_SDK_PACKAGE_SUGGESTS "cmake (>= 3.25)")
set(CPACK_DEBIAN_SDK_DESCRIPTION "Quillon download client: SDK of the shared library
The library every component of the Quillon download client shares:
self-healing configuration files, secret protection, FIPS mode and the
OpenSSL random source, rotating logs, and the client of the local service.
Headers below /usr/include/quillon (with the build settings the library was
compiled with), the static library (Quillon::common), the library without
a platform (Quillon::core) and the product's platform (Quillon::platform),
the program entry (Quillon::program_entry), the CMake package Quillon and
the pkg-config file quillon.pc.")

set(CPACK_DEBIAN_SDK_PLATFORM_DEV_PACKAGE_NAME libquillon-development-platform-dev)
set(CPACK_DEBIAN_SDK_PLATFORM_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_SDK_PLATFORM_DEV_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_SDK_PLATFORM_DEV_PACKAGE_DEPENDS "libquillon-dev (= ${QUILLON_DEB_VERSION})")
set(CPACK_DEBIAN_SDK_PLATFORM_DEV_DESCRIPTION "Quillon download client: the SDK's development platform
The shared library of the Quillon download client with its development
platform (Quillon::platform_dev): this system's platform with the
development trust settings (a test CA beside the system's store, plain
http:// to a cloud stand-in on loopback, the FIPS module folder from the
environment), and the library's test hooks (Quillon::testing,
testing/test_hooks.h). For development and tests only: a program linked
with the platform says so on standard error, and neither must ever ship.")

set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME quillon-dbg)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "quillon-cli (= ${QUILLON_DEB_VERSION})")
set(CPACK_DEBIAN_DEBUG_DESCRIPTION "Quillon download client: debug information
The debug information of QuillonCLI and QuillonClient, split off the
installed programs and found by their build IDs below /usr/lib/debug.")

include(CPack)
