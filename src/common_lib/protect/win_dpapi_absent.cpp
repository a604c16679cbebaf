// DPAPI on a platform that has none. Protection never takes the DPAPI branch
// there, so these only guard against a call by mistake: each fails with
// ERROR_NOT_SUPPORTED.
#include "common_lib/protect/win_dpapi.h"

namespace quillon::win_dpapi {

namespace {

constexpr int ERROR_NOT_SUPPORTED_CODE = 50;

[[noreturn]] void not_supported() {
  throw std::system_error(ERROR_NOT_SUPPORTED_CODE, dpapi_error_category(),
                          "DPAPI is not available on this platform");
}

}  // namespace

std::string Win32CryptProtectData(std::string_view, std::string_view, std::string_view) {
  not_supported();
}

std::string Win32CryptUnprotectData(std::string_view, std::string_view) {
  not_supported();
}

std::string getData(DATA_BLOB&) {
  not_supported();
}

const std::error_category& dpapi_error_category() {
  return std::system_category();
}

}  // namespace quillon::win_dpapi
