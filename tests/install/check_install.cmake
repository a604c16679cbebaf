# Installs the product into a fresh prefix and runs the installed program.
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<empty folder to use>
#         -DSOURCE_DIR=<checkout> -P check_install.cmake
# Checks: the prefix holds the product and nothing of development (no
# stand-in build, no development peer, no test); the installed program runs
# from any folder; it holds no path of the checkout or the build tree.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
if(NOT installed STREQUAL "bin/QuillonCLI")
  message(FATAL_ERROR "the prefix holds other files than bin/QuillonCLI: ${installed}")
endif()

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

foreach(dir IN ITEMS "${SOURCE_DIR}" "${BUILD_DIR}")
  file(STRINGS "${program}" traces LIMIT_COUNT 3 REGEX "${dir}")
  if(traces)
    message(FATAL_ERROR "${program} holds paths of ${dir}: ${traces}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}" "${work}")
message(STATUS "installed product runs from ${PREFIX}")
