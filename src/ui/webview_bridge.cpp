// The engine-independent rules of the window platform: origins, what a frame
// may navigate to, when a call is answered, and the page's side of the
// bridge. Reads only text; fuzzed by fuzz/fuzz_webview_bridge.cpp.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "ui/webview_window.h"

namespace quillon::ui::webview {
namespace {

using Json = nlohmann::ordered_json;

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower() is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && lower(url.substr(0, scheme.size())) == scheme;
}

}  // namespace

std::string origin_of(std::string_view url) {
  std::string scheme;
  if (starts_with_scheme(url, "http://")) {
    scheme = "http";
  } else if (starts_with_scheme(url, "https://")) {
    scheme = "https";
  } else {
    return "";
  }
  std::string_view rest = url.substr(scheme.size() + 3);
  // The backslash is in the list because browsers treat it like a slash in http addresses; without
  // it the host read here could differ from the one visited.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // User information in an address is a classic way to disguise its host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return "";

  std::string_view host;
  std::string_view port;
  // A bracketed IPv6 host holds colons of its own, so the port is looked for only after the
  // closing bracket.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return "";
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "";
      port = after.substr(1);
    }
  } else {
    // Splits at the first colon; in "a:1:2" the port becomes "1:2" and fails the number check
    // below.
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return "";
  std::string origin = scheme + "://" + lower(host);
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end test refuses trailing text such as "80x", which from_chars() would accept as 80.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return "";
    const unsigned default_port = scheme == "http" ? 80 : 443;
    if (value != default_port) origin += ":" + std::to_string(value);
  }
  return origin;
}

bool navigation_allowed(std::string_view url, std::string_view trusted_origin) {
  // These pages may load but get no bridge: origin_of() gives "" for them, so call_allowed()
  // refuses their calls.
  if (url == "about:blank" || url == "about:srcdoc") return true;
  return call_allowed(url, trusted_origin);
}

bool call_allowed(std::string_view main_frame_url, std::string_view trusted_origin) {
  return !trusted_origin.empty() && origin_of(main_frame_url) == trusted_origin;
}

// The names, the origin and the message go in through dump(), which makes them quoted literals.
// post_expression is inserted as code, so it must be a JavaScript expression for a function that
// takes the request text. Calling get_token() in the page posts
// {"operation":"get_token","args":[]}. Arguments that cannot be serialised give a rejected
// promise, not an exception at the call.
std::string bridge_script(const std::vector<std::string>& operation_names,
                          std::string_view trusted_origin, std::string_view post_expression) {
  const Json names(operation_names);
  const Json origin = std::string(trusted_origin);
  const Json no_result = std::string(NO_RESULT_MESSAGE);
  std::string script =
      "(function () {\n"
      "  'use strict';\n"
      "  if (window.top !== window || window.location.origin !== " +
      origin.dump() +
      ") return;\n"
      "  const post = " +
      std::string(post_expression) +
      ";\n"
      "  const noResult = () => { throw new Error(" +
      no_result.dump() +
      "); };\n"
      "  const api = {};\n"
      "  for (const operation of " +
      names.dump() +
      ") {\n"
      "    api[operation] = function (...args) {\n"
      "      let request;\n"
      "      try {\n"
      "        request = JSON.stringify({operation: operation,\n"
      "                                  args: args.map((a) => (a === undefined ? null : a))});\n"
      "      } catch (e) {\n"
      "        return Promise.reject(new Error(" +
      no_result.dump() +
      "));\n"
      "      }\n"
      "      return Promise.resolve(request).then(post).then(\n"
      "          (value) => (value === undefined ? null : value), noResult);\n"
      "    };\n"
      "  }\n"
      "  Object.defineProperty(window, 'quillon', {\n"
      "    value: Object.freeze({api: Object.freeze(api)}),\n"
      "    enumerable: false, configurable: false, writable: false});\n"
      "})();\n";
  return script;
}

BridgeRequest parse_bridge_request(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next check.
  const Json doc = Json::parse(json_text, nullptr, false);
  if (!doc.is_object()) throw std::invalid_argument("a bridge request is a JSON object");
  const auto op = doc.find("operation");
  if (op == doc.end() || !op->is_string()) {
    throw std::invalid_argument("a bridge request names its operation");
  }
  // A request without args counts as an empty list; whether the number fits is left to the
  // operation's dispatcher.
  BridgeRequest request{op->get<std::string>(), Json::array()};
  if (const auto args = doc.find("args"); args != doc.end()) {
    if (!args->is_array()) throw std::invalid_argument("a bridge request's args are a list");
    request.args = *args;
  }
  return request;
}

}  // namespace quillon::ui::webview
