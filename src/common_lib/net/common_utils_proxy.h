/// @file
/// Proxy URLs: the one the front end composes from the operator's settings,
/// and the split and checks of a proxy URL.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillon {

/// True when text is one or more of the ASCII digits 0-9 with a value of at
/// most 65535 (leading zeros allowed).
bool is_decimal_port(std::string_view text);

/// "http://%s:%s@%s:%s" filled with username, password, ip and port.
std::string create_proxy_url(std::string_view ip, std::string_view port, std::string_view username,
                             std::string_view password);

/// A URL split as the generic syntax reads it.
struct SplitUrl {
  /// The scheme, as written (before the first ":").
  std::string scheme;
  /// The network location: user information, host and port as written.
  std::string netloc;
  /// The path.
  std::string path;
  /// The parameters of the last path segment (after ";").
  std::string params;
  /// The query (after "?").
  std::string query;
  /// The fragment (after "#").
  std::string fragment;
  /// The host, as written; absent when the network location has none.
  std::optional<std::string> host;  // absent when the network location has none
  /// The port text; absent when empty.
  std::optional<std::string> port;  // the port text; absent when empty
};

/// Splits url into its parts; never throws for any text.
SplitUrl split_url(std::string_view url);

/// A proxy URL that fails validation; what() is the reason shown to the user
/// and never repeats the user name or password.
class ProxyUrlError : public std::runtime_error {
 public:
  /// The constructors of std::runtime_error.
  using std::runtime_error::runtime_error;
};

/// Splits and validates a proxy URL; throws ProxyUrlError with the reason.
SplitUrl parse_and_validate_url(std::string_view urlstring);

}  // namespace quillon
