# The SDK's reference documentation: Doxygen (docs/sdk/Doxyfile.in) over the
# public headers and the SDK's pages (docs/sdk/*.md), as HTML, built with
# everything else (target quillon_sdk_docs). A public symbol without
# documentation fails the build. The HTML and the pages are installed with
# the SDK (component sdk): on Linux into share/doc/libquillon-dev, in the
# Windows SDK's ZIP into share/doc/quillon-sdk, each with the example
# consumer beside them (examples/sdk_consumer).
option(QUILLON_SDK_DOCS "Build and install the SDK's reference documentation (needs doxygen)" ON)
if(NOT QUILLON_SDK_DOCS)
  return()
endif()

# The headers a consumer includes (cmake/sdk_headers.cmake), as they are
# installed below include/quillon; qx_build_settings.h is generated. Only
# these are documented, and all of them must be.
include(${CMAKE_CURRENT_LIST_DIR}/sdk_headers.cmake)
# The SDK's pages, in the order of the main page's links.
set(QUILLON_SDK_DOC_PAGES index.md quick_start.md toolchains.md api_policy.md sdk_changelog.md)
# The details of the headers' own implementation.
set(QUILLON_SDK_DOCS_EXCLUDED quillon::file_lock_detail)

# The build runs this machine's doxygen, for the Windows SDK too.
find_program(QUILLON_DOXYGEN doxygen NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUILLON_DOXYGEN)
  message(FATAL_ERROR "doxygen is missing (the SDK's reference documentation): run scripts/setup.sh, "
    "or configure with -DQUILLON_SDK_DOCS=OFF")
endif()

set(QUILLON_DOCS_DIR "${PROJECT_SOURCE_DIR}/docs/sdk")
set(QUILLON_DOCS_OUTPUT "${PROJECT_BINARY_DIR}/sdk-docs")
set(QUILLON_DOCS_MAINPAGE "${QUILLON_DOCS_DIR}/index.md")
set(QUILLON_DOCS_EXAMPLE_PATH "\"${PROJECT_SOURCE_DIR}/examples\"")
set(_quillon_docs_inputs)
foreach(header IN LISTS QUILLON_SDK_PUBLIC_HEADERS)
  list(APPEND _quillon_docs_inputs "${PROJECT_SOURCE_DIR}/src/${header}")
endforeach()
list(APPEND _quillon_docs_inputs "${QUILLON_GENERATED_INCLUDE_DIR}/qx_build_settings.h")
foreach(page IN LISTS QUILLON_SDK_DOC_PAGES)
  list(APPEND _quillon_docs_inputs "${QUILLON_DOCS_DIR}/${page}")
endforeach()
list(TRANSFORM _quillon_docs_inputs PREPEND "\"" OUTPUT_VARIABLE _quillon_quoted)
list(TRANSFORM _quillon_quoted APPEND "\"")
list(JOIN _quillon_quoted " \\\n    " QUILLON_DOCS_INPUT)
set(QUILLON_DOCS_STRIP "\"${PROJECT_SOURCE_DIR}/src\" \"${QUILLON_GENERATED_INCLUDE_DIR}\" \"${QUILLON_DOCS_DIR}\"")
list(JOIN QUILLON_SDK_DOCS_EXCLUDED " " QUILLON_DOCS_EXCLUDE_SYMBOLS)
configure_file("${QUILLON_DOCS_DIR}/Doxyfile.in" "${PROJECT_BINARY_DIR}/packaging/Doxyfile" @ONLY)

file(GLOB _quillon_example_files "${PROJECT_SOURCE_DIR}/examples/sdk_consumer/*")
set(_quillon_docs_stamp "${QUILLON_DOCS_OUTPUT}/html.stamp")
add_custom_command(OUTPUT "${_quillon_docs_stamp}"
  COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${QUILLON_DOXYGEN} -DDOXYFILE=${PROJECT_BINARY_DIR}/packaging/Doxyfile
    -DOUTPUT=${QUILLON_DOCS_OUTPUT} -DSTAMP=${_quillon_docs_stamp}
    -P "${PROJECT_SOURCE_DIR}/cmake/build_sdk_docs.cmake"
  DEPENDS ${_quillon_docs_inputs} ${_quillon_example_files} "${PROJECT_BINARY_DIR}/packaging/Doxyfile"
    "${QUILLON_DOCS_DIR}/header.html" "${QUILLON_DOCS_DIR}/footer.html"
    "${PROJECT_SOURCE_DIR}/cmake/build_sdk_docs.cmake"
  COMMENT "Building the SDK's reference documentation (doxygen)"
  VERBATIM)
add_custom_target(quillon_sdk_docs ALL DEPENDS "${_quillon_docs_stamp}")

if(WIN32)
  set(_quillon_docs_dest "${CMAKE_INSTALL_DATADIR}/doc/quillon-sdk")
else()
  set(_quillon_docs_dest "${CMAKE_INSTALL_DATADIR}/doc/libquillon-dev")
endif()
install(DIRECTORY "${QUILLON_DOCS_OUTPUT}/html" DESTINATION "${_quillon_docs_dest}" COMPONENT sdk)
set(_quillon_pages)
foreach(page IN LISTS QUILLON_SDK_DOC_PAGES)
  list(APPEND _quillon_pages "${QUILLON_DOCS_DIR}/${page}")
endforeach()
install(FILES ${_quillon_pages} DESTINATION "${_quillon_docs_dest}" COMPONENT sdk)
install(FILES ${_quillon_example_files} DESTINATION "${_quillon_docs_dest}/examples/sdk_consumer"
  COMPONENT sdk)
# Registered with doc-base, as Debian registers a package's HTML manuals.
if(NOT WIN32 AND NOT APPLE)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/libquillon-dev.doc-base"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc-base" RENAME libquillon-dev COMPONENT sdk)
endif()
