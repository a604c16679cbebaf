#include "common_lib/net/common_utils_proxy.h"

#include <algorithm>
#include <string>

#include "common_lib/text/pytext.h"

namespace quillon {
namespace {

// White space as str.strip knows it, Unicode's included.
std::string_view trim(std::string_view s) {
  return pytext::strip(s);
}

// Splits off the part after the first occurrence of sep; text keeps what is
// before it.
std::string take_after(std::string& text, char sep) {
  const auto at = text.find(sep);
  if (at == std::string::npos) return "";
  std::string after = text.substr(at + 1);
  text.erase(at);
  return after;
}

void split_host_port(SplitUrl& url) {
  const auto at = url.netloc.rfind('@');
  const std::string hostinfo = at == std::string::npos ? url.netloc : url.netloc.substr(at + 1);
  std::string host;
  std::string port;
  const auto open = hostinfo.find('[');
  if (open != std::string::npos) {
    const std::string bracketed = hostinfo.substr(open + 1);
    const auto close = bracketed.find(']');
    host = bracketed.substr(0, close);
    if (close != std::string::npos) {
      const auto colon = bracketed.find(':', close);
      if (colon != std::string::npos) port = bracketed.substr(colon + 1);
    }
  } else {
    const auto colon = hostinfo.find(':');
    host = hostinfo.substr(0, colon);
    if (colon != std::string::npos) port = hostinfo.substr(colon + 1);
  }
  if (!host.empty()) url.host = host;
  if (!port.empty()) url.port = port;
}

}  // namespace

bool is_decimal_port(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text.size() <= 5 && std::stol(std::string(text)) <= 65535;
}

std::string create_proxy_url(std::string_view ip, std::string_view port, std::string_view username,
                             std::string_view password) {
  std::string url = "http://";
  url.append(username).append(":").append(password).append("@");
  url.append(ip).append(":").append(port);
  return url;
}

SplitUrl split_url(std::string_view text) {
  SplitUrl url;
  std::string rest(text);
  const auto colon = rest.find(':');
  if (colon != std::string::npos) {
    url.scheme = rest.substr(0, colon);
    rest.erase(0, colon + 1);
  }
  if (rest.rfind("//", 0) == 0) {
    const auto end = rest.find_first_of("/?#", 2);
    url.netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest.erase(0, end == std::string::npos ? rest.size() : end);
  }
  url.fragment = take_after(rest, '#');
  url.query = take_after(rest, '?');
  // Params belong to the last path segment only.
  const auto last_slash = rest.rfind('/');
  const auto semicolon = rest.find(';', last_slash == std::string::npos ? 0 : last_slash);
  if (semicolon != std::string::npos) {
    url.params = rest.substr(semicolon + 1);
    rest.erase(semicolon);
  }
  url.path = rest;
  split_host_port(url);
  return url;
}

SplitUrl parse_and_validate_url(std::string_view urlstring) {
  // Host and port come from the part after the last "@" only: brackets in
  // the user name or password are theirs and refuse nothing.
  const SplitUrl url = split_url(urlstring);
  if (url.scheme != "http") {
    throw ProxyUrlError("Invalid url scheme in proxy url.Schema supported=(http).");
  }
  if (!url.host || trim(*url.host).empty()) throw ProxyUrlError("Empty host name in proxy url.");
  if (!url.port) throw ProxyUrlError("Invalid port in proxy url.");
  if (!is_decimal_port(*url.port)) {
    throw ProxyUrlError("Invalid port in proxy url.Port must be a number between 0 and 65535.");
  }
  if (!trim(url.path).empty()) throw ProxyUrlError("Invalid format, path detected in proxy url.");
  if (!trim(url.params).empty()) {
    throw ProxyUrlError("Invalid format, params detected in proxy url.");
  }
  if (!trim(url.query).empty()) throw ProxyUrlError("Invalid format, query detected in proxy url.");
  if (!trim(url.fragment).empty()) {
    throw ProxyUrlError("Invalid format, fagment detected in proxy url.");
  }
  return url;
}

}  // namespace quillon
