# Installs the product into a fresh prefix and runs the installed program.
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<empty folder to use>
#         -DSOURCE_DIR=<checkout> -P check_install.cmake
# Checks: the prefix holds what ships and nothing of development (no
# stand-in build, no development peer, no test); the installed programs are
# stripped; the installed program runs from any folder; neither it nor the
# SDK's headers and CMake files hold a path of the checkout or the build
# tree.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

# What ships (cmake/install.cmake): the programs with their manual pages,
# completion, desktop entry and icon, the SDK (with its reference
# documentation and the example consumer), the debug files, and each
# package's documents. Nothing else, and nothing of development.
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
set(shipped "^(bin/QuillonCLI|bin/QuillonClient|share/man/man1/Quillon(CLI|Client)\\.1\\.gz"
  "|share/bash-completion/completions/QuillonCLI|share/applications/quillon-client\\.desktop"
  "|share/icons/hicolor/scalable/apps/quillon-client\\.svg|share/lintian/overrides/(quillon-cli|quillon-client|libquillon-dev|libquillon-development-platform-dev|quillon-dbg)|share/doc/(quillon-cli|quillon-client|libquillon-dev|libquillon-development-platform-dev|quillon-dbg)/[^/]+"
  "|share/doc/libquillon-dev/(html/[^/]+|examples/sdk_consumer/[^/]+)|share/doc-base/libquillon-dev"
  "|include/quillon/.+\\.h|lib/quillon/.+\\.[ao]|lib/cmake/Quillon/Quillon[A-Za-z-]*\\.cmake|lib/([a-z0-9_]+-linux-gnu/)?pkgconfig/quillon\\.pc"
  "|lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug)$")
string(JOIN "" shipped ${shipped})
foreach(file IN LISTS installed)
  # The development package's test hooks (Quillon::testing) are no test.
  if(NOT file MATCHES "${shipped}" OR (file MATCHES "standin|dev_local|fake_cloud|_test"
                                       AND NOT file STREQUAL "lib/quillon/libquillon_testing.a"))
    message(FATAL_ERROR "the prefix holds a file that does not ship: ${file}")
  endif()
endforeach()
foreach(file bin/QuillonCLI include/quillon/qx_build_settings.h include/quillon/platform/platform.h
    include/quillon/common_lib/base/qx_client_params.h include/quillon/app/program_entry.h
    lib/cmake/Quillon/QuillonConfig.cmake share/doc/libquillon-dev/html/index.html
    share/doc/libquillon-dev/quick_start.md share/doc/libquillon-dev/examples/sdk_consumer/main.cpp)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the prefix lacks ${file}")
  endif()
endforeach()
# The programs are installed stripped; their debug information lies apart.
foreach(program QuillonCLI QuillonClient)
  if(EXISTS "${PREFIX}/bin/${program}")
    file(STRINGS "${PREFIX}/bin/${program}" sections REGEX "^\\.(debug_info|gnu_debuglink)$")
    if(NOT sections STREQUAL ".gnu_debuglink")
      message(FATAL_ERROR "bin/${program} is not stripped with a debug link: ${sections}")
    endif()
  endif()
endforeach()

set(program "${PREFIX}/bin/QuillonCLI")
set(work "${PREFIX}-run")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/home")
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${work}/home COLUMNS=80 "${program}" -h
  WORKING_DIRECTORY "${work}" TIMEOUT 60
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\nusage: QuillonCLI \\[-h\\] --action {reg,info}")
  message(FATAL_ERROR "the installed program did not run (${rc}):\n${out}${err}")
endif()
# Its data folder follows the platform's rules from where it runs.
if(NOT IS_DIRECTORY "${work}/Nimbrel/Quillon/logs")
  message(FATAL_ERROR "the installed program made no data folder in ${work}")
endif()

file(GLOB_RECURSE sdk_texts "${PREFIX}/include/*" "${PREFIX}/lib/cmake/*")
foreach(dir IN ITEMS "${SOURCE_DIR}" "${BUILD_DIR}")
  foreach(file IN LISTS program sdk_texts)
    file(STRINGS "${file}" traces LIMIT_COUNT 3 REGEX "${dir}")
    if(traces)
      message(FATAL_ERROR "${file} holds paths of ${dir}: ${traces}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${PREFIX}" "${work}")
message(STATUS "installed product runs from ${PREFIX}")
