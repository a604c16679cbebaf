// The one door to the cloud service: discovery of the customer's gateway and
// every endpoint URL (UrlManager), the request layer with its retry rules and
// re-authentication (RequestLib), and the access-token cache (AuthTokenLib,
// auth_lib_token.h) below it, from which the layer takes every token.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/cloud/auth_lib_shared.h"
#include "common_lib/cloud/auth_lib_token.h"
#include "common_lib/cloud/internal/cloud_trust.h"
#include "common_lib/cloud/internal/discovery_answer.h"
#include "common_lib/logging/logger.h"
#include "common_lib/net/http_client.h"

namespace quillon {

// --- transport settings of every cloud request ---------------------------------------

// The connect time-out and stall limit of the build settings, and the trust of
// the platform library (cloud_trust). Values a request already carries stay.
void apply_cloud_transport_settings(HttpRequest& request);
void apply_cloud_transport_settings(Session& session);
// Replaces the two limits for this process (zero: back to the build
// settings); tests on a loaded or instrumented machine lengthen them.
void set_cloud_transport_limits(std::chrono::seconds connect_timeout,
                                std::chrono::seconds stall_timeout);

// --- what may carry credentials, and what a log may show ------------------------------

// Refuses (InsecureCloudUrl) a cloud URL over which the client's credentials
// or access token would travel without TLS: anything but https://, except
// http:// to a loopback host (127.0.0.0/8, ::1, localhost) when the platform
// library allows it, which only development and test libraries do.
void require_protected_cloud_url(std::string_view url, const CloudTrust& trust = cloud_trust());

// A proxy URL ("scheme://user:password@host:port") without its password
// ("scheme://user@host:port"), split as the transport splits it
// (split_proxy_url). A URL without user information stays as it is.
std::string proxy_url_without_password(std::string_view proxy_url);

// The secrets of the proxy map's "https" entry that a peer could echo: the
// password and the Proxy-Authorization value (Base64 of "user:password").
std::vector<std::string> proxy_secrets(const std::optional<ProxyMap>& proxies);

// --- discovery --------------------------------------------------------------------

class IDirectoryServiceConnector {
 public:
  virtual ~IDirectoryServiceConnector() = default;
  virtual std::pair<std::string, GatewayPort> get_gateway_url_and_port() = 0;
  virtual std::string get_discovery_service_base_url() const = 0;
};

class DirectoryServiceConnectorForGlobalCustId : public IDirectoryServiceConnector {
 public:
  static constexpr std::string_view SERVICE_DISCOVERY = "/directorysvc/v1/services";
  static constexpr std::string_view _GATEWAY_SERVICE_NAME = "APIEndpoint";
  static constexpr std::string_view _DISCOEVRY_SERVICE_URL_PUBLIC_CLOUD =
      DISCOVERY_URL_PUBLIC_CLOUD;
  static constexpr std::string_view _DISCOEVRY_SERVICE_URL_GOV_CLOUD = DISCOVERY_URL_GOV_CLOUD;

  // sleeper: how the session's back-off pauses are taken (tests record them).
  DirectoryServiceConnectorForGlobalCustId(std::string discovery_url,
                                           std::string global_customer_id, logging::Logger& log,
                                           int retry_count = 3, double backoff_factor = 2,
                                           bool is_gov = false,
                                           std::optional<ProxyMap> proxy_dict = std::nullopt,
                                           Sleeper sleeper = real_sleeper());

  std::pair<std::string, GatewayPort> get_gateway_url_and_port() override;
  std::string get_discovery_service_base_url() const override { return discovery_url; }
  std::string get_service_discovery_url() const;

  const std::string global_customer_id;
  const std::string discovery_url;

 private:
  logging::Logger& log_;
  Session session_;
  std::optional<ProxyMap> proxies_;  // what a quoted answer must not show
};

class UrlManager {
 public:
  static constexpr std::string_view GET_ACCESS_TOKEN_LOCAL =
      "/api/auth/v3/clientauthenticate/ClientAuthenticate";
  static constexpr std::string_view GET_ACCESS_TOKEN_AWS = "/token";
  static constexpr std::string_view PING = "/clients/ping";
  static constexpr std::string_view POLL = "/jobs/";
  static constexpr std::string_view UPDATE_JOB = "/job";
  static constexpr std::string_view LEGALHOLDS_BASE_RESOURCE_URI = "/tessel/legalholds/";
  static constexpr int LEGAL_HOLD_PORT = 6110;
  static constexpr std::string_view LEGALHOLD_VERSION = "v4";
  static constexpr std::string_view _FLASK_URL = "http://localhost";
  static constexpr int _LOCAL_DEPLOYMENT_PORT = 20010;

  // Asks the directory service through dir_service; its failures reach the
  // caller unchanged.
  explicit UrlManager(std::shared_ptr<IDirectoryServiceConnector> dir_service);

  static bool is_local_deployment(std::string_view directory_srv_url);
  std::string get_base_url() const;
  std::string get_base_cloud_url() const { return get_base_url(); }
  // Throws std::runtime_error on a cloud deployment or without "tessel-".
  std::string get_cloud_name(std::string_view base_url) const;
  std::string get_base_nexa_url() const;
  std::string get_nexa_auth_url() const;
  std::string get_legal_hold_url() const;
  std::string get_legal_hold_ping_url() const;
  std::string get_legal_hold_poll_url(std::string_view client_id) const;
  std::string get_legal_hold_poll_url(std::int64_t client_id) const;
  std::string get_legal_hold_update_job_url() const;
  // "http://localhost:" + the local service's port from the internal file.
  static std::string get_flask_url();

  const std::shared_ptr<IDirectoryServiceConnector> dir_service;
  std::string nimbrel_deployment_gateway_endpoint;
  GatewayPort nimbrel_deployment_gateway_port;
  bool is_local = false;
};

// --- the request layer ------------------------------------------------------------

// The layer's options of one call and those of the HTTP client. retry,
// retry_no and retry_interval are consumed by the layer.
struct CallOptions {
  FormFields params;                // query parameters
  std::optional<FormFields> data;   // form body, sent URL-encoded
  std::optional<std::string> body;  // text body, sent as it is without a type
  HttpHeaders headers;
  std::shared_ptr<const Authenticator> auth;
  std::optional<ProxyMap> proxies;  // always replaced by the layer's proxy
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::seconds> stall_timeout;
  std::optional<bool> retry;
  std::optional<int> retry_no;
  std::optional<double> retry_interval;  // seconds
};

// Sends one request; RequestLib's transport, replaceable in tests.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// Made on first use, it hands the cache its token service (token_service_).
class RequestLib : public Singleton<RequestLib> {
 public:
  static constexpr std::string_view _PROXIES = "proxies";
  static constexpr std::string_view _RETRY = "retry";
  static constexpr std::string_view _NO_OF_RETRY = "retry_no";
  static constexpr std::string_view _RETRY_INTERVAL = "retry_interval";
  static constexpr int _RETRY_COUNT = CLOUD_RETRY_COUNT;
  static constexpr double _BASE_RETRY_INTERVAL = CLOUD_BASE_RETRY_INTERVAL;

  // Not synchronised with calls in flight: made before the layer is used.
  void init(std::string client_secret_id, std::string client_secret_password,
            std::optional<std::string> discovery_url = std::nullopt,
            std::optional<std::string> global_customer_id = std::nullopt,
            std::optional<ProxyMap> proxy = std::nullopt, bool is_gov = false,
            std::shared_ptr<const UrlManager> url_manager = nullptr);
  void set_url_manager(std::shared_ptr<const UrlManager> url_manager_obj);
  // Requires an "https" entry; RequestLibUsageError otherwise.
  void set_proxy(const ProxyMap& proxy);
  void check_if_init_done() const;

  // The generic calls. GET and HEAD may travel on a connection kept from an
  // earlier call; any other verb travels on a connection of its own.
  HttpResponse request(std::string_view method, const std::string& url, CallOptions options = {});
  HttpResponse post(const std::string& url, CallOptions options = {});
  HttpResponse get(const std::string& url, CallOptions options = {});
  // A new session with the layer's proxy; no token, no retries.
  std::unique_ptr<Session> session();

  HttpResponse post_client_token(const std::string& secret_id, const std::string& secret_password,
                                 bool retry, int retry_no, double retry_interval);
  HttpResponse post_job_update(const nlohmann::ordered_json& req_body);
  HttpResponse get_poll_job(std::string_view client_id, FormFields params = {});
  HttpResponse get_poll_job(std::int64_t client_id, FormFields params = {});
  HttpResponse post_ping_client(const nlohmann::ordered_json& ping_payload);

  // Whether the cloud may receive a call's request twice with no harm: only
  // such a call may travel on a kept connection (see auth_lib_request.cpp).
  enum class Repeat { Harmful, Harmless };

  // Throws e (or its translation) or returns when another attempt may follow.
  void handle_exception(const std::exception_ptr& e, int retry_count);

  // The current UrlManager (null before init).
  std::shared_ptr<const UrlManager> url_man() const;
  // Changes whenever a new UrlManager names another token service URL: the
  // token cache serves a token only to requests for the service that issued
  // it.
  std::uint64_t token_service_generation() const {
    return token_service_generation_.load(std::memory_order_acquire);
  }
  bool init_done() const { return init_done_; }

 private:
  friend class Singleton<RequestLib>;
  friend class testing::Access;
  RequestLib();

  // The test hooks (src/testing): the transport, the pause, and a reset of
  // init, credentials, proxy, manager and both seams, after which the layer
  // is the cache's token service again.
  void set_transport(std::shared_ptr<HttpTransport> transport);
  void set_sleeper(Sleeper sleeper);
  void reset_for_testing();

  HttpResponse check_init_and_send(std::string_view method, const std::string& url,
                                   CallOptions options, Repeat repeat);
  HttpResponse req_try_except(std::string_view method, const std::string& url, CallOptions options,
                              Repeat repeat);
  HttpResponse send_once(std::string_view method, const std::string& url,
                         const CallOptions& options, Repeat repeat);
  void init_url_manager(std::shared_ptr<IDirectoryServiceConnector> connector);
  std::string proxy_digest() const;
  // What a quoted answer must not show: the client's password and Basic
  // value, the bearer token of the call, the proxy's password and value.
  std::vector<std::string> secrets_in_use(const CallOptions& options) const;

  logging::Logger* log_ = nullptr;
  bool init_done_ = false;
  std::optional<ProxyMap> proxy_;
  std::optional<std::string> _CLIENT_SECRET_ID;
  std::optional<std::string> _CLIENT_SECRET_PASSWORD;
  // Taken while the cache's lock is held (a token request reads the
  // manager), so never held across a call into the cache.
  mutable std::mutex url_manager_lock;
  std::shared_ptr<const UrlManager> url_man_;
  std::string token_service_url_;  // of url_man_, guarded by url_manager_lock
  std::atomic<std::uint64_t> token_service_generation_{0};
  std::shared_ptr<HttpTransport> transport_;
  Sleeper sleeper_;
  // What the cache asks of the layer: post_client_token and
  // token_service_generation.
  const TokenService token_service_;
};

}  // namespace quillon
