// Small shared operations: proxy URLs, and the protection of secrets handed
// to the local service.
#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillon {

// --- proxy URLs --------------------------------------------------------------

// True when text is one or more of the ASCII digits 0-9 with a value of at
// most 65535 (leading zeros allowed).
bool is_decimal_port(std::string_view text);

// "http://%s:%s@%s:%s" filled with username, password, ip and port.
std::string create_proxy_url(std::string_view ip, std::string_view port, std::string_view username,
                             std::string_view password);

// A URL split as the generic syntax reads it.
struct SplitUrl {
  std::string scheme;
  std::string netloc;
  std::string path;
  std::string params;
  std::string query;
  std::string fragment;
  std::optional<std::string> host;  // absent when the network location has none
  std::optional<std::string> port;  // the port text; absent when empty
};

SplitUrl split_url(std::string_view url);

// A proxy URL that fails validation; what() is the reason shown to the user
// and never repeats the user name or password.
class ProxyUrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits and validates a proxy URL; throws ProxyUrlError with the reason.
SplitUrl parse_and_validate_url(std::string_view urlstring);

// --- protection of secrets ------------------------------------------------------

// Protects a secret text for the local service of this machine and returns
// standard Base64 text: DPAPI at machine scope on "win32", the keychain-keyed
// envelope on "darwin". On any other platform nothing is protected and the
// result is empty.
std::optional<std::string> encrypt_data(std::string_view plaintext);

// The reverse of encrypt_data, from the protected bytes (after one Base64
// decoding). Empty on a platform without protection.
std::optional<std::string> decrypt_data(std::string_view protected_bytes);

}  // namespace quillon

// --- cloud access: error codes, registration tokens, digests -----------------

namespace quillon {

// The error code of a failure: empty text for no failure, the error_code of
// a member of the ClientException family, "QUILLON_101" (ER_INTERNAL_ERROR)
// for any other failure.
std::string error_code_from_exception(const std::exception_ptr& exception);
std::string error_code_from_exception(const std::exception* exception);

// A registration token that cannot be read. The message is a fixed text: the
// token carries the client's password, so no part of it is ever quoted.
class TokenDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value held in a Base64-encoded JSON token: standard Base64 (characters
// outside the alphabet skipped, wrong padding an error), then UTF-8, then
// JSON. Throws TokenDecodeError.
nlohmann::ordered_json decode_token(std::string_view token);

// Lower-case hexadecimal SHA-256 (not SHA-1) of the UTF-8 text, 64
// characters: what the logs show in place of a proxy URL.
std::string get_sha1(std::string_view data);

}  // namespace quillon
