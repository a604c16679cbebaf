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

# The headers a consumer includes, as they are installed below
# include/quillon (the paths are those of src/); qx_build_settings.h is
# generated. Only these are documented, and all of them must be.
set(QUILLON_SDK_PUBLIC_HEADERS
  app/program_entry.h
  platform/platform.h
  common_lib/base/qx_client_params.h
  common_lib/base/exit_request.h
  common_lib/cloud/auth_lib.h
  common_lib/cloud/auth_lib_shared.h
  common_lib/cloud/auth_lib_token.h
  common_lib/cloud/custom_exceptions.h
  common_lib/cloud/common_utils_cloud.h
  common_lib/cloud/common_utils_job_update.h
  common_lib/config/common_params.h
  common_lib/config/config_parser.h
  common_lib/config/load_library.h
  common_lib/fips/fips_compliance.h
  common_lib/fips/program_start.h
  common_lib/fips/process_random.h
  common_lib/fips/random_generator.h
  common_lib/fips/big_uint.h
  common_lib/fips/fips_random.h
  common_lib/fips/standard_random.h
  common_lib/host/file_lock.h
  common_lib/local_service/flask_rest_lib.h
  common_lib/logging/logger.h
  common_lib/net/http_client.h
  common_lib/net/common_utils_proxy.h
  common_lib/protect/encription_lib.h
  common_lib/protect/common_utils_protect.h
  common_lib/text/base64.h
  common_lib/text/body_excerpt.h
  common_lib/utils/common_utils.h
  common_lib/utils/common_utils_host.h
  common_lib/utils/common_utils_job.h
  common_lib/utils/common_utils_token.h)
# The SDK's pages, in the order of the main page's links.
set(QUILLON_SDK_DOC_PAGES index.md quick_start.md toolchains.md api_policy.md sdk_changelog.md)
# Hooks of the product's own tests, not part of the SDK's interface, while
# the public headers still declare them (Doxygen matches a member by its
# name alone: this hides Session::set_sleeper as well); and the details of
# the headers' own implementation.
set(QUILLON_SDK_DOCS_EXCLUDED set_transport set_sleeper reset_for_testing set_clock
  reset_app_paths_for_testing set_read_pause PauseFunction quillon::file_lock_detail)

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
