/// @file
/// What the request layer and the token cache below it have in common: the
/// retry schedule of a call that names none, and the error of a call made
/// before the layer is set up. Neither layer's header is needed for them.
#pragma once

#include <stdexcept>

namespace quillon {

/// Attempts after the first, and the pause between two attempts in seconds.
inline constexpr int CLOUD_RETRY_COUNT = 10;
/// The pause between two attempts, in seconds (see CLOUD_RETRY_COUNT).
inline constexpr double CLOUD_BASE_RETRY_INTERVAL = 3;

/// A programming error (a call before init, an argument of the wrong kind);
/// not a member of the ClientException family.
class RequestLibUsageError : public std::logic_error {
 public:
  /// The constructors of std::logic_error.
  using std::logic_error::logic_error;
};

/// A cloud call before init, whichever layer it reached first: the token cache
/// without a token service fails exactly as the request layer before its init.
[[noreturn]] inline void throw_call_before_init() {
  throw RequestLibUsageError("call RequestLib().init() before using RequestLib().");
}

}  // namespace quillon
