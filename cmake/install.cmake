# What ships, by install component:
#   cli     QuillonCLI, its manual page and bash completion
#   client  QuillonClient, its manual page, desktop entry and icon
#   sdk     the shared library for other components of the client: headers
#           below include/quillon (the generated build settings among them),
#           the library, the platform library, the program entry, and the
#           CMake package Quillon (find_package(Quillon CONFIG))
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
# The headers keep the folders of src/, from which they include each other.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/common_lib" "${PROJECT_SOURCE_DIR}/src/platform"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillon COMPONENT sdk
  FILES_MATCHING PATTERN "*.h")
install(FILES "${PROJECT_SOURCE_DIR}/src/app/program_entry.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillon/app COMPONENT sdk)
install(FILES "${QUILLON_GENERATED_INCLUDE_DIR}/qx_build_settings.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillon COMPONENT sdk)

set_target_properties(quillon_base PROPERTIES EXPORT_NAME base)
set_target_properties(quillon_common PROPERTIES EXPORT_NAME common)
set_target_properties(quillon_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(quillon_program_entry PROPERTIES EXPORT_NAME program_entry)
install(TARGETS quillon_base quillon_common quillon_platform quillon_program_entry EXPORT QuillonTargets
  ARCHIVE DESTINATION ${QUILLON_SDK_LIBDIR} COMPONENT sdk
  OBJECTS DESTINATION ${QUILLON_SDK_LIBDIR}/objects COMPONENT sdk)
install(EXPORT QuillonTargets NAMESPACE Quillon:: DESTINATION ${QUILLON_CMAKE_PACKAGE_DIR}
  COMPONENT sdk)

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

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/QuillonConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/packaging/QuillonConfig.cmake"
  INSTALL_DESTINATION ${QUILLON_CMAKE_PACKAGE_DIR}
  PATH_VARS QUILLON_SDK_LIBDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/packaging/QuillonConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/packaging/QuillonConfig.cmake"
  "${PROJECT_BINARY_DIR}/packaging/QuillonConfigVersion.cmake"
  DESTINATION ${QUILLON_CMAKE_PACKAGE_DIR} COMPONENT sdk)

# The SDK's archives lose their debug sections, as Debian strips static
# libraries (the programs' debug information is what the debug component
# keeps).
if(_quillon_elf)
  install(CODE "
    file(GLOB_RECURSE _quillon_archives
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLON_SDK_LIBDIR}/*.a\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLON_SDK_LIBDIR}/*.o\")
    foreach(_quillon_archive IN LISTS _quillon_archives)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --remove-section=.comment
        --remove-section=.note --enable-deterministic-archives \"\${_quillon_archive}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()" COMPONENT sdk)
endif()
