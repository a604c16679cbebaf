#include "ui/ui_controller.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "common_lib/base/exit_request.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/logging/logger.h"
#include "common_lib/net/common_utils_proxy.h"
#include "common_lib/net/http_client.h"
#include "common_lib/text/body_excerpt.h"
#include "common_lib/text/pytext.h"
#include "ui/ui_msg.h"

namespace quillon::ui {
namespace {

using M = CLI_MSG_CONSTANTS;

// An empty string counts as not given, the same as an absent option.
bool is_given(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// A proxy check that failed; what() is the reason shown to the operator.
class ProxyCheckFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fallback replaces an absent key only; a key that is present with a null value still goes
// through pytext::str().
std::string member_text(const nlohmann::ordered_json& object, const char* key,
                        const nlohmann::ordered_json& fallback) {
  const auto it = object.find(key);
  return pytext::str(it == object.end() ? fallback : *it);
}

}  // namespace

std::int64_t parse_port_number(std::string_view text) {
  const std::optional<std::int64_t> value = pytext::to_int64(text);
  // The text may be anything an administrator wrote; it stays out of the
  // message.
  if (!value) throw std::invalid_argument("invalid literal for int() with base 10: port text");
  return *value;
}

// flasklib_ is built from the member port_, because the parameter has been moved from by then.
// This depends on port_ being declared before flasklib_ in the class.
Controller::Controller(std::string port, std::string host)
    : host_(std::move(host)),
      port_(std::move(port)),
      flasklib_(std::make_unique<FlaskRestLib>(parse_port_number(port_))) {}

std::string Controller::get_url(std::string_view api_url) const {
  return "http://" + host_ + ":" + port_ + std::string(api_url);
}

// The comma expression logs before the base class is built, which nothing in the constructor body
// could do.
CLI_Controller::CLI_Controller(CliArgs args, std::string port, std::string host)
    : Controller((ui_logger().debug("CLI init called."), std::move(port)), std::move(host)),
      args_(std::move(args)) {
  ui_logger().debug("ClI init done.");
}

void CLI_Controller::main() {
  // Runs outside the wrapper, so the ExitRequest of a rejected argument goes straight to the
  // caller of main().
  check_args();
  if (args_.action == ACTION_INFO) {
    // req_try_except() only builds a callable; the trailing () is what runs the command.
    req_try_except([this] { print_info(); })();
  } else if (args_.action == ACTION_REG) {
    req_try_except([this] { register_client(); })();
  }
}

void CLI_Controller::check_args() {
  auto& log = ui_logger();
  log.info("Checking the args");
  if (args_.action == ACTION_REG) {
    if (!is_given(args_.client_token)) {
      log.error("Token is mandatory for registration");
      M::ER_CLIENT_TOKEN_MANDATORY.print_and_exit(1);
    }
    // The comparison is exact: "true" or "1" skips the proxy check. register_client() makes the
    // same comparison, so unchecked proxy settings are not sent.
    if (args_.client_proxy == "True") check_proxy_settings();
  }
  log.info("Arguments validated.");
}

void CLI_Controller::check_proxy_settings() {
  try {
    if (!is_given(args_.client_proxy_ip) || !is_given(args_.client_proxy_port) ||
        !is_given(args_.client_proxy_username) || !is_given(args_.client_proxy_password)) {
      throw ProxyCheckFailure("All proxy info required if -pr=True");
    }
    // Checked before the URL is composed, so that a bad port gets a reason of its own.
    if (!is_decimal_port(*args_.client_proxy_port)) {
      throw ProxyCheckFailure("Proxy port should be a positive number between 0 and 65535");
    }
    // The composed URL holds the password: it is checked here and never kept.
    parse_and_validate_url(create_proxy_url(*args_.client_proxy_ip, *args_.client_proxy_port,
                                            *args_.client_proxy_username,
                                            *args_.client_proxy_password));
  } catch (const std::runtime_error& failure) {
    // The reasons name the failed check only, never the user name or password.
    ui_logger().exception("Error while parsing proxy url");
    M::ER_PROXY_INFORMATION_INCORRECT.print_and_exit(1, std::string(failure.what()));
  }
}

// Failures are thrown, not printed: run_command() turns them into ER_INTERNAL_ERROR. Both
// successful ends are print_and_exit() calls.
void CLI_Controller::print_info() {
  const HttpResponse res = flasklib().get_info();
  if (res.status_code != 200) {
    throw std::runtime_error("Client status code not 200.Status code=" +
                             std::to_string(res.status_code));
  }
  // at() throws when "data" is missing, which ends as an internal error like the checks around it.
  const nlohmann::ordered_json data = res.json().at("data");
  if (!data.is_object()) throw std::runtime_error("Member data is not a map.");
  const nlohmann::ordered_json empty_text = "";
  const std::string version = member_text(data, "client_version", empty_text);

  const auto details = data.find("client_details");
  // An absent or falsy client_details means there are no details to show, so only the version is
  // printed. print_and_exit() does not return, hence details can be dereferenced below.
  if (details == data.end() || !pytext::truth(*details)) {
    M::CLIENT_INFO.print_and_exit(0, std::nullopt, {{"version", version}});
  }
  if (!details->is_object()) throw std::runtime_error("Member client_details is not a map.");
  const auto& d = *details;
  const auto proxy_flag = d.find("is_proxy_enabled");
  const bool proxy_on = proxy_flag != d.end() && pytext::truth(*proxy_flag);
  // With the proxy off, the stored proxy values are hidden: a proxy_port of 8080 is printed as
  // "--". With it on, a missing value is printed as empty text.
  const auto proxy_value = [&](const char* key) {
    return proxy_on ? member_text(d, key, empty_text) : std::string("--");
  };
  M::CLIENT_DETAILS_INFO.print_and_exit(
      0, std::nullopt,
      {{"id", member_text(d, "client_secret_id", empty_text)},
       {"name", member_text(d, "client_name", empty_text)},
       {"connected", member_text(d, "is_connected", false)},
       {"proxy_enabled", member_text(d, "is_proxy_enabled", empty_text)},
       {"proxy_ip", proxy_value("proxy_ip")},
       {"proxy_port", proxy_value("proxy_port")},
       {"proxy_username", proxy_value("proxy_username")},
       {"version", version}});
}

void CLI_Controller::register_client() {
  auto& log = ui_logger();
  log.info("Starting client registration");
  const bool proxy = args_.client_proxy == "True";
  // Proxy options given without client_proxy "True" are dropped: the request then carries empty
  // strings for them.
  const auto setting = [proxy](const std::optional<std::string>& value) {
    return proxy ? value.value_or("") : std::string();
  };
  log.info("Sending req for client reg");
  // The answer waits for the local service's whole cloud road.
  flasklib().set_timeout(std::chrono::seconds(REGISTRATION_TIMEOUT_SECONDS));
  const HttpResponse res = flasklib().client_create(
      args_.client_token.value_or(""), proxy, setting(args_.client_proxy_ip),
      setting(args_.client_proxy_port), setting(args_.client_proxy_username),
      setting(args_.client_proxy_password));
  // The answer may echo what was sent: the log quotes an excerpt with the
  // token and the proxy password masked.
  const std::string sent_secrets[] = {args_.client_token.value_or(""),
                                      setting(args_.client_proxy_password)};
  log.debug("Response received.Resp=%s", body_excerpt(res.text, sent_secrets));
  // Logged only. The body is still parsed, so an answer with status "error" shows its own msg to
  // the operator.
  if (res.status_code != 200)
    log.error("Client status code not 200.Status code=%s", res.status_code);
  try {
    // Ends by throwing on success too, which is why ExitRequest is rethrown first. Anything else
    // is logged here and then handled by run_command().
    CLI_Message::parse_and_print_response(res.json());
  } catch (const ExitRequest&) {
    throw;
  } catch (...) {
    log.exception("Error while parsing the response.");
    throw;
  }
}

// The order of the handlers matters: ExitRequest must come before the catch-all, or a normal exit
// would be reported as an internal error, and ConnectionFailure must come before it to get its own
// message.
void run_command(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ExitRequest&) {
    throw;
  } catch (const ConnectionFailure&) {
    ui_logger().exception("Cannot connect to the local service.");
    // Throws a new ExitRequest from inside the handler; the catch-all below belongs to the same
    // try and does not see it.
    M::ER_INTERNAL_CONNECTION_ERROR.print_and_exit(1);
  } catch (...) {
    ui_logger().exception("Internal exception.");
    M::ER_INTERNAL_ERROR.print_and_exit(1);
  }
}

// The wrapper owns the operation, so it can be kept and called after the argument is gone.
std::function<void()> req_try_except(std::function<void()> operation) {
  return [operation = std::move(operation)] { run_command(operation); };
}

}  // namespace quillon::ui
