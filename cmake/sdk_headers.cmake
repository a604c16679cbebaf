# The SDK's headers, relative to src/ (and to include/quillon when
# installed, where they include each other by the same paths):
#   QUILLON_SDK_PUBLIC_HEADERS    what a component of the client uses: the
#                                 library's interface, documented
#   QUILLON_SDK_INTERNAL_HEADERS  what public headers include but no
#                                 component should: each folder's internal/
#                                 subfolder, installed with them
#   QUILLON_SDK_TESTING_HEADERS   the test hooks of Quillon::testing, with
#                                 the development platform's package
# The generated qx_build_settings.h is public as well (beside them, from
# cmake/qx_build_settings.h.in). Every other header of src/ is the library's
# own and is not installed.
set(QUILLON_SDK_PUBLIC_HEADERS
  app/program_entry.h
  platform/platform.h
  common_lib/base/exit_request.h
  common_lib/base/qx_client_params.h
  common_lib/base/source_location.h
  common_lib/cloud/auth_lib.h
  common_lib/cloud/auth_lib_shared.h
  common_lib/cloud/auth_lib_token.h
  common_lib/cloud/common_utils_cloud.h
  common_lib/cloud/common_utils_job_update.h
  common_lib/cloud/custom_exceptions.h
  common_lib/config/common_params.h
  common_lib/config/config_parser.h
  common_lib/config/load_library.h
  common_lib/fips/big_uint.h
  common_lib/fips/fips_compliance.h
  common_lib/fips/fips_random.h
  common_lib/fips/process_random.h
  common_lib/fips/program_start.h
  common_lib/fips/random_generator.h
  common_lib/fips/standard_random.h
  common_lib/host/file_lock.h
  common_lib/local_service/flask_rest_lib.h
  common_lib/logging/logger.h
  common_lib/net/common_utils_proxy.h
  common_lib/net/http_client.h
  common_lib/protect/common_utils_protect.h
  common_lib/protect/encription_lib.h
  common_lib/text/base64.h
  common_lib/text/body_excerpt.h
  common_lib/utils/common_utils.h
  common_lib/utils/common_utils_host.h
  common_lib/utils/common_utils_job.h
  common_lib/utils/common_utils_token.h)
file(GLOB QUILLON_SDK_INTERNAL_HEADERS RELATIVE "${PROJECT_SOURCE_DIR}/src" CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/src/common_lib/*/internal/*.h")
list(SORT QUILLON_SDK_INTERNAL_HEADERS)
set(QUILLON_SDK_TESTING_HEADERS testing/test_hooks.h)
