// A small HTTP client over libcurl: one request, one connection of its own,
// the answer handed back whole. Failures are told apart by type so callers
// can react to "could not reach it" differently from "it answered late".
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using FormFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view FORM_CONTENT_TYPE = "application/x-www-form-urlencoded";

struct HttpResponse {
  long status_code = 0;
  std::string text;  // the body as received
  std::string url;   // the final URL, after redirects
  // The body decoded as JSON; throws nlohmann::json::parse_error when the
  // body is not JSON.
  nlohmann::ordered_json json() const;
};

// Any failure of a request that produced no answer.
class RequestFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server could not be reached: refused, unknown host, no route, a
// time-out while connecting, a broken TLS handshake, a connection dropped
// before any answer.
class ConnectionFailure : public RequestFailure {
 public:
  using RequestFailure::RequestFailure;
};

// The proxy could not be reached or refused the tunnel. A proxy failure is
// also a connection failure.
class ProxyFailure : public ConnectionFailure {
 public:
  using ConnectionFailure::ConnectionFailure;
};

// Connected, but the answer did not arrive within the total time-out.
class RequestTimeout : public RequestFailure {
 public:
  using RequestFailure::RequestFailure;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // The body, sent with content_type on any verb (GET and DELETE included).
  // Absent: no body at all.
  std::optional<std::string> body;
  std::string content_type = std::string(FORM_CONTENT_TYPE);
  HttpHeaders headers;
  // Zero means no limit of our own.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // Proxy URL, possibly with credentials ("http://user:pass@host:port").
  // Absent: direct connection; proxy settings of the environment are ignored.
  std::optional<std::string> proxy_url;
  // Extra certificate authorities to trust (PEM file); verification itself
  // always stays on.
  std::optional<std::string> ca_file;
};

// Sends one request on a fresh connection and returns the answer whatever its
// status code. Throws ProxyFailure, ConnectionFailure, RequestTimeout or
// RequestFailure; their messages name the failure and the target without its
// query or credentials, and never carry the body or proxy credentials.
HttpResponse send_request(const HttpRequest& request);

// Encodes fields as an HTML form does: name=value pairs joined by "&", space
// as "+", letters, digits and "_.-~" kept, every other byte as %XX.
std::string url_encode_form(const FormFields& fields);

}  // namespace quillon
