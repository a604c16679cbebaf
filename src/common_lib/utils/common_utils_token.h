/// @file
/// The registration token: Base64 text of a JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace quillon {

/// A registration token that cannot be read. The message is a fixed text: the
/// token carries the client's password, so no part of it is ever quoted.
class TokenDecodeError : public std::runtime_error {
 public:
  /// The constructors of std::runtime_error.
  using std::runtime_error::runtime_error;
};

/// The value held in a Base64-encoded JSON token: standard Base64 (characters
/// outside the alphabet skipped, wrong padding an error), then UTF-8, then
/// JSON. Throws TokenDecodeError.
nlohmann::ordered_json decode_token(std::string_view token);

}  // namespace quillon
