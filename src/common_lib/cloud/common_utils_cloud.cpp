/*
 * Turns a failure, given as a pointer or an exception_ptr, into its error code text, and hashes
 * text for the logs. The exception_ptr form must rethrow to learn the type, so an ExitRequest
 * leaves it as an exception.
 */
#include "common_lib/cloud/common_utils_cloud.h"

#include "common_lib/base/exit_request.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/fips/digest.h"

namespace quillon {

std::string error_code_from_exception(const std::exception* exception) {
  if (!exception) return "";
  if (const auto* own = dynamic_cast<const ClientException*>(exception)) return own->error_code();
  return ErrorCodes::ER_INTERNAL_ERROR;
}

std::string error_code_from_exception(const std::exception_ptr& exception) {
  if (!exception) return "";
  try {
    std::rethrow_exception(exception);
  } catch (const ExitRequest&) {
    // Stands before the catch-all, which would otherwise report a request to exit as QUILLON_101.
    throw;
  } catch (const ClientException& e) {
    return e.error_code();
  } catch (...) {
    return ErrorCodes::ER_INTERNAL_ERROR;
  }
}

std::string get_sha1(std::string_view data) {
  return digest::sha256_hex(data);
}

}  // namespace quillon
