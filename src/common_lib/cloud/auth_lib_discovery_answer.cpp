// The directory service's answer, read apart from the network so that it
// can be checked on any bytes.
#include "common_lib/base/exit_request.h"
#include "common_lib/cloud/internal/discovery_answer.h"
#include "common_lib/text/json_text.h"

namespace quillon {

std::string port_text(const GatewayPort& port) {
  if (const auto* number = std::get_if<std::int64_t>(&port)) return std::to_string(*number);
  return std::get<std::string>(port);
}

std::pair<std::string, GatewayPort> read_discovery_answer(std::string_view body) {
  nlohmann::ordered_json value;
  try {
    value = json_loads(body);
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception&) {
    throw DiscoveryAnswerError("The discovery answer is not JSON.");
  }
  if (!value.is_array() || value.empty() || !value[0].is_object()) {
    throw DiscoveryAnswerError("The discovery answer holds no service.");
  }
  const auto& service = value[0];
  const auto member = [&service](const char* name) -> const nlohmann::ordered_json& {
    const auto it = service.find(name);
    if (it == service.end()) {
      throw DiscoveryAnswerError(std::string("The discovery answer lacks \"") + name + "\".");
    }
    return *it;
  };
  const auto& protocol = member("protocol");
  const auto& endpoint = member("endpoint");
  const auto& port = member("port");
  if (!protocol.is_string() || !endpoint.is_string()) {
    throw DiscoveryAnswerError("The discovery answer's protocol and endpoint are not text.");
  }
  GatewayPort gateway_port;
  if (port.is_number_integer() &&
      (port.is_number_unsigned() ? port.get<std::uint64_t>() <= INT64_MAX : true)) {
    gateway_port = port.get<std::int64_t>();
  } else if (port.is_string()) {
    gateway_port = port.get<std::string>();
  } else {
    throw DiscoveryAnswerError("The discovery answer's port is neither a number nor text.");
  }
  return {protocol.get<std::string>() + "://" + endpoint.get<std::string>(), gateway_port};
}

}  // namespace quillon
