// The access-token cache and the bearer authenticator.
//
// The token, its expiry and its fingerprint form one immutable record.
// Renewals publish a new record with one atomic pointer exchange; readers
// take the pointer without any lock. A reader announces itself on one of a
// few counters (spread over cache lines, so that readers on other cores do
// not contend) before it loads the pointer, and a publisher frees replaced
// records only once every counter reads zero, so no reader ever holds a freed
// record. GCC 12's std::atomic<std::shared_ptr> takes a lock inside, which
// is why it is not used here.
#include "common_lib/cloud/auth_lib_token.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common_lib/base/exit_request.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/logging/logger.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/body_excerpt.h"

namespace quillon {

void BearerAuth::apply(HttpRequest& request) const {
  request.headers.emplace_back("Authorization", "Bearer " + token);
}

bool BearerAuth::operator==(const Authenticator& other) const {
  const auto* bearer = dynamic_cast<const BearerAuth*>(&other);
  return bearer && bearer->token == token;
}

// A record serves a request only for the same client (fingerprint) at the
// same token service (the service's generation of its token URL).
struct AuthTokenLib::TokenState {
  std::string token;
  std::chrono::system_clock::time_point expiry;
  std::size_t fingerprint;
  std::uint64_t service;
};

class AuthTokenLib::StatePublisher {
 public:
  ~StatePublisher() {
    delete current_.load();
    for (const TokenState* old : retired_) delete old;
  }

  // Calls f with the current record (null when none) and returns its result.
  template <class F>
  auto read(F&& f) const {
    std::atomic<long>& readers = stripes_[stripe_of_this_thread()].readers;
    readers.fetch_add(1, std::memory_order_seq_cst);
    struct Leave {
      std::atomic<long>& readers;
      ~Leave() { readers.fetch_sub(1, std::memory_order_release); }
    } leave{readers};
    return f(current_.load(std::memory_order_seq_cst));
  }

  void publish(std::unique_ptr<const TokenState> next) {
    std::lock_guard lock(writer_);
    const TokenState* old = current_.exchange(next.release(), std::memory_order_seq_cst);
    if (old) retired_.push_back(old);
    // A reader that announced itself after these loads finds the new record.
    const bool quiet = std::all_of(stripes_.begin(), stripes_.end(), [](const Stripe& s) {
      return s.readers.load(std::memory_order_seq_cst) == 0;
    });
    if (quiet) {
      for (const TokenState* r : retired_) delete r;
      retired_.clear();
    }
  }

 private:
  static constexpr std::size_t kStripes = 16;
  struct alignas(64) Stripe {
    mutable std::atomic<long> readers{0};
  };

  static std::size_t stripe_of_this_thread() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return mine;
  }

  std::array<Stripe, kStripes> stripes_;
  std::atomic<const TokenState*> current_{nullptr};
  std::mutex writer_;  // orders publishers; readers never take it
  std::vector<const TokenState*> retired_;
};

namespace {
// FNV-1a over the id's length, the id and the password, without building
// their concatenation on every read; the length keeps ("ab", "c") and
// ("a", "bc") apart.
std::size_t fingerprint_of(const std::string& secret_id, const std::string& secret_password) {
  std::uint64_t h = 14695981039346656037ULL;
  for (std::size_t n = secret_id.size(), i = 0; i < sizeof n; ++i, n >>= 8) {
    h ^= n & 0xff;
    h *= 1099511628211ULL;
  }
  for (const std::string* part : {&secret_id, &secret_password}) {
    for (const char c : *part) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ULL;
    }
  }
  return static_cast<std::size_t>(h);
}

// An expiry this far ahead is as good as never; it keeps the sum of now and a
// huge "expires_in" inside the clock's range.
constexpr double kMaxLifetimeSeconds = 100.0 * 365 * 24 * 3600;
}  // namespace

AuthTokenLib::AuthTokenLib() : state_(std::make_unique<StatePublisher>()) {}
AuthTokenLib::~AuthTokenLib() = default;

void AuthTokenLib::set_clock(Clock clock) {
  clock_ = std::move(clock);
}

void AuthTokenLib::set_token_service(const TokenService* service) {
  service_.store(service, std::memory_order_release);
}

void AuthTokenLib::reset_for_testing() {
  std::lock_guard lock(_lock);
  state_ = std::make_unique<StatePublisher>();
  clock_ = nullptr;
}

std::uint64_t AuthTokenLib::service_generation() const {
  const TokenService* service = service_.load(std::memory_order_acquire);
  return service ? service->generation() : 0;
}

std::chrono::system_clock::time_point AuthTokenLib::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

bool AuthTokenLib::is_token_expired() const {
  const auto current_time = now();
  return state_->read([&](const TokenState* s) { return !s || s->expiry <= current_time; });
}

bool AuthTokenLib::new_token_needed(std::size_t fingerprint, std::uint64_t service) const {
  const auto current_time = now();
  return state_->read([&](const TokenState* s) {
    return !s || s->token.empty() || s->expiry <= current_time || s->fingerprint != fingerprint ||
           s->service != service;
  });
}

std::string AuthTokenLib::get_token(const std::string& secret_id,
                                    const std::string& secret_password, bool retry, int retry_no,
                                    double retry_interval) {
  const std::size_t fingerprint = fingerprint_of(secret_id, secret_password);
  const std::uint64_t service = service_generation();
  const auto current_time = now();
  // The usual case: one lock-free look at a record that serves.
  std::optional<std::string> cached = state_->read([&](const TokenState* s) {
    const bool serves = s && !s->token.empty() && s->expiry > current_time &&
                        s->fingerprint == fingerprint && s->service == service;
    return serves ? std::optional<std::string>(s->token) : std::nullopt;
  });
  if (cached) return std::move(*cached);

  logging::Logger& log = logging::get_logger();
  log.debug("New token needed.");
  {
    std::lock_guard lock(_lock);
    if (new_token_needed(fingerprint, service_generation())) {
      refresh_token(secret_id, secret_password, retry, retry_no, retry_interval);
    } else {
      log.debug("Another thread updated token.");
    }
  }
  return state_->read([](const TokenState* s) { return s ? s->token : std::string(); });
}

void AuthTokenLib::refresh_token(const std::string& secret_id, const std::string& secret_password,
                                 bool retry, int retry_no, double retry_interval) {
  logging::Logger& log = logging::get_logger();
  log.debug("Refresh token called.");
  // Read before the request: should the service's token URL change meanwhile,
  // the record is keyed to the older service and simply not served.
  const TokenService* const issuer = service_.load(std::memory_order_acquire);
  if (!issuer) throw_call_before_init();
  const std::uint64_t service = issuer->generation();
  const HttpResponse response =
      issuer->request_token(secret_id, secret_password, retry, retry_no, retry_interval);
  if (response.status_code == 200) {
    std::string token;
    double expires_in = 0;
    try {
      const auto answer = response.json();
      token = answer.at(std::string(_ACCESS_TOKEN)).get<std::string>();
      expires_in = answer.at(std::string(_EXPIRES_IN)).get<double>();
    } catch (const ExitRequest&) {
      throw;
    } catch (const std::exception&) {
      // The reader's own texts may quote the answer, which holds the token.
      throw std::runtime_error("The token service's answer could not be read.");
    }
    // NaN and the infinities (the JSON reader accepts them as Python's does)
    // are no lifetime: such an answer is as malformed as a missing one.
    if (!std::isfinite(expires_in)) {
      throw std::runtime_error("The token service's answer could not be read.");
    }
    if (!(expires_in < kMaxLifetimeSeconds)) expires_in = kMaxLifetimeSeconds;
    if (!(expires_in > -kMaxLifetimeSeconds)) expires_in = -kMaxLifetimeSeconds;
    const auto expiry = now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(expires_in));
    state_->publish(std::make_unique<const TokenState>(
        TokenState{std::move(token), expiry, fingerprint_of(secret_id, secret_password), service}));
    log.debug("Token successfully refreshed.");
    return;
  }
  log.error("Error while getting token");
  const int status = static_cast<int>(response.status_code);
  if (status == 400) {
    std::string error;
    try {
      const auto answer = response.json();
      error = answer.at("error").get<std::string>();
    } catch (const ExitRequest&) {
      throw;
    } catch (const std::exception&) {
      log.exception("Error while parsing the error resp");
      throw InternalError("Internal error.", 400);
    }
    // The peer's text, quoted the way every answer is.
    const std::string secrets[] = {secret_password,
                                   base64::b64encode(secret_id + ":" + secret_password)};
    log.error("Error response from nexa=%s", body_excerpt(error, secrets));
    if (error.find("invalid_client") != std::string::npos) throw ClientCredentialsInvalid();
    throw InternalError("Internal error.", 400);
  }
  log.error("Error while getting token ,internal error.");
  throw InternalError("Internal error.", status);
}

}  // namespace quillon
