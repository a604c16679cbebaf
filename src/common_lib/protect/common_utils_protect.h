/// @file
/// The protection of secrets handed to the local service of this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

/// Protects a secret text for the local service of this machine and returns
/// standard Base64 text: DPAPI at machine scope on "win32", the keychain-keyed
/// envelope on "darwin". On any other platform nothing is protected and the
/// result is empty.
std::optional<std::string> encrypt_data(std::string_view plaintext);

/// The reverse of encrypt_data, from the protected bytes (after one Base64
/// decoding). Empty on a platform without protection.
std::optional<std::string> decrypt_data(std::string_view protected_bytes);

}  // namespace quillon
