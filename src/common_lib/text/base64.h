/// @file
/// Base64 as the client's peers write and read it: the standard alphabet for
/// protected values and registration tokens, the URL-safe one for the
/// internal token.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillon::base64 {

/// A text whose data characters do not fill whole groups.
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Standard Base64 (A-Z a-z 0-9 + /, '=' filling, no line breaks).
std::string b64encode(std::string_view bytes);

/// The same with '-' and '_' in place of '+' and '/', filling kept.
std::string urlsafe_b64encode(std::string_view bytes);

/// Lenient standard Base64 decoding: characters outside the alphabet are
/// skipped, and decoding stops once a group is completed by '=' filling. A text
/// whose data characters do not fill whole groups throws Base64Error.
std::string b64decode(std::string_view text);

}  // namespace quillon::base64
