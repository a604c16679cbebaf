// Discovery of the customer's gateway and the endpoint URLs built from it.
#include <stdexcept>

#include "common_lib/auth_lib.h"
#include "common_lib/common_params.h"
#include "common_lib/config_parser.h"

namespace quillon {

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
  if (proxy_dict && !proxy_dict->empty()) session_.proxies = *proxy_dict;
  apply_cloud_transport_settings(session_);
}

std::string DirectoryServiceConnectorForGlobalCustId::get_service_discovery_url() const {
  return get_discovery_service_base_url() + std::string(SERVICE_DISCOVERY);
}

std::pair<std::string, GatewayPort>
DirectoryServiceConnectorForGlobalCustId::get_gateway_url_and_port() {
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
    const std::string message =
        "Error while getting the gateway url from discovery service.Status code=" +
        std::to_string(response.status_code) + ",response=" + response.text;
    log_.error("%s", message);
    throw std::runtime_error(message);
  }
  return read_discovery_answer(response.text);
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
