// Protection of the secrets handed to the local service, chosen by platform:
// DPAPI at machine scope on "win32", the keychain-keyed envelope on "darwin",
// nothing anywhere else.
#include <stdexcept>

#include "common_lib/common_utils.h"
#include "common_lib/encription_lib.h"
#include "common_lib/win_dpapi.h"
#include "platform.h"
#include "qx_client_params.h"

namespace quillon {

namespace {

// Whether text is well-formed UTF-8: protection takes text, so bytes that
// are no text are a caller's mistake, refused before anything is protected.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t min = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1, min = 0x80, cp = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2, min = 0x800, cp = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3, min = 0x10000, cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> encrypt_data(std::string_view plaintext) {
  if (!is_utf8(plaintext)) throw std::invalid_argument("encrypt_data expects UTF-8 text");
  const Platform os = current_platform();
  if (os == Platform::windows) {
    return encription_lib::b64encode(win_dpapi::Win32CryptProtectData(plaintext, ENTROPY));
  }
  if (os == Platform::macos)
    return encription_lib::b64encode(encription_lib::encrypt_data(plaintext));
  return std::nullopt;
}

std::optional<std::string> decrypt_data(std::string_view protected_bytes) {
  const Platform os = current_platform();
  if (os == Platform::windows) return win_dpapi::Win32CryptUnprotectData(protected_bytes, ENTROPY);
  if (os == Platform::macos) return encription_lib::decrypt_data(protected_bytes);
  return std::nullopt;
}

}  // namespace quillon
