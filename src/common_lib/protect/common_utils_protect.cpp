// Protection of the secrets handed to the local service, chosen by platform:
// DPAPI at machine scope on "win32", the keychain-keyed envelope on "darwin",
// nothing anywhere else.
#include "common_lib/protect/common_utils_protect.h"

#include <stdexcept>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/protect/encription_lib.h"
#include "common_lib/protect/win_dpapi.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/pytext.h"
#include "platform/platform.h"

namespace quillon {

std::optional<std::string> encrypt_data(std::string_view plaintext) {
  if (!pytext::is_utf8(plaintext)) throw std::invalid_argument("encrypt_data expects UTF-8 text");
  const Platform os = current_platform();
  if (os == Platform::windows) {
    return base64::b64encode(win_dpapi::Win32CryptProtectData(plaintext, ENTROPY));
  }
  if (os == Platform::macos) return base64::b64encode(encription_lib::encrypt_data(plaintext));
  return std::nullopt;
}

std::optional<std::string> decrypt_data(std::string_view protected_bytes) {
  const Platform os = current_platform();
  if (os == Platform::windows) return win_dpapi::Win32CryptUnprotectData(protected_bytes, ENTROPY);
  if (os == Platform::macos) return encription_lib::decrypt_data(protected_bytes);
  return std::nullopt;
}

}  // namespace quillon
