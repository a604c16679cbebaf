#include "cloud_registration.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/cloud/auth_lib.h"
#include "common_lib/cloud/common_utils_cloud.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/logging/logger.h"
#include "common_lib/net/common_utils_proxy.h"
#include "common_lib/utils/common_utils_token.h"

namespace quillon::dev {
namespace {

using Json = nlohmann::ordered_json;

// A member of the token as text; the token's own members are texts.
std::optional<std::string> text_member(const Json& token, const char* name) {
  if (!token.is_object() || !token.contains(name) || !token.at(name).is_string()) {
    return std::nullopt;
  }
  return token.at(name).get<std::string>();
}

RegistrationOutcome failure(int status, std::string message, std::string code) {
  RegistrationOutcome out;
  out.status = status;
  out.error_code = code;
  out.msg = std::move(message) + " Error_code=" + code;
  return out;
}

}  // namespace

RegistrationOutcome register_with_cloud(const RegistrationForm& form) {
  auto& log = logging::get_logger();
  // The request layer logs a failed initialisation (discovery) with its
  // reason; logging that reason again would quote a peer's answer twice.
  bool logged_by_layer = false;
  try {
    const Json token = decode_token(form.client_token);
    const auto id = text_member(token, "client_id");
    const auto password = text_member(token, "client_password");
    if (!id || !password || id->empty() || password->empty()) {
      throw InvalidRequest("The registration token lacks the client's credentials.");
    }
    std::optional<ProxyMap> proxy;
    if (form.is_proxy_enabled) {
      proxy = ProxyMap{{"https", create_proxy_url(form.proxy_ip, form.proxy_port,
                                                  form.proxy_username, form.proxy_password)}};
    }
    auto& lib = RequestLib::instance();
    logged_by_layer = true;
    lib.init(*id, *password, text_member(token, "discovery_service_url"),
             text_member(token, "global_customer_id"), proxy);
    logged_by_layer = false;
    AuthTokenLib::instance().get_token(*id, *password);
    const HttpResponse ping = lib.post_ping_client(
        Json{{"client_id", *id}, {"client_version", QX_CLIENT_VERSION}, {"status", "registered"}});
    if (ping.status_code >= 300) throw ClientPingError();
    log.info("Client registered with the cloud.");
    RegistrationOutcome out;
    out.registered = true;
    out.msg = "Client registered successfully.";
    out.client_secret_id = *id;
    return out;
  } catch (const ClientException& e) {
    log.error("Registration failed.Error_code=%s", e.error_code());
    return failure(e.status_code(), e.message(), e.error_code());
  } catch (const ProxyFailure&) {
    // Discovery reports the HTTP client's own failures; the operator gets
    // them in the words the request layer uses for the same failures.
    log.exception("Registration failed: the proxy refused or could not be reached.");
    const RequestProxyException e;
    return failure(e.status_code(), e.message(), e.error_code());
  } catch (const RequestFailure& e) {
    log.exception("Registration failed: the cloud could not be reached.");
    if (dynamic_cast<const RetryFailure*>(&e) == nullptr) {
      const RequestConnectionErrorToNimbrelServer translated;
      return failure(translated.status_code(), translated.message(), translated.error_code());
    }
    return failure(503, "The cloud service is unavailable.", error_code_from_exception(&e));
  } catch (const TokenDecodeError& e) {
    log.error("Registration token could not be read.");
    return failure(400, std::string("Registration token is invalid: ") + e.what(),
                   error_code_from_exception(&e));
  } catch (const std::exception& e) {
    // Outside the family the text may come from anywhere; it stays in the
    // log (once), whose writers never carry secrets, and the operator gets
    // the code.
    if (logged_by_layer) {
      log.error("Registration failed.");
    } else {
      log.exception("Registration failed.");
    }
    return failure(500, "Internal error while registering the client.",
                   error_code_from_exception(&e));
  }
}

}  // namespace quillon::dev
