// Windows data protection (DPAPI) wrappers. The local service opens what is
// protected here, so the flags, the description and the entropy bind both
// programs. The platform library a binary links supplies the implementation.
#pragma once

// The flag names below are also macros of <wincrypt.h>; this header must be
// read first so that its constants are declared before the macros exist.
#ifdef CRYPTPROTECT_UI_FORBIDDEN
#error "include common_lib/protect/win_dpapi.h before <wincrypt.h>"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace quillon::win_dpapi {

inline constexpr std::uint32_t CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr std::uint32_t CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// Unprotection always passes both flags.
inline constexpr std::uint32_t UNPROTECT_FLAGS =
    CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

// The protection level the system uses: machine scope.
inline constexpr std::string_view MACHINE_LEVEL = "MACHINE";

// The description DPAPI stores inside every blob.
inline constexpr std::u16string_view DESCRIPTION = u"Tessel Secret";

// The error DPAPI reports for a damaged or cut blob, another entropy or
// another machine's blob.
inline constexpr int DPAPI_ERROR_INVALID_DATA = 13;

// "MACHINE" protects at machine scope; any other level for the current user.
constexpr std::uint32_t protect_flags(std::string_view level) {
  return level == MACHINE_LEVEL ? UNPROTECT_FLAGS : CRYPTPROTECT_UI_FORBIDDEN;
}

// The Windows length-and-pointer record, field for field.
struct DATA_BLOB {
  std::uint32_t cbData = 0;
  std::uint8_t* pbData = nullptr;
};

// Protects plainText for this machine. An empty entropy is passed as none.
// A failure throws std::system_error with the last-error code, in
// dpapi_error_category().
std::string Win32CryptProtectData(std::string_view plainText, std::string_view entropy,
                                  std::string_view level = MACHINE_LEVEL);

// Opens a blob made by Win32CryptProtectData with the same entropy. A failure
// throws std::system_error as above.
std::string Win32CryptUnprotectData(std::string_view cipherText, std::string_view entropy);

// Copies a blob that the system filled and releases the system's buffer.
std::string getData(DATA_BLOB& blobOut);

// The category of the errors the wrappers throw: on Windows the system's
// codes, with the system's message text in UTF-8.
const std::error_category& dpapi_error_category();

}  // namespace quillon::win_dpapi
