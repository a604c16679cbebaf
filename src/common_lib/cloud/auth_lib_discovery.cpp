// Discovery of the customer's gateway and the endpoint URLs built from it,
// and the rule that credentials travel over TLS only.
#include <quillon_curl_renames.h>  // curl.h, and the bundled libcurl's names

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "common_lib/cloud/auth_lib.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/body_excerpt.h"

namespace quillon {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// The host as libcurl will connect to it (user information, odd IPv4 forms
// and the like resolved the way the transport resolves them).
std::optional<std::string> host_of(std::string_view url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) {
    return std::nullopt;
  }
  std::string text = lower_ascii(host);
  curl_free(host);
  return text;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // Four decimal parts, the first 127.
  if (!host.starts_with("127.")) return false;
  int parts = 2;  // "127" and the one being read
  bool digit_seen = false;
  for (std::size_t i = 4; i < host.size(); ++i) {
    if (host[i] == '.') {
      if (!digit_seen) return false;
      ++parts;
      digit_seen = false;
    } else if (host[i] >= '0' && host[i] <= '9') {
      digit_seen = true;
    } else {
      return false;
    }
  }
  return parts == 4 && digit_seen;
}

}  // namespace

void require_protected_cloud_url(std::string_view url, const CloudTrust& trust) {
  const auto separator = url.find("://");
  const std::string scheme =
      separator == std::string_view::npos ? "" : lower_ascii(url.substr(0, separator));
  if (scheme == "https") return;
  if (scheme == "http" && trust.plain_http_to_loopback) {
    const auto host = host_of(url);
    if (host && is_loopback_host(*host)) return;
  }
  throw InsecureCloudUrl();
}

std::string proxy_url_without_password(std::string_view proxy_url) {
  // The transport's split, so that the log names the proxy the way it is used.
  const ProxyParts parts = split_proxy_url(proxy_url);
  if (!parts.user) return parts.url;
  const auto separator = parts.url.find("://");
  const std::size_t authority = separator == std::string::npos ? 0 : separator + 3;
  return parts.url.substr(0, authority) + *parts.user + "@" + parts.url.substr(authority);
}

std::vector<std::string> proxy_secrets(const std::optional<ProxyMap>& proxies) {
  std::vector<std::string> secrets;
  if (!proxies) return secrets;
  const auto entry = proxies->find("https");
  if (entry == proxies->end()) return secrets;
  const ProxyParts parts = split_proxy_url(entry->second);
  if (!parts.user || !parts.password || parts.password->empty()) return secrets;
  secrets.push_back(*parts.password);
  secrets.push_back(base64::b64encode(*parts.user + ":" + *parts.password));
  return secrets;
}

DirectoryServiceConnectorForGlobalCustId::DirectoryServiceConnectorForGlobalCustId(
    std::string discovery_url_arg, std::string global_customer_id_arg, logging::Logger& log,
    int retry_count, double backoff_factor, bool is_gov, std::optional<ProxyMap> proxy_dict,
    Sleeper sleeper)
    : global_customer_id(std::move(global_customer_id_arg)),
      discovery_url(!discovery_url_arg.empty() ? std::move(discovery_url_arg)
                    : is_gov                   ? std::string(_DISCOEVRY_SERVICE_URL_GOV_CLOUD)
                                               : std::string(_DISCOEVRY_SERVICE_URL_PUBLIC_CLOUD)),
      log_(log) {
  session_.mount("https://",
                 RetryPolicy{retry_count, backoff_factor, {429, 500, 502, 503, 504}, {"GET"}});
  session_.set_sleeper(std::move(sleeper));
  if (proxy_dict && !proxy_dict->empty()) {
    session_.proxies = *proxy_dict;
    proxies_ = std::move(proxy_dict);
  }
  apply_cloud_transport_settings(session_);
}

std::string DirectoryServiceConnectorForGlobalCustId::get_service_discovery_url() const {
  return get_discovery_service_base_url() + std::string(SERVICE_DISCOVERY);
}

std::pair<std::string, GatewayPort>
DirectoryServiceConnectorForGlobalCustId::get_gateway_url_and_port() {
  // The discovery URL comes from the registration token; the gateway it
  // names receives the client's credentials, so both must be TLS.
  try {
    require_protected_cloud_url(get_discovery_service_base_url());
  } catch (const InsecureCloudUrl&) {
    log_.error("The discovery service's URL is not https://; it is not called.");
    throw;
  }
  HttpRequest request;
  request.url = get_service_discovery_url();
  request.params = {{"services", std::string(_GATEWAY_SERVICE_NAME)},
                    {"consumerTypeID", std::to_string(GLOBAL_CUSTOMER_ID_CONSUMER_TYPE)},
                    {"consumerID", global_customer_id}};
  HttpResponse response;
  try {
    response = session_.request(std::move(request));
  } catch (const RetryFailure&) {
    log_.exception("Error while calling the discovery service.All retry failed.");
    throw;
  }
  if (response.status_code != 200) {
    // Not logged here: whoever handles the failure logs it once, the request
    // layer with its own record of the failed initialisation.
    throw std::runtime_error(
        "Error while getting the gateway url from discovery service.Status code=" +
        std::to_string(response.status_code) +
        ",response=" + body_excerpt(response.text, proxy_secrets(proxies_)));
  }
  auto gateway = read_discovery_answer(response.text);
  try {
    require_protected_cloud_url(gateway.first);
  } catch (const InsecureCloudUrl&) {
    log_.error("The discovery service named a gateway that is not https://; it is not called.");
    throw;
  }
  return gateway;
}

UrlManager::UrlManager(std::shared_ptr<IDirectoryServiceConnector> dir_service_arg)
    : dir_service(std::move(dir_service_arg)) {
  if (!dir_service) throw RequestLibUsageError("UrlManager needs a directory service connector");
  auto [endpoint, port] = dir_service->get_gateway_url_and_port();
  nimbrel_deployment_gateway_endpoint = std::move(endpoint);
  nimbrel_deployment_gateway_port = std::move(port);
  is_local = is_local_deployment(dir_service->get_discovery_service_base_url());
}

bool UrlManager::is_local_deployment(std::string_view directory_srv_url) {
  return directory_srv_url.find(std::to_string(_LOCAL_DEPLOYMENT_PORT)) != std::string_view::npos;
}

std::string UrlManager::get_base_url() const {
  if (is_local) return nimbrel_deployment_gateway_endpoint;
  return nimbrel_deployment_gateway_endpoint + ":" + port_text(nimbrel_deployment_gateway_port);
}

std::string UrlManager::get_cloud_name(std::string_view base_url) const {
  if (!is_local) throw std::runtime_error("Cannot call this function for aws clouds");
  constexpr std::string_view marker = "tessel-";
  const auto at = base_url.find(marker);
  if (at == std::string_view::npos) throw std::runtime_error("The base url names no cloud.");
  const auto name = base_url.substr(at + marker.size());
  return std::string(name.substr(0, name.find('.')));
}

std::string UrlManager::get_base_nexa_url() const {
  if (!is_local) return get_base_url();
  std::string host(LOCAL_TOKEN_HOST_PATTERN);
  host.replace(host.find("%s"), 2, get_cloud_name(get_base_url()));
  return "https://" + host;
}

std::string UrlManager::get_nexa_auth_url() const {
  return get_base_nexa_url() +
         std::string(is_local ? GET_ACCESS_TOKEN_LOCAL : GET_ACCESS_TOKEN_AWS);
}

std::string UrlManager::get_legal_hold_url() const {
  std::string url = get_base_cloud_url();
  if (is_local) url += ":" + std::to_string(LEGAL_HOLD_PORT);
  return url + std::string(LEGALHOLDS_BASE_RESOURCE_URI) + std::string(LEGALHOLD_VERSION);
}

std::string UrlManager::get_legal_hold_ping_url() const {
  return get_legal_hold_url() + std::string(PING);
}

std::string UrlManager::get_legal_hold_poll_url(std::string_view client_id) const {
  return get_legal_hold_url() + std::string(POLL) + std::string(client_id);
}

std::string UrlManager::get_legal_hold_poll_url(std::int64_t client_id) const {
  return get_legal_hold_poll_url(std::to_string(client_id));
}

std::string UrlManager::get_legal_hold_update_job_url() const {
  return get_legal_hold_url() + std::string(UPDATE_JOB);
}

std::string UrlManager::get_flask_url() {
  return std::string(_FLASK_URL) + ":" + config::InternalConfigParser().get_port();
}

}  // namespace quillon
