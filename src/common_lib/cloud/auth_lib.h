/// The one door to the cloud service: discovery of the customer's gateway and
/// every endpoint URL (UrlManager), the request layer with its retry rules and
/// re-authentication (RequestLib), and the access-token cache (AuthTokenLib,
/// auth_lib_token.h) below it, from which the layer takes every token.
/// @file
/// @brief The request layer to the cloud service (RequestLib), the discovery of
/// the customer's gateway and the endpoint URLs (UrlManager).
///
/// @par Thread safety
/// RequestLib::instance() is made once, whichever thread comes first. init(),
/// set_proxy() and the transport settings are not synchronised with calls in
/// flight: make them before the layer is used. After that, the calls (request(),
/// post(), get(), session(), the post_ and get_ operations) may be made from
/// several threads at once; set_url_manager() may replace the UrlManager while
/// calls run (it is guarded by a lock, and the token cache serves each token only
/// to requests for the service that issued it).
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

/// The connect time-out and stall limit of the build settings, and the trust of
/// the platform library (cloud_trust). Values a request already carries stay.
void apply_cloud_transport_settings(HttpRequest& request);
/// The same for a session's defaults.
void apply_cloud_transport_settings(Session& session);
/// Replaces the two limits for this process (zero: back to the build
/// settings); tests on a loaded or instrumented machine lengthen them.
/// Thread-safe (atomic); requests made afterwards use the new limits.
void set_cloud_transport_limits(std::chrono::seconds connect_timeout,
                                std::chrono::seconds stall_timeout);

// --- what may carry credentials, and what a log may show ------------------------------

/// Refuses (InsecureCloudUrl) a cloud URL over which the client's credentials
/// or access token would travel without TLS: anything but https://, except
/// http:// to a loopback host (127.0.0.0/8, ::1, localhost) when the platform
/// library allows it, which only development and test libraries do.
/// @throws InsecureCloudUrl for such a URL.
void require_protected_cloud_url(std::string_view url, const CloudTrust& trust = cloud_trust());

/// A proxy URL ("scheme://user:password@host:port") without its password
/// ("scheme://user@host:port"), split as the transport splits it
/// (split_proxy_url). A URL without user information stays as it is.
std::string proxy_url_without_password(std::string_view proxy_url);

/// The secrets of the proxy map's "https" entry that a peer could echo: the
/// password and the Proxy-Authorization value (Base64 of "user:password").
std::vector<std::string> proxy_secrets(const std::optional<ProxyMap>& proxies);

// --- discovery --------------------------------------------------------------------

/// Where the gateway of the customer's cloud is found (the directory service).
class IDirectoryServiceConnector {
 public:
  /// Destroys the connector.
  virtual ~IDirectoryServiceConnector() = default;
  /// The gateway's base URL and port, asked of the directory service.
  virtual std::pair<std::string, GatewayPort> get_gateway_url_and_port() = 0;
  /// The directory service's base URL.
  virtual std::string get_discovery_service_base_url() const = 0;
};

/// The directory service of a customer known by its global customer ID: one
/// GET of "<discovery URL>/directorysvc/v1/services" with retries and back-off.
/// Its requests run one at a time (its session's lock); several threads may
/// share it.
class DirectoryServiceConnectorForGlobalCustId : public IDirectoryServiceConnector {
 public:
  /// Path of the directory service's list of services.
  static constexpr std::string_view SERVICE_DISCOVERY = "/directorysvc/v1/services";
  /// Name of the gateway's entry in that list.
  static constexpr std::string_view _GATEWAY_SERVICE_NAME = "APIEndpoint";
  /// The public cloud's directory service.
  static constexpr std::string_view _DISCOEVRY_SERVICE_URL_PUBLIC_CLOUD =
      DISCOVERY_URL_PUBLIC_CLOUD;
  /// The government cloud's directory service.
  static constexpr std::string_view _DISCOEVRY_SERVICE_URL_GOV_CLOUD = DISCOVERY_URL_GOV_CLOUD;

  /// sleeper: how the session's back-off pauses are taken (tests record them).
  /// log must outlive the connector.
  DirectoryServiceConnectorForGlobalCustId(std::string discovery_url,
                                           std::string global_customer_id, logging::Logger& log,
                                           int retry_count = 3, double backoff_factor = 2,
                                           bool is_gov = false,
                                           std::optional<ProxyMap> proxy_dict = std::nullopt,
                                           Sleeper sleeper = real_sleeper());

  /// Asks the directory service.
  /// @throws InsecureCloudUrl when the discovery URL or the gateway it names is
  /// not https://.
  /// @throws RequestFailure (or one of its kinds: ConnectionFailure,
  /// ProxyFailure, RequestTimeout, AnswerTooLarge, RetryFailure) when no
  /// answer came.
  /// @throws std::runtime_error for an answer other than 200, or one that
  /// names no gateway (its text quotes the answer as body_excerpt shows it).
  std::pair<std::string, GatewayPort> get_gateway_url_and_port() override;
  /// The discovery URL given.
  std::string get_discovery_service_base_url() const override { return discovery_url; }
  /// "<discovery URL>/directorysvc/v1/services".
  std::string get_service_discovery_url() const;

  /// The customer's global ID.
  const std::string global_customer_id;
  /// The directory service's base URL.
  const std::string discovery_url;

 private:
  logging::Logger& log_;
  Session session_;
  std::optional<ProxyMap> proxies_;  // what a quoted answer must not show
};

/// The endpoint URLs of the customer's cloud, from the gateway the directory
/// service names (asked once, when it is made). Immutable afterwards: its const
/// members may be called from several threads at once.
class UrlManager {
 public:
  /// Token path of a local deployment.
  static constexpr std::string_view GET_ACCESS_TOKEN_LOCAL =
      "/api/auth/v3/clientauthenticate/ClientAuthenticate";
  /// Token path of a cloud deployment.
  static constexpr std::string_view GET_ACCESS_TOKEN_AWS = "/token";
  /// Ping path below the legal-hold service.
  static constexpr std::string_view PING = "/clients/ping";
  /// Job poll path below the legal-hold service.
  static constexpr std::string_view POLL = "/jobs/";
  /// Job update path below the legal-hold service.
  static constexpr std::string_view UPDATE_JOB = "/job";
  /// Base path of the legal-hold service.
  static constexpr std::string_view LEGALHOLDS_BASE_RESOURCE_URI = "/tessel/legalholds/";
  /// Port of the legal-hold service on a local deployment.
  static constexpr int LEGAL_HOLD_PORT = 6110;
  /// Version segment of the legal-hold service's paths.
  static constexpr std::string_view LEGALHOLD_VERSION = "v4";
  /// Scheme and host of the local service.
  static constexpr std::string_view _FLASK_URL = "http://localhost";
  /// Port of a local deployment's token service.
  static constexpr int _LOCAL_DEPLOYMENT_PORT = 20010;

  /// Asks the directory service through dir_service; its failures reach the
  /// caller unchanged.
  explicit UrlManager(std::shared_ptr<IDirectoryServiceConnector> dir_service);

  /// True for the directory service of a local deployment (not a cloud one).
  static bool is_local_deployment(std::string_view directory_srv_url);
  /// The gateway's base URL.
  std::string get_base_url() const;
  /// The same as get_base_url().
  std::string get_base_cloud_url() const { return get_base_url(); }
  /// Throws std::runtime_error on a cloud deployment or without "tessel-".
  std::string get_cloud_name(std::string_view base_url) const;
  /// Base URL of the token service.
  std::string get_base_nexa_url() const;
  /// URL of the token request.
  std::string get_nexa_auth_url() const;
  /// Base URL of the legal-hold service.
  std::string get_legal_hold_url() const;
  /// URL of the client's ping.
  std::string get_legal_hold_ping_url() const;
  /// URL of the client's job poll.
  std::string get_legal_hold_poll_url(std::string_view client_id) const;
  /// The same for a numeric client ID.
  std::string get_legal_hold_poll_url(std::int64_t client_id) const;
  /// URL of the job update.
  std::string get_legal_hold_update_job_url() const;
  /// "http://localhost:" + the local service's port from the internal file.
  static std::string get_flask_url();

  /// The directory service it asked.
  const std::shared_ptr<IDirectoryServiceConnector> dir_service;
  /// The gateway's URL.
  std::string nimbrel_deployment_gateway_endpoint;
  /// The gateway's port.
  GatewayPort nimbrel_deployment_gateway_port;
  /// True for a local deployment.
  bool is_local = false;
};

// --- the request layer ------------------------------------------------------------

/// @var quillon::CallOptions::params
/// Query parameters.
/// @var quillon::CallOptions::data
/// Form body, sent URL-encoded.
/// @var quillon::CallOptions::body
/// Text body, sent as it is without a type.
/// @var quillon::CallOptions::proxies
/// Always replaced by the layer's proxy.
/// @var quillon::CallOptions::retry_interval
/// Pause between attempts, in seconds (CLOUD_BASE_RETRY_INTERVAL without it).

/// The layer's options of one call and those of the HTTP client. retry,
/// retry_no and retry_interval are consumed by the layer.
struct CallOptions {
  FormFields params;                // query parameters
  std::optional<FormFields> data;   // form body, sent URL-encoded
  std::optional<std::string> body;  // text body, sent as it is without a type
  /// Request headers.
  HttpHeaders headers;
  /// Authentication; without it the layer sends the cached access token.
  std::shared_ptr<const Authenticator> auth;
  std::optional<ProxyMap> proxies;  // always replaced by the layer's proxy
  /// Connect time-out; the build setting without it.
  std::optional<std::chrono::milliseconds> connect_timeout;
  /// Stall limit; the build setting without it.
  std::optional<std::chrono::seconds> stall_timeout;
  /// True: retry transport failures and answers of 300 and above.
  std::optional<bool> retry;
  /// Retries after the first attempt (CLOUD_RETRY_COUNT without it).
  std::optional<int> retry_no;
  std::optional<double> retry_interval;  // seconds
};

/// Sends one request; RequestLib's transport, replaceable in tests.
class HttpTransport {
 public:
  /// Destroys the transport.
  virtual ~HttpTransport() = default;
  /// Sends one request and returns the answer; transport failures throw
  /// (RequestFailure and its kinds).
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// Made on first use, it hands the cache its token service (token_service_).
/// The request layer to the cloud: one per process (RequestLib::instance()),
/// living until the process ends. Every call takes its access token from the
/// token cache (AuthTokenLib), retries as its options say, renews the token after
/// a 401, and never lets a secret reach a log.
///
/// Failures of the calls: RequestLibUsageError before init() (a programming
/// error); RequestConnectionErrorToNimbrelServer when the cloud cannot be reached
/// once the retries are spent, RequestProxyException when the proxy cannot be
/// passed; an answer with a status of 300 or above is returned, not thrown, once
/// the retries are spent. See this file's description for the thread safety.
class RequestLib : public Singleton<RequestLib> {
 public:
  /// Option name of the proxy map.
  static constexpr std::string_view _PROXIES = "proxies";
  /// Option name of the retry switch.
  static constexpr std::string_view _RETRY = "retry";
  /// Option name of the retry count.
  static constexpr std::string_view _NO_OF_RETRY = "retry_no";
  /// Option name of the retry pause.
  static constexpr std::string_view _RETRY_INTERVAL = "retry_interval";
  /// Retries of a call that names none.
  static constexpr int _RETRY_COUNT = CLOUD_RETRY_COUNT;
  /// Pause between attempts of a call that names none, in seconds.
  static constexpr double _BASE_RETRY_INTERVAL = CLOUD_BASE_RETRY_INTERVAL;

  /// Not synchronised with calls in flight: made before the layer is used.
  /// Sets the client's credentials, the proxy and the UrlManager (one made from
  /// discovery_url and global_customer_id when none is given, which asks the
  /// directory service).
  /// @throws RequestLibUsageError when neither a UrlManager nor both the discovery
  /// URL and the customer ID are given, or for a proxy without an "https" entry.
  /// The discovery's failures pass through as get_gateway_url_and_port() throws
  /// them.
  void init(std::string client_secret_id, std::string client_secret_password,
            std::optional<std::string> discovery_url = std::nullopt,
            std::optional<std::string> global_customer_id = std::nullopt,
            std::optional<ProxyMap> proxy = std::nullopt, bool is_gov = false,
            std::shared_ptr<const UrlManager> url_manager = nullptr);
  /// Replaces the UrlManager; safe while calls run.
  /// @throws RequestLibUsageError for a null manager.
  void set_url_manager(std::shared_ptr<const UrlManager> url_manager_obj);
  /// Requires an "https" entry; RequestLibUsageError otherwise.
  /// Not synchronised with calls in flight.
  void set_proxy(const ProxyMap& proxy);
  /// Throws RequestLibUsageError unless init() has run.
  void check_if_init_done() const;

  /// The generic calls. GET and HEAD may travel on a connection kept from an
  /// earlier call; any other verb travels on a connection of its own.
  HttpResponse request(std::string_view method, const std::string& url, CallOptions options = {});
  /// A POST through request().
  HttpResponse post(const std::string& url, CallOptions options = {});
  /// A GET through request().
  HttpResponse get(const std::string& url, CallOptions options = {});
  /// A new session with the layer's proxy; no token, no retries.
  /// @throws RequestLibUsageError before init().
  std::unique_ptr<Session> session();

  /// The token request, with the client's credentials as Basic authentication.
  HttpResponse post_client_token(const std::string& secret_id, const std::string& secret_password,
                                 bool retry, int retry_no, double retry_interval);
  /// The job update (PATCH, retried).
  HttpResponse post_job_update(const nlohmann::ordered_json& req_body);
  /// The client's job poll (GET, retried).
  HttpResponse get_poll_job(std::string_view client_id, FormFields params = {});
  /// The same for a numeric client ID.
  HttpResponse get_poll_job(std::int64_t client_id, FormFields params = {});
  /// The client's ping (POST, two retries three seconds apart).
  HttpResponse post_ping_client(const nlohmann::ordered_json& ping_payload);

  /// Whether the cloud may receive a call's request twice with no harm: only
  /// such a call may travel on a kept connection (see auth_lib_request.cpp).
  enum class Repeat { Harmful, Harmless };

  /// Throws e (or its translation) or returns when another attempt may follow.
  /// @throws RequestProxyException, RequestConnectionErrorToNimbrelServer for a
  /// transport failure with no retry left; any other failure as it was thrown.
  void handle_exception(const std::exception_ptr& e, int retry_count);

  /// The current UrlManager (null before init).
  std::shared_ptr<const UrlManager> url_man() const;
  /// Changes whenever a new UrlManager names another token service URL: the
  /// token cache serves a token only to requests for the service that issued
  /// it.
  std::uint64_t token_service_generation() const {
    return token_service_generation_.load(std::memory_order_acquire);
  }
  /// True once init() has run.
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
