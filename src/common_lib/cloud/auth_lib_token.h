/// The access-token cache (AuthTokenLib), the lower layer of the cloud unit:
/// it asks a TokenService for tokens and knows nothing of the request layer
/// above it, which hands over that service.
/// @file
/// @brief The access-token cache (AuthTokenLib) below the request layer, and the
/// Singleton rule of the cloud unit's one-per-process classes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common_lib/cloud/auth_lib_shared.h"
#include "common_lib/net/http_client.h"

namespace quillon::testing {
// The test hooks' way into the singletons (Quillon::testing).
class Access;
}  // namespace quillon::testing

namespace quillon {

// --- one instance per class and process ------------------------------------------

/// A class T that follows the rule derives from Singleton<T>, keeps its
/// constructor private and befriends Singleton<T>. The first instance() call
/// creates the object (race-free: concurrent first calls get the same one);
/// it lives as long as the process.
template <class T>
class Singleton {
 public:
  /// The one instance, created by the first call (thread-safe).
  static T& instance() {
    static T* const object = new T();  // never destroyed: threads may outlive main
    return *object;
  }

 protected:
  /// For T.
  Singleton() = default;
};

// --- the bearer authenticator -----------------------------------------------------

/// @fn quillon::BearerAuth::BearerAuth
/// Authentication with that access token ("Authorization: Bearer <token>").
/// @fn quillon::BearerAuth::apply
/// Sets the request's Authorization header.

/// Bearer authentication: what the request layer sends with the cached access
/// token. Immutable: may be shared between threads.
class BearerAuth : public Authenticator {
 public:
  explicit BearerAuth(std::string bearer_token) : token(std::move(bearer_token)) {}
  void apply(HttpRequest& request) const override;
  /// Equal for the same token.
  bool operator==(const BearerAuth& other) const { return token == other.token; }
  /// Equal only to a bearer authenticator with the same token.
  bool operator==(const Authenticator& other) const;

  /// The access token (a secret: never logged).
  const std::string token;
};

// --- where the cache's tokens come from -------------------------------------------

/// What the cache needs of the layer that sends its token requests: two
/// operations, handed over by that layer.
struct TokenService {
  /// One client-credentials request with its own retry schedule. Called with
  /// the cache's lock held: it must not ask the cache for a token.
  std::function<HttpResponse(const std::string& secret_id, const std::string& secret_password,
                             bool retry, int retry_no, double retry_interval)>
      request_token;
  /// Changes whenever the service's token URL changes: the cache serves a
  /// token only to requests for the service that issued it.
  std::function<std::uint64_t()> generation;
};

// --- the access-token cache -----------------------------------------------------------

/// The access-token cache: one per process (AuthTokenLib::instance()), living
/// until the process ends. It serves the token it holds while it is valid, was
/// issued for the same credentials and by the same token service, and asks the
/// service for a new one otherwise.
///
/// Thread safety: every public member may be called from any thread. A token
/// that serves is read without a lock; renewals are serialised by the cache's
/// lock, so that many threads finding it empty make one request.
class AuthTokenLib : public Singleton<AuthTokenLib> {
 public:
  /// Name of the token in the service's answer.
  static constexpr std::string_view _ACCESS_TOKEN = "access_token";
  /// Name of the token's lifetime in seconds in the service's answer.
  static constexpr std::string_view _EXPIRES_IN = "expires_in";
  /// A source of the current time.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// True when no token is held, or the one held has expired.
  bool is_token_expired() const;
  /// A token that serves the credentials, renewed through the token service when
  /// needed (retry, retry_no and retry_interval are the request's retry options).
  /// Throws what refresh_token() throws.
  std::string get_token(const std::string& secret_id, const std::string& secret_password,
                        bool retry = false, int retry_no = CLOUD_RETRY_COUNT,
                        double retry_interval = CLOUD_BASE_RETRY_INTERVAL);
  /// Asks the token service for a new token now and keeps it. Calls at the same
  /// time each make a request; the token kept is the last one received.
  /// @throws ClientCredentialsInvalid when the service refuses the credentials
  /// ("invalid_client").
  /// @throws InternalError for another refusal (status 400) or another status.
  /// @throws std::runtime_error for an answer that cannot be read (its text is
  /// never quoted: it would hold the token).
  /// @throws RequestLibUsageError without a token service (the request layer not
  /// made or not initialised).
  /// The request layer's failures (RequestConnectionErrorToNimbrelServer,
  /// RequestProxyException) pass through.
  void refresh_token(const std::string& secret_id, const std::string& secret_password,
                     bool retry = false, int retry_no = CLOUD_RETRY_COUNT,
                     double retry_interval = CLOUD_BASE_RETRY_INTERVAL);

  /// The request layer hands over its service when it is made, and never goes
  /// away. Without a service (null) the cache behaves as with a request layer
  /// before its init: service generation 0, and every renewal fails with
  /// throw_call_before_init's error. Any thread may read it meanwhile.
  void set_token_service(const TokenService* service);

 private:
  friend class Singleton<AuthTokenLib>;
  friend class testing::Access;
  AuthTokenLib();
  ~AuthTokenLib();

  struct TokenState;
  class StatePublisher;

  bool new_token_needed(std::size_t fingerprint, std::uint64_t service) const;
  std::uint64_t service_generation() const;
  std::chrono::system_clock::time_point now() const;

  // The test hooks (src/testing): the clock, and a reset that empties the
  // cache and restores the system clock (the token service stays).
  void set_clock(Clock clock);
  void reset_for_testing();

  // Serialises renewals and is held across the token request, so that many
  // threads finding the cache empty make one request. The service takes its
  // own locks under it (the request layer reads its current endpoint URLs
  // there); code holding such a lock never calls into the cache.
  std::mutex _lock;
  std::unique_ptr<StatePublisher> state_;
  std::atomic<const TokenService*> service_{nullptr};
  Clock clock_;  // set before use, never while readers run
};

}  // namespace quillon
