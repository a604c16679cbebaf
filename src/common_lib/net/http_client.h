/// @file
/// A small HTTP client over libcurl: one request on a connection of its own,
/// a session that keeps its connections for the next request, or a pool of
/// kept connections shared by independent requests; the answer handed back
/// whole. Failures are told apart by type so callers can react to
/// "could not reach it" differently from "it answered late". Peers are outside
/// input: every answer is read up to a cap, every attempt ends within a total
/// time, and redirects are never followed (a 3xx is an answer like any other).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common_lib/base/qx_client_params.h"

namespace quillon {

/// Request or answer headers, in order: name and value.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
/// Form or query fields, in order: name and value.
using FormFields = std::vector<std::pair<std::string, std::string>>;

/// The content type of a URL-encoded form body.
inline constexpr std::string_view FORM_CONTENT_TYPE = "application/x-www-form-urlencoded";

/// URL scheme ("https", "http") to the URL of the proxy that carries it.
using ProxyMap = std::map<std::string, std::string>;

/// @var quillon::HttpResponse::text
/// The body as received.
/// @var quillon::HttpResponse::url
/// The URL asked (redirects are not followed).
/// @var quillon::HttpResponse::method
/// The verb of the request that produced it.

/// An answer, whatever its status code. A value type.
struct HttpResponse {
  /// The status code.
  long status_code = 0;
  std::string text;    // the body as received
  std::string url;     // the URL asked (redirects are not followed)
  std::string method;  // the verb of the request that produced it
  /// The body decoded as JSON; throws nlohmann::json::parse_error when the
  /// body is not JSON.
  nlohmann::ordered_json json() const;
};

/// Any failure of a request that produced no answer.
class RequestFailure : public std::runtime_error {
 public:
  /// The constructors of std::runtime_error.
  using std::runtime_error::runtime_error;
};

/// The server could not be reached: refused, unknown host, no route, a
/// time-out while connecting, a broken TLS handshake, a connection dropped
/// before any answer.
class ConnectionFailure : public RequestFailure {
 public:
  /// The constructors of RequestFailure.
  using RequestFailure::RequestFailure;
};

/// The proxy could not be reached or refused the tunnel. A proxy failure is
/// also a connection failure.
class ProxyFailure : public ConnectionFailure {
 public:
  /// The constructors of ConnectionFailure.
  using ConnectionFailure::ConnectionFailure;
};

/// Connected, but the answer did not arrive within the total time-out, or
/// stalled longer than the stall limit.
class RequestTimeout : public RequestFailure {
 public:
  /// The constructors of RequestFailure.
  using RequestFailure::RequestFailure;
};

/// The answer grew past the request's cap; the transfer stopped there. Not a
/// connection failure: the peer was reached and answered, too much.
class AnswerTooLarge : public RequestFailure {
 public:
  /// The constructors of RequestFailure.
  using RequestFailure::RequestFailure;
};

/// A session's retry policy gave up on a status it retries.
class RetryFailure : public RequestFailure {
 public:
  /// The constructors of RequestFailure.
  using RequestFailure::RequestFailure;
};

struct HttpRequest;

/// Adds authentication to an outgoing request.
class Authenticator {
 public:
  /// Destroys it.
  virtual ~Authenticator() = default;
  /// Adds the authentication to request (its headers). Called from the thread that sends.
  virtual void apply(HttpRequest& request) const = 0;
};

/// HTTP Basic: "Authorization: Basic " + Base64 of "id:password".
class HttpBasicAuth : public Authenticator {
 public:
  /// Basic authentication with that user and password (a secret: never logged).
  HttpBasicAuth(std::string id, std::string password)
      : id_(std::move(id)), password_(std::move(password)) {}
  /// Sets the request's Authorization header.
  void apply(HttpRequest& request) const override;

 private:
  std::string id_;
  std::string password_;
};

/// One request and its limits. A value type.
struct HttpRequest {
  /// The verb.
  std::string method = "GET";
  /// The URL.
  std::string url;
  /// Query parameters, URL-encoded and appended to url.
  FormFields params;
  /// The body, sent with content_type on any verb (GET and DELETE included).
  /// Absent: no body at all. An empty content_type sends none.
  std::optional<std::string> body;
  /// The body's content type (a form's by default).
  std::string content_type = std::string(FORM_CONTENT_TYPE);
  /// Headers sent with the request.
  HttpHeaders headers;
  /// Applied just before sending; absent: no authentication.
  std::shared_ptr<const Authenticator> auth;
  /// Zero means no limit of our own.
  std::chrono::milliseconds connect_timeout{0};
  /// The whole attempt, connect included; zero: default_attempt_timeout().
  std::chrono::milliseconds total_timeout{0};
  /// Abort when fewer than STALL_MIN_BYTES_PER_SECOND have moved each second
  /// for this long; zero: no stall limit.
  std::chrono::seconds stall_timeout{0};
  /// The largest body read; a larger one stops the transfer at once with
  /// AnswerTooLarge. Zero: CLOUD_ANSWER_MAX_BYTES.
  long long max_answer_bytes = 0;
  /// Proxy URL, possibly with credentials ("http://user:pass@host:port", as
  /// create_proxy_url builds it; see split_proxy_url). Absent: direct
  /// connection; proxy settings of the environment are ignored.
  std::optional<std::string> proxy_url;
  /// Extra certificate authorities to trust (PEM file); verification itself
  /// always stays on.
  std::optional<std::string> ca_file;
  /// Trust the operating system's certificate store (Windows).
  bool native_ca = false;
  /// May travel on a connection kept from an earlier request (ConnectionPool).
  /// libcurl sends a request a second time, once, when a kept connection
  /// closes before the first byte of its answer, whatever the verb: only a
  /// request that does no harm when the cloud receives it twice may say so.
  bool reuse_connection = false;
};

/// The proxy of a map for url: the entry of url's scheme, else the map's
/// "https" entry, else any: a road with a proxy sends every request through it,
/// plain HTTP included, never past it. Absent when the map holds none.
std::optional<std::string> proxy_for(const ProxyMap& proxies, std::string_view url);

/// A proxy URL taken apart for the transport: the URL without user
/// information, and the user and password as typed (no percent-decoding). The
/// user information ends at the last "@"; the user at its first ":". Without
/// user information, both are absent.
struct ProxyParts {
  /// The proxy URL without user information.
  std::string url;
  /// The user, as typed.
  std::optional<std::string> user;
  /// The password, as typed (a secret).
  std::optional<std::string> password;
};
/// Takes a proxy URL apart (see ProxyParts).
ProxyParts split_proxy_url(std::string_view proxy_url);

/// The total time of a request that sets none of its own: the build's
/// CLOUD_ATTEMPT_TIMEOUT_SECONDS. Development peers shorten it for tests of
/// the time limits (a non-positive value restores the build's).
std::chrono::milliseconds default_attempt_timeout();
/// Replaces default_attempt_timeout() for this process (thread-safe).
void set_default_attempt_timeout(std::chrono::milliseconds timeout);

/// Sends one request on a fresh connection and returns the answer whatever its
/// status code. Throws ProxyFailure, ConnectionFailure, RequestTimeout,
/// AnswerTooLarge or RequestFailure; their messages name the failure and the target without its
/// query or credentials, and never carry the body, an Authorization header or
/// proxy credentials.
HttpResponse send_request(const HttpRequest& request);

/// Transfer handles kept with their open connections between independent
/// requests, for a client that calls the same servers again and again. A
/// request takes an idle handle of its route (same proxy with the same
/// credentials, same trust settings) or, when none is idle, a new one; the
/// handle is reset and given back afterwards, and at most kept_handles wait
/// idle (the oldest goes first). Nothing of one request reaches the next but
/// the open connection: headers, authentication, time limits and caps are the
/// request's own. libcurl reuses a connection only for the same host, port,
/// proxy and TLS settings; a connection idle past
/// CLOUD_CONNECTION_MAX_IDLE_SECONDS or older than
/// CLOUD_CONNECTION_MAX_LIFETIME_SECONDS is closed when a request would reuse
/// it. A request without reuse_connection travels on a new connection, closed
/// afterwards. TLS sessions and DNS answers are shared by every handle of the
/// pool, so that a new connection resumes the TLS session; connections are
/// never shared between handles (libcurl does not support that across
/// threads). Safe to use from many threads.
class ConnectionPool {
 public:
  /// A pool that keeps at most kept_handles idle handles; makes no connection yet.
  explicit ConnectionPool(std::size_t kept_handles = CLOUD_CONNECTION_POOL_HANDLES);
  /// Closes the kept connections; no request of the pool may be running.
  ~ConnectionPool();
  /// Not copyable.
  ConnectionPool(const ConnectionPool&) = delete;
  /// Not copyable.
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  /// Throws as send_request does.
  HttpResponse send(const HttpRequest& request);

 private:
  struct State;

  /// Made on the first request, so that making a pool starts no library.
  std::shared_ptr<State> state();

  const std::size_t kept_handles_;
  std::mutex mutex_;
  std::shared_ptr<State> state_;  // guarded by mutex_
};

/// Waits the given time; injected so that tests record pauses instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
/// A Sleeper that really waits (std::this_thread::sleep_for).
Sleeper real_sleeper();

/// Which answers a session repeats by itself, and how long it waits between:
/// before retry k (1, 2, ...) it waits backoff_factor * 2^(k-1) seconds, at
/// most 120 s. Failures without an answer are never repeated.
struct RetryPolicy {
  /// Retries at most.
  int total = 0;
  /// The factor of the pauses, in seconds.
  double backoff_factor = 0;
  /// The status codes that are retried.
  std::set<long> status_forcelist;
  /// The verbs that are retried.
  std::set<std::string> allowed_methods;
};

/// Pause before retry number retry (1 for the first retry) of a policy.
std::chrono::milliseconds backoff_pause(const RetryPolicy& policy, int retry);

/// A client that keeps its connections open for its next requests, with a
/// proxy map, headers and retry policies of its own. One request at a time
/// per session; requests of other threads wait their turn.
/// The settings (the public members, mount(), set_sleeper()) are not
/// synchronised: set them before requests are sent from other threads.
class Session {
 public:
  /// A session without connections yet.
  Session();
  /// Closes its connections; no request of the session may be running.
  ~Session();
  /// Not copyable.
  Session(const Session&) = delete;
  /// Not copyable.
  Session& operator=(const Session&) = delete;

  /// Used for a request whose own proxy_url is absent.
  ProxyMap proxies;
  /// Sent with every request, before the request's own headers.
  HttpHeaders headers;
  /// Settings copied into every request that leaves them at their defaults.
  /// The connect time-out (see HttpRequest::connect_timeout).
  std::chrono::milliseconds connect_timeout{0};
  /// The stall limit (see HttpRequest::stall_timeout).
  std::chrono::seconds stall_timeout{0};
  /// Extra certificate authorities (see HttpRequest::ca_file).
  std::optional<std::string> ca_file;
  /// Trust the system's store (see HttpRequest::native_ca).
  bool native_ca = false;

  /// Requests whose URL begins with prefix follow policy (the longest
  /// matching prefix wins).
  void mount(std::string prefix, RetryPolicy policy);
  /// How the retry pauses are taken (real_sleeper() by default).
  void set_sleeper(Sleeper sleeper);

  /// Throws as send_request does, and RetryFailure when a policy gives up.
  HttpResponse request(HttpRequest request);

 private:
  struct Handle;
  std::mutex mutex_;
  std::unique_ptr<Handle> handle_;
  std::vector<std::pair<std::string, RetryPolicy>> policies_;
  Sleeper sleeper_;
};

/// Encodes fields as an HTML form does: name=value pairs joined by "&", space
/// as "+", letters, digits and "_.-~" kept, every other byte as %XX.
std::string url_encode_form(const FormFields& fields);

}  // namespace quillon
