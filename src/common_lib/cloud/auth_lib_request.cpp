// The request layer: init, the init check, the retry loop and the named
// cloud calls.
#include <algorithm>
#include <cmath>

#include "common_lib/base/exit_request.h"
#include "common_lib/cloud/auth_lib.h"
#include "common_lib/cloud/common_utils_cloud.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/cloud/internal/cloud_trust.h"
#include "common_lib/config/common_params.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/body_excerpt.h"
#include "common_lib/text/json_text.h"

namespace quillon {

namespace {

// The layer's calls keep their connections to the cloud (ConnectionPool):
// one pool per transport, made anew with the transport by init's reset.
class CurlTransport : public HttpTransport {
 public:
  HttpResponse send(const HttpRequest& request) override { return pool_.send(request); }

 private:
  ConnectionPool pool_;
};

// Whether libcurl may send a request twice: it does so, once, when a kept
// connection closes before the first byte of the answer. GET and HEAD read;
// the named calls (a token request, a ping, a job's state) leave the cloud
// as one call does when repeated. Any other verb through the generic calls
// may not be repeated and goes on a connection of its own.
bool may_repeat(std::string_view method, RequestLib::Repeat repeat) {
  return repeat == RequestLib::Repeat::Harmless || method == "GET" || method == "HEAD";
}

}  // namespace

namespace {
std::atomic<long long> connect_limit_seconds{CLOUD_CONNECT_TIMEOUT_SECONDS};
std::atomic<long long> stall_limit_seconds{CLOUD_STALL_TIMEOUT_SECONDS};
}  // namespace

void set_cloud_transport_limits(std::chrono::seconds connect_timeout,
                                std::chrono::seconds stall_timeout) {
  connect_limit_seconds =
      connect_timeout.count() > 0 ? connect_timeout.count() : CLOUD_CONNECT_TIMEOUT_SECONDS;
  stall_limit_seconds =
      stall_timeout.count() > 0 ? stall_timeout.count() : CLOUD_STALL_TIMEOUT_SECONDS;
}

void apply_cloud_transport_settings(HttpRequest& request) {
  if (request.connect_timeout.count() == 0) {
    request.connect_timeout = std::chrono::seconds(connect_limit_seconds.load());
  }
  if (request.stall_timeout.count() == 0) {
    request.stall_timeout = std::chrono::seconds(stall_limit_seconds.load());
  }
  const CloudTrust trust = cloud_trust();
  request.native_ca = request.native_ca || trust.native_ca;
  if (!request.ca_file) request.ca_file = trust.extra_ca_file;
}

void apply_cloud_transport_settings(Session& session) {
  HttpRequest defaults;
  apply_cloud_transport_settings(defaults);
  session.connect_timeout = defaults.connect_timeout;
  session.stall_timeout = defaults.stall_timeout;
  session.native_ca = defaults.native_ca;
  session.ca_file = defaults.ca_file;
}

// Last, once every member is set: from here on other threads may reach the
// layer through the cache.
RequestLib::RequestLib()
    : transport_(std::make_shared<CurlTransport>()),
      sleeper_(real_sleeper()),
      token_service_{[this](const std::string& secret_id, const std::string& secret_password,
                            bool retry, int retry_no, double retry_interval) {
                       return post_client_token(secret_id, secret_password, retry, retry_no,
                                                retry_interval);
                     },
                     [this] { return token_service_generation(); }} {
  AuthTokenLib::instance().set_token_service(&token_service_);
}

void RequestLib::reset_for_testing() {
  init_done_ = false;
  proxy_.reset();
  _CLIENT_SECRET_ID.reset();
  _CLIENT_SECRET_PASSWORD.reset();
  {
    std::lock_guard lock(url_manager_lock);
    url_man_.reset();
    token_service_url_.clear();
  }
  transport_ = std::make_shared<CurlTransport>();
  sleeper_ = real_sleeper();
  // A test that handed the cache another service gets the layer back here.
  AuthTokenLib::instance().set_token_service(&token_service_);
}

void RequestLib::set_transport(std::shared_ptr<HttpTransport> transport) {
  transport_ = transport ? std::move(transport) : std::make_shared<CurlTransport>();
}

void RequestLib::set_sleeper(Sleeper sleeper) {
  sleeper_ = sleeper ? std::move(sleeper) : real_sleeper();
}

void RequestLib::init(std::string client_secret_id, std::string client_secret_password,
                      std::optional<std::string> discovery_url,
                      std::optional<std::string> global_customer_id, std::optional<ProxyMap> proxy,
                      bool is_gov, std::shared_ptr<const UrlManager> url_manager) {
  log_ = &logging::get_logger();
  log_->debug("Init started for req lib.");
  if (!url_manager && global_customer_id && !global_customer_id->empty() && !discovery_url) {
    throw RequestLibUsageError(
        "In absense of url_manager, both global_customer_id and discovery_url are required");
  }
  if (proxy && !proxy->empty()) {
    set_proxy(*proxy);
  } else {
    proxy_.reset();
  }
  _CLIENT_SECRET_ID = std::move(client_secret_id);
  _CLIENT_SECRET_PASSWORD = std::move(client_secret_password);
  if (!url_manager) {
    std::shared_ptr<IDirectoryServiceConnector> connector;
    if (!global_customer_id) {
      connector = std::make_shared<DirectoryServiceConnectorForGlobalCustId>(
          "", std::string(DEFAULT_GLOBAL_CUSTOMER_ID), *log_, 3, 2, is_gov, proxy_, sleeper_);
    } else {
      connector = std::make_shared<DirectoryServiceConnectorForGlobalCustId>(
          discovery_url.value_or(""), *global_customer_id, *log_, 3, 2, false, proxy_, sleeper_);
    }
    init_url_manager(std::move(connector));
  } else {
    set_url_manager(std::move(url_manager));
  }
  init_done_ = true;
  log_->debug("init done for request lib.");
}

void RequestLib::init_url_manager(std::shared_ptr<IDirectoryServiceConnector> connector) {
  log_->debug("Initializing url manager instance");
  try {
    set_url_manager(std::make_shared<const UrlManager>(std::move(connector)));
  } catch (...) {
    log_->exception("Error while initializing the url manager.");
    throw;
  }
  log_->debug("url manager instance initialized");
}

void RequestLib::set_url_manager(std::shared_ptr<const UrlManager> url_manager_obj) {
  if (!url_manager_obj) throw RequestLibUsageError("set_url_manager needs a UrlManager");
  logging::Logger& log = log_ ? *log_ : logging::get_logger();
  log.info("Acquiring lock for updating URLManager object.");
  const std::string base_url = url_manager_obj->get_base_url();
  std::string token_url;
  try {
    token_url = url_manager_obj->get_nexa_auth_url();
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception&) {
    // A manager that names no token service: token requests fail on their own.
  }
  {
    std::lock_guard lock(url_manager_lock);
    url_man_ = std::move(url_manager_obj);
    if (token_url != token_service_url_) {
      token_service_url_ = std::move(token_url);
      token_service_generation_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  log.info("Successfully updated URLManager object. New base url is = %s ", base_url);
}

std::shared_ptr<const UrlManager> RequestLib::url_man() const {
  std::lock_guard lock(url_manager_lock);
  return url_man_;
}

void RequestLib::set_proxy(const ProxyMap& proxy) {
  if (!proxy.contains("https")) {
    throw RequestLibUsageError("Proxy must be a map with an \"https\" entry");
  }
  proxy_ = proxy;
}

void RequestLib::check_if_init_done() const {
  if (!init_done_) throw_call_before_init();
}

HttpResponse RequestLib::request(std::string_view method, const std::string& url,
                                 CallOptions options) {
  return check_init_and_send(method, url, std::move(options), Repeat::Harmful);
}

HttpResponse RequestLib::post(const std::string& url, CallOptions options) {
  return check_init_and_send("POST", url, std::move(options), Repeat::Harmful);
}

HttpResponse RequestLib::get(const std::string& url, CallOptions options) {
  return check_init_and_send("GET", url, std::move(options), Repeat::Harmful);
}

namespace {
void check_credentials(const std::optional<std::string>& id, const std::optional<std::string>& pw) {
  if (!id || !pw) {
    throw RequestLibUsageError(
        "Cannot call the RequestLib() without setting the _CLIENT_SECRET_ID and "
        "_CLIENT_SECRET_PASSWORD in request lib init()");
  }
}
}  // namespace

std::unique_ptr<Session> RequestLib::session() {
  check_if_init_done();
  check_credentials(_CLIENT_SECRET_ID, _CLIENT_SECRET_PASSWORD);
  auto session = std::make_unique<Session>();
  if (proxy_) {
    for (const auto& [scheme, url] : *proxy_) session->proxies[scheme] = url;
  }
  apply_cloud_transport_settings(*session);
  return session;
}

HttpResponse RequestLib::check_init_and_send(std::string_view method, const std::string& url,
                                             CallOptions options, Repeat repeat) {
  check_if_init_done();
  check_credentials(_CLIENT_SECRET_ID, _CLIENT_SECRET_PASSWORD);
  if (!options.auth) {
    const std::string token = AuthTokenLib::instance().get_token(
        *_CLIENT_SECRET_ID, *_CLIENT_SECRET_PASSWORD, options.retry.value_or(false),
        options.retry_no.value_or(_RETRY_COUNT),
        options.retry_interval.value_or(_BASE_RETRY_INTERVAL));
    options.auth = std::make_shared<const BearerAuth>(token);
  }
  options.proxies = proxy_;
  return req_try_except(method, url, std::move(options), repeat);
}

std::string RequestLib::proxy_digest() const {
  if (proxy_) {
    const auto it = proxy_->find("https");
    // Without the password: the digest of a short password is no secret.
    if (it != proxy_->end() && !it->second.empty()) {
      return get_sha1(proxy_url_without_password(it->second));
    }
  }
  return get_sha1("None");
}

std::vector<std::string> RequestLib::secrets_in_use(const CallOptions& options) const {
  std::vector<std::string> secrets = proxy_secrets(proxy_);
  if (_CLIENT_SECRET_PASSWORD) {
    secrets.push_back(*_CLIENT_SECRET_PASSWORD);
    secrets.push_back(
        base64::b64encode(_CLIENT_SECRET_ID.value_or("") + ":" + *_CLIENT_SECRET_PASSWORD));
  }
  if (const auto* bearer = dynamic_cast<const BearerAuth*>(options.auth.get())) {
    secrets.push_back(bearer->token);
  }
  return secrets;
}

HttpResponse RequestLib::send_once(std::string_view method, const std::string& url,
                                   const CallOptions& options, Repeat repeat) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  request.params = options.params;
  if (options.data) {
    request.body = url_encode_form(*options.data);
  } else if (options.body) {
    request.body = *options.body;
    request.content_type.clear();
  }
  request.headers = options.headers;
  request.auth = options.auth;
  if (options.proxies) request.proxy_url = proxy_for(*options.proxies, url);
  if (options.connect_timeout) request.connect_timeout = *options.connect_timeout;
  if (options.stall_timeout) request.stall_timeout = *options.stall_timeout;
  apply_cloud_transport_settings(request);
  request.reuse_connection = may_repeat(method, repeat);
  return transport_->send(request);
}

HttpResponse RequestLib::req_try_except(std::string_view method, const std::string& url,
                                        CallOptions options, Repeat repeat) {
  logging::Logger& log = *log_;
  int retries_left = 0;
  double interval = _BASE_RETRY_INTERVAL;
  bool retry = false;
  if (options.retry) {
    retry = *options.retry;
    if (retry) {
      // A negative count would make no attempt at all and leave nothing to
      // return; it makes one.
      retries_left = std::max(0, options.retry_no.value_or(_RETRY_COUNT));
      interval = options.retry_interval.value_or(_BASE_RETRY_INTERVAL);
    }
  }
  options.retry.reset();
  options.retry_no.reset();
  options.retry_interval.reset();

  std::optional<HttpResponse> last;
  while (retries_left >= 0) {
    try {
      last = send_once(method, url, options, repeat);
      const long status = last->status_code;
      if (status < 300) {
        log.debug("Got a 2xx response from Nimbrel server.");
        break;
      }
      log.warning("Request made to url=%s proxy=%s has failed with return_code=%s and response=%s.",
                  last->url, proxy_digest(), status,
                  body_excerpt(last->text, secrets_in_use(options)));
      if (status == 401) {
        log.warning("Authentication failed with current cred.status code=401");
        if (retry && dynamic_cast<const BearerAuth*>(options.auth.get())) {
          log.warning("retrying authentication");
          auto& tokens = AuthTokenLib::instance();
          tokens.refresh_token(*_CLIENT_SECRET_ID, *_CLIENT_SECRET_PASSWORD);
          options.auth = std::make_shared<const BearerAuth>(
              tokens.get_token(*_CLIENT_SECRET_ID, *_CLIENT_SECRET_PASSWORD));
        }
      }
      if (status == 400 && dynamic_cast<const HttpBasicAuth*>(options.auth.get())) {
        log.warning("Basic auth failed with 400.No need to retry");
        break;
      }
    } catch (...) {
      handle_exception(std::current_exception(), retries_left);
    }
    if (retry && retries_left >= 1) {
      const auto pause = static_cast<long long>(std::trunc(std::max(0.0, interval)));
      log.info("Retry left=%s.Retrying after %s seconds. Going to sleep.", retries_left, pause);
      sleeper_(std::chrono::seconds(pause));
    }
    --retries_left;
  }
  if (!last) throw RequestConnectionErrorToNimbrelServer();
  log.debug("Response from Nimbrel server has Status code =%s", last->status_code);
  return std::move(*last);
}

void RequestLib::handle_exception(const std::exception_ptr& e, int retry_count) {
  logging::Logger& log = log_ ? *log_ : logging::get_logger();
  bool proxy_failure = false;
  try {
    std::rethrow_exception(e);
  } catch (const ProxyFailure&) {
    log.exception("Error while making request using proxy.");
    proxy_failure = true;
  } catch (const RequestTimeout&) {
    log.exception("Request to nimbrel server timed out");
  } catch (const ConnectionFailure&) {
    log.exception("Connection error while making a request to Nimbrel server.");
  } catch (const RequestFailure&) {
    log.exception("Request exception error while making a request to Nimbrel server.");
  }
  // Anything else left the catch clauses above unhandled and went on as it
  // was thrown.
  if (retry_count <= 0) {
    if (proxy_failure) throw RequestProxyException();
    throw RequestConnectionErrorToNimbrelServer();
  }
}

HttpResponse RequestLib::post_client_token(const std::string& secret_id,
                                           const std::string& secret_password, bool retry,
                                           int retry_no, double retry_interval) {
  check_if_init_done();
  CallOptions options;
  options.data = FormFields{{"grant_type", "client_credentials"}, {"scope", "read"}};
  options.auth = std::make_shared<const HttpBasicAuth>(secret_id, secret_password);
  options.retry = retry;
  options.retry_no = retry_no;
  options.retry_interval = retry_interval;
  return check_init_and_send("POST", url_man()->get_nexa_auth_url(), std::move(options),
                             Repeat::Harmless);
}

HttpResponse RequestLib::post_job_update(const nlohmann::ordered_json& req_body) {
  check_if_init_done();
  const std::string url = url_man()->get_legal_hold_update_job_url();
  CallOptions options;
  options.body = json_text(req_body);
  options.retry = true;
  // Sets the job's state: sent twice, the state is the same.
  return check_init_and_send("PATCH", url, std::move(options), Repeat::Harmless);
}

HttpResponse RequestLib::get_poll_job(std::string_view client_id, FormFields params) {
  check_if_init_done();
  const std::string url = url_man()->get_legal_hold_poll_url(client_id);
  CallOptions options;
  options.params = std::move(params);
  options.retry = true;
  return check_init_and_send("GET", url, std::move(options), Repeat::Harmless);
}

HttpResponse RequestLib::get_poll_job(std::int64_t client_id, FormFields params) {
  return get_poll_job(std::to_string(client_id), std::move(params));
}

HttpResponse RequestLib::post_ping_client(const nlohmann::ordered_json& ping_payload) {
  check_if_init_done();
  const std::string url = url_man()->get_legal_hold_ping_url();
  CallOptions options;
  options.body = json_text(ping_payload);
  options.retry = true;
  options.retry_no = 2;
  options.retry_interval = 3;
  return check_init_and_send("POST", url, std::move(options), Repeat::Harmless);
}

}  // namespace quillon
