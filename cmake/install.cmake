# What ships, by install component:
#   cli     QuillonCLI, its manual page and bash completion
#   client  QuillonClient, its manual page, desktop entry and icon
#   sdk     the shared library for other components of the client: headers
#           below include/quillon (the generated build settings among them),
#           the library, the platform library, the program entry, the
#           CMake package Quillon (find_package(Quillon CONFIG)) and
#           quillon.pc
#   sdk_platform_dev  the library with the development platform
#           (Quillon::platform_dev), never shipped with a product
#   debug   the programs' debug information, below lib/debug/.build-id
# On ELF platforms the programs are installed stripped; their debug
# information is split off when they are built (cmake/split_debug.cmake)
# into stripped/ of the build tree, so `cmake --install` needs no --strip.
# The packages (cmake/packaging.cmake) are made of these components.
include(CMakePackageConfigHelpers)

set(QUILLON_LINUX_PACKAGING "${PROJECT_SOURCE_DIR}/packaging/linux")
set(_quillon_elf OFF)
if(NOT WIN32 AND NOT APPLE)
  set(_quillon_elf ON)
endif()

# quillon_ship_program(TARGET COMPONENT): installs the program into bin.
set(_quillon_stripped_outputs)
function(quillon_ship_program target component)
  if(NOT _quillon_elf)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    return()
  endif()
  set(stripped "${PROJECT_BINARY_DIR}/stripped/bin/${target}")
  add_custom_command(OUTPUT "${stripped}"
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DSTRIPPED=${stripped}
      -DDEBUG_ROOT=${PROJECT_BINARY_DIR}/stripped/debug -DOBJCOPY=${CMAKE_OBJCOPY}
      -P ${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake
    COMMENT "Splitting the debug information off ${target}"
    VERBATIM)
  install(PROGRAMS "${stripped}" DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  set(_quillon_stripped_outputs ${_quillon_stripped_outputs} "${stripped}" PARENT_SCOPE)
endfunction()

# quillon_ship_manual(PAGE COMPONENT): a manual page of section 1, compressed
# as Debian keeps them (gzip -n: no name, no time stamp).
function(quillon_ship_manual page component)
  set(out "${PROJECT_BINARY_DIR}/packaging/man/${page}.gz")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/packaging/man"
    COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh "${QUILLON_LINUX_PACKAGING}/${page}" "${out}"
    DEPENDS "${QUILLON_LINUX_PACKAGING}/${page}"
    VERBATIM)
  install(FILES "${out}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(_quillon_stripped_outputs ${_quillon_stripped_outputs} "${out}" PARENT_SCOPE)
endfunction()

quillon_ship_program(QuillonCLI cli)
if(_quillon_elf)
  quillon_ship_manual(QuillonCLI.1 cli)
  install(FILES "${QUILLON_LINUX_PACKAGING}/QuillonCLI.bash-completion"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME QuillonCLI
    COMPONENT cli)
endif()
if(TARGET QuillonClient)
  quillon_ship_program(QuillonClient client)
  if(_quillon_elf)
    quillon_ship_manual(QuillonClient.1 client)
    install(FILES "${QUILLON_LINUX_PACKAGING}/quillon-client.desktop"
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
    install(FILES "${QUILLON_LINUX_PACKAGING}/quillon-client.svg"
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
  endif()
  if(WIN32)
    # The WebView2 SDK's loader beside the program (it loads it from there
    # only), with the licence notice its terms ask to go with the binary.
    install(PROGRAMS "${QUILLON_WEBVIEW2_LOADER}" DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT client)
    install(FILES "${QUILLON_WEBVIEW2_LICENSE}" DESTINATION ${CMAKE_INSTALL_BINDIR}
      RENAME WebView2Loader.LICENSE.txt COMPONENT client)
  endif()
endif()
if(_quillon_elf)
  add_custom_target(quillon_shipped ALL DEPENDS ${_quillon_stripped_outputs})
  # The debug files' names are the programs' build IDs, where gdb looks.
  install(DIRECTORY "${PROJECT_BINARY_DIR}/stripped/debug/" DESTINATION lib/debug COMPONENT debug
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# --- the SDK -------------------------------------------------------------------
set(QUILLON_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Quillon")
set(QUILLON_SDK_LIBDIR "${CMAKE_INSTALL_LIBDIR}/quillon")
# The public and internal headers (cmake/sdk_headers.cmake) keep the folders
# of src/, from which they include each other.
include(${CMAKE_CURRENT_LIST_DIR}/sdk_headers.cmake)
foreach(_quillon_header IN LISTS QUILLON_SDK_PUBLIC_HEADERS QUILLON_SDK_INTERNAL_HEADERS)
  get_filename_component(_quillon_dir "${_quillon_header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/src/${_quillon_header}"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillon/${_quillon_dir} COMPONENT sdk)
endforeach()
install(FILES "${QUILLON_GENERATED_INCLUDE_DIR}/qx_build_settings.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillon COMPONENT sdk)

# The SDK's targets:
#   Quillon::core           the library without a platform (the build tree's
#                           quillon_common, archive libquillon_core.a)
#   Quillon::common         the library with the product's platform, one
#                           archive (libquillon_common.a): what a component
#                           links
#   Quillon::platform_dev   the library with the development platform
#                           (libquillon_platform_dev.a), in an install
#                           component and package of its own
#   Quillon::platform       the product's platform as objects, for
#                           Quillon::core
#   Quillon::program_entry  main() for programs that define program_main
#   Quillon::testing        the test hooks (testing/test_hooks.h), for a
#                           component's tests, in the development platform's
#                           component and package; never linked by a program
# The libraries with a platform are whole archives (the library's objects
# and the platform's): the platform and the library call each other, and
# CMake does not pass object files on through a target that links them. A
# target that gets two platforms is refused (QUILLON_PLATFORM must agree).
set_target_properties(quillon_common PROPERTIES OUTPUT_NAME quillon_core)
# quillon_sdk_library(TARGET OUTPUT PLATFORM KIND EXPORT): the archive OUTPUT
# of the library's objects and the platform library PLATFORM's.
function(quillon_sdk_library target output platform kind export)
  add_library(${target} STATIC $<TARGET_OBJECTS:${platform}>)
  foreach(folder text host logging fips config protect net cloud local_service utils)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:quillon_${folder}>)
  endforeach()
  # The platform library's own link needs (system libraries), not its
  # objects again.
  get_target_property(platform_libs ${platform} LINK_LIBRARIES)
  list(REMOVE_ITEM platform_libs quillon_common)
  target_link_libraries(${target} PUBLIC quillon_base ${platform_libs})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} EXPORT_NAME ${export}
    INTERFACE_QUILLON_PLATFORM ${kind} EXPORT_PROPERTIES QUILLON_PLATFORM)
  set_property(TARGET ${target} APPEND PROPERTY COMPATIBLE_INTERFACE_STRING QUILLON_PLATFORM)
endfunction()
quillon_sdk_library(quillon_sdk_common quillon_common quillon_platform product common)
set_target_properties(quillon_platform PROPERTIES INTERFACE_QUILLON_PLATFORM product
  EXPORT_PROPERTIES QUILLON_PLATFORM)
set_property(TARGET quillon_platform APPEND PROPERTY COMPATIBLE_INTERFACE_STRING QUILLON_PLATFORM)

set_target_properties(quillon_base PROPERTIES EXPORT_NAME base)
set_target_properties(quillon_common PROPERTIES EXPORT_NAME core)
set_target_properties(quillon_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(quillon_program_entry PROPERTIES EXPORT_NAME program_entry)
install(TARGETS quillon_base quillon_common quillon_sdk_common quillon_platform quillon_program_entry
  EXPORT QuillonTargets
  ARCHIVE DESTINATION ${QUILLON_SDK_LIBDIR} COMPONENT sdk
  OBJECTS DESTINATION ${QUILLON_SDK_LIBDIR}/objects COMPONENT sdk)
install(EXPORT QuillonTargets NAMESPACE Quillon:: DESTINATION ${QUILLON_CMAKE_PACKAGE_DIR}
  COMPONENT sdk)
if(TARGET quillon_platform_dev)
  quillon_sdk_library(quillon_sdk_platform_dev quillon_platform_dev quillon_platform_dev
    development platform_dev)
  install(TARGETS quillon_sdk_platform_dev quillon_testing EXPORT QuillonPlatformDevTargets
    ARCHIVE DESTINATION ${QUILLON_SDK_LIBDIR} COMPONENT sdk_platform_dev)
  foreach(_quillon_header IN LISTS QUILLON_SDK_TESTING_HEADERS)
    get_filename_component(_quillon_dir "${_quillon_header}" DIRECTORY)
    install(FILES "${PROJECT_SOURCE_DIR}/src/${_quillon_header}"
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillon/${_quillon_dir} COMPONENT sdk_platform_dev)
  endforeach()
  install(EXPORT QuillonPlatformDevTargets NAMESPACE Quillon::
    DESTINATION ${QUILLON_CMAKE_PACKAGE_DIR} COMPONENT sdk_platform_dev)
endif()

# The minimal static libcurl the library was built and tested with ships
# inside the SDK (see cmake/curl.cmake for why the programs link it).
set(QUILLON_SDK_CURL_FILE "")
if(QUILLON_SDK_CURL_TARGET STREQUAL "Quillon::curl")
  get_target_property(_quillon_curl_file CURL::libcurl IMPORTED_LOCATION_RELEASE)
  if(NOT _quillon_curl_file)
    get_target_property(_quillon_curl_file CURL::libcurl IMPORTED_LOCATION)
  endif()
  install(FILES "${_quillon_curl_file}" DESTINATION ${QUILLON_SDK_LIBDIR} COMPONENT sdk)
  get_filename_component(QUILLON_SDK_CURL_FILE "${_quillon_curl_file}" NAME)
endif()

# The Windows SDK carries everything else the library was built with as
# well, so that a component needs only Debian's MinGW-w64 and the SDK:
#   lib/quillon/deps      libcrypto.a, libssl.a, libz.a
#   include/quillon-deps  their headers, libcurl's (with the renames header
#                         quillon_curl_renames.h) and nlohmann-json's
#   bin                   fips.dll, openssl.exe and openssl.cnf, from which
#                         an installer makes fipsmodule.cnf on the target
#                         machine (docs/windows_installer.md)
#   share/doc/quillon-sdk the licences that must travel with binaries of them
#                         (licenses/, with the SPDX document: written when
#                         the ZIP is made, cmake/make_sdk_zip.cmake)
#   toolchain-mingw64.cmake  the toolchain file (cmake/toolchain-mingw64-sdk.cmake)
# QuillonConfig.cmake finds them relative to itself.
set(QUILLON_SDK_BUNDLED_DEPS OFF)
set(QUILLON_SDK_DEPS_LIBDIR "${QUILLON_SDK_LIBDIR}/deps")
set(QUILLON_SDK_DEPS_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/quillon-deps")
if(WIN32)
  set(QUILLON_SDK_BUNDLED_DEPS ON)
  set(_quillon_p "${QUILLON_MINGW_PREFIX}")
  install(FILES "${_quillon_p}/lib/libcrypto.a" "${_quillon_p}/lib/libssl.a" "${_quillon_p}/lib/libz.a"
    DESTINATION ${QUILLON_SDK_DEPS_LIBDIR} COMPONENT sdk)
  install(DIRECTORY "${_quillon_p}/include/openssl" "${_quillon_p}/include/curl"
    "${_quillon_p}/include/nlohmann"
    DESTINATION ${QUILLON_SDK_DEPS_INCLUDEDIR} COMPONENT sdk)
  install(FILES "${_quillon_p}/include/zlib.h" "${_quillon_p}/include/zconf.h"
    "${_quillon_p}/include/quillon_curl_renames.h"
    DESTINATION ${QUILLON_SDK_DEPS_INCLUDEDIR} COMPONENT sdk)
  install(PROGRAMS "${_quillon_p}/fips/fips.dll" "${_quillon_p}/bin/openssl.exe"
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/windows/openssl.cnf"
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk)
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw64-sdk.cmake"
    DESTINATION . RENAME toolchain-mingw64.cmake COMPONENT sdk)
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/mingw64_compilers.cmake" DESTINATION . COMPONENT sdk)
endif()

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/QuillonConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/packaging/QuillonConfig.cmake"
  INSTALL_DESTINATION ${QUILLON_CMAKE_PACKAGE_DIR}
  PATH_VARS QUILLON_SDK_LIBDIR QUILLON_SDK_DEPS_LIBDIR QUILLON_SDK_DEPS_INCLUDEDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/packaging/QuillonConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/packaging/QuillonConfig.cmake"
  "${PROJECT_BINARY_DIR}/packaging/QuillonConfigVersion.cmake"
  DESTINATION ${QUILLON_CMAKE_PACKAGE_DIR} COMPONENT sdk)

# quillon.pc: the same library for builds without CMake, static flags.
if(_quillon_elf)
  if(QUILLON_SDK_CURL_FILE)
    set(QUILLON_PC_REQUIRES "openssl zlib nlohmann_json")
    set(QUILLON_PC_CURL "\${libdir}/quillon/${QUILLON_SDK_CURL_FILE}")
  else()
    set(QUILLON_PC_REQUIRES "openssl zlib nlohmann_json libcurl")
    set(QUILLON_PC_CURL "")
  endif()
  # In the multiarch folder, where pkg-config looks for this architecture.
  set(_quillon_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(_quillon_pc_dir "${CMAKE_INSTALL_LIBDIR}/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig")
  endif()
  file(RELATIVE_PATH QUILLON_PC_PREFIX "/root/${_quillon_pc_dir}" "/root")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/quillon.pc.in" "${PROJECT_BINARY_DIR}/packaging/quillon.pc"
    @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/quillon.pc"
    DESTINATION ${_quillon_pc_dir} COMPONENT sdk)
endif()

# The SDK's archives lose their debug sections, as Debian strips static
# libraries (the programs' debug information is what the debug component
# keeps).
# Each component's own: CPack installs one component at a time.
set(_quillon_sdk_components sdk)
if(TARGET quillon_sdk_platform_dev)
  list(APPEND _quillon_sdk_components sdk_platform_dev)
endif()
if(_quillon_elf)
  foreach(_quillon_component IN LISTS _quillon_sdk_components)
    install(CODE "
      file(GLOB_RECURSE _quillon_archives
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLON_SDK_LIBDIR}/*.a\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLON_SDK_LIBDIR}/*.o\")
      foreach(_quillon_archive IN LISTS _quillon_archives)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --remove-section=.comment
          --remove-section=.note --enable-deterministic-archives \"\${_quillon_archive}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()" COMPONENT ${_quillon_component})
  endforeach()
endif()
