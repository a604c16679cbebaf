// The directory service's answer: which gateway serves a customer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillon {

// The gateway's port as the directory service gives it: a number or text.
using GatewayPort = std::variant<std::int64_t, std::string>;
// The port in decimal (a number) or as given (text).
std::string port_text(const GatewayPort& port);

// A discovery answer that is not what the directory service promises (not
// JSON, not an array, empty, a member missing or of the wrong kind). The
// message is a fixed text.
class DiscoveryAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a discovery answer's body: the first element's protocol + "://" +
// endpoint, and its port. Throws DiscoveryAnswerError.
std::pair<std::string, GatewayPort> read_discovery_answer(std::string_view body);

}  // namespace quillon
