#include "common_lib/net/http_client.h"

#include <quillon_curl_renames.h>  // curl.h, and the bundled libcurl's names

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/base/program_start_guard.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/base/run_once.h"
#include "common_lib/text/base64.h"
#include "common_lib/text/json_text.h"
#include "common_lib/text/pytext.h"

namespace quillon {
namespace {

// curl_global_init is not thread-safe; every request passes through here.
// Either step may fail: OnceFlag, not std::call_once (run_once.h).
void init_curl_once() {
  static OnceFlag once;
  once.run([] {
    // libcurl asks OpenSSL to load its configuration file; OpenSSL must have
    // started without one first.
    require_program_start();
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw RequestFailure("could not initialise the HTTP library");
    }
  });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Where a transfer's body goes, and what went wrong there. libcurl calls the
// writer from its C frames, which no exception may cross: the writer keeps
// its failure here and stops the transfer; perform() reports it afterwards.
struct BodySink {
  std::string* out;
  std::size_t cap;
  bool over_cap = false;
  std::exception_ptr error;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* userdata) noexcept {
  auto* sink = static_cast<BodySink*>(userdata);
  const std::size_t n = size * count;
  try {
    // Any return other than n ends the transfer at once (CURLE_WRITE_ERROR).
    if (n > sink->cap - sink->out->size()) {
      sink->over_cap = true;
      return 0;
    }
    sink->out->append(data, n);
    return n;
  } catch (...) {
    sink->error = std::current_exception();
    return 0;
  }
}

// The socket's receive buffer. An answer past the cap reaches the client only
// as fast as it reads, plus what this buffer holds: without it the system
// would grow the buffer to megabytes that a hostile peer fills for nothing.
// Answers are a few KiB; even a full 1 MiB answer needs only a few round
// trips of this window.
constexpr int RECEIVE_BUFFER_BYTES = 16 * 1024;

int limit_receive_buffer(void*, curl_socket_t socket, curlsocktype purpose) noexcept {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const int size = RECEIVE_BUFFER_BYTES;
    // A refusal leaves the system's size; the cap still holds.
    (void)setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                     sizeof size);
  }
  return CURL_SOCKOPT_OK;
}

std::atomic<long long> default_attempt_ms{CLOUD_ATTEMPT_TIMEOUT_SECONDS * 1000LL};

// The target as it may appear in a message: scheme, host, port and path, no
// user information and no query (either may carry a secret).
std::string describe_target(const std::string& url) {
  std::string shown = url.substr(0, url.find_first_of("?#"));
  const auto scheme_end = shown.find("://");
  const auto authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto path_start = shown.find('/', authority);
  const auto at = shown.rfind('@', path_start == std::string::npos ? shown.size() : path_start);
  if (at != std::string::npos && at >= authority) shown.erase(authority, at + 1 - authority);
  return shown;
}

HeaderList build_headers(const HttpRequest& request) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) throw RequestFailure("out of memory while building request headers");
    list = grown;
  };
  // A body travels at once; waiting for "100 Continue" only adds a pause.
  add("Expect:");
  // An empty type also keeps curl from adding its form type to a text body.
  if (request.body)
    add("Content-Type:" + (request.content_type.empty() ? "" : " " + request.content_type));
  for (const auto& [name, value] : request.headers) add(name + ": " + value);
  return HeaderList(list);
}

void set_method_and_body(CURL* h, const HttpRequest& request) {
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  // The custom verb keeps the body on GET and DELETE as well.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
}

// libcurl percent-decodes the proxy user and password it is given (even
// through CURLOPT_PROXYUSERNAME/CURLOPT_PROXYPASSWORD): with every "%" sent as
// "%25" the decoding gives back the text as typed. libcurl copies the text.
std::string escape_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t answer_cap(const HttpRequest& request) {
  return static_cast<std::size_t>(request.max_answer_bytes > 0 ? request.max_answer_bytes
                                                               : CLOUD_ANSWER_MAX_BYTES);
}

void set_transport(CURL* h, const HttpRequest& request, bool keep_connection) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, keep_connection ? 0L : 1L);
  // A redirect would re-send the body and credentials wherever a peer points;
  // the caller gets the 3xx instead.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
  if (request.native_ca)
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  const auto total =
      request.total_timeout.count() > 0 ? request.total_timeout : default_attempt_timeout();
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, STALL_MIN_BYTES_PER_SECOND);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, limit_receive_buffer);
  // A declared length past the cap stops the transfer before its body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(answer_cap(request)));
  // A proxy always carries HTTPS in a tunnel; plain HTTP through a tunnel
  // too, so that a refusing proxy is told apart from a refusing server.
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  // The environment's no_proxy would send some hosts past the proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  // An empty proxy turns off the environment's proxy variables as well. The
  // credentials travel apart from the URL: libcurl would percent-decode them
  // there and split them at the first "@".
  const ProxyParts proxy = split_proxy_url(request.proxy_url.value_or(""));
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.url.c_str());
  if (proxy.user) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, escape_percent(*proxy.user).c_str());
  }
  if (proxy.password) {
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, escape_percent(*proxy.password).c_str());
  }
}

enum class FailureKind { Proxy, Connection, Timeout, Other };

struct Outcome {
  CURLcode code;
  bool via_proxy;
  bool connected;           // the TCP connection (to server or proxy) was made
  long proxy_connect_code;  // answer of the proxy to CONNECT, 0 when none
};

bool tunnel_refused(const Outcome& o) {
  return o.proxy_connect_code != 0 && (o.proxy_connect_code < 200 || o.proxy_connect_code > 299);
}

// Tested in this order: proxy failure, time-out, connection failure, other.
FailureKind classify(const Outcome& o) {
  if (o.code == CURLE_COULDNT_RESOLVE_PROXY || o.code == CURLE_PROXY || tunnel_refused(o)) {
    return FailureKind::Proxy;
  }
  switch (o.code) {
    case CURLE_OPERATION_TIMEDOUT:
      // A proxy that never answers CONNECT: the tunnel is not up.
      if (o.via_proxy && o.proxy_connect_code == 0) return FailureKind::Proxy;
      if (o.connected) return FailureKind::Timeout;
      return o.via_proxy ? FailureKind::Proxy : FailureKind::Connection;
    case CURLE_COULDNT_CONNECT:
      return o.via_proxy ? FailureKind::Proxy : FailureKind::Connection;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return FailureKind::Connection;
    default:
      return FailureKind::Other;
  }
}

[[noreturn]] void throw_failure(const Outcome& o, const HttpRequest& request) {
  // curl's own detail text can quote the proxy URL; only the fixed text of
  // the code is used.
  std::string message =
      std::string(curl_easy_strerror(o.code)) + " (" + describe_target(request.url) + ")";
  if (o.via_proxy) message += " via proxy";
  if (tunnel_refused(o)) message += ", proxy answered " + std::to_string(o.proxy_connect_code);
  switch (classify(o)) {
    case FailureKind::Proxy:
      throw ProxyFailure(message);
    case FailureKind::Connection:
      throw ConnectionFailure(message);
    case FailureKind::Timeout:
      throw RequestTimeout(message);
    case FailureKind::Other:
      break;
  }
  throw RequestFailure(message);
}

Outcome outcome_of(CURL* h, CURLcode code, const HttpRequest& request) {
  Outcome o{code, request.proxy_url.has_value() && !request.proxy_url->empty(), false, 0};
  curl_off_t connect_time = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
  o.connected = connect_time > 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &o.proxy_connect_code);
  return o;
}

bool is_form_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '~';
}

void append_form_encoded(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_form_safe(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += pytext::hex_digit(c >> 4, true);
      out += pytext::hex_digit(c & 0x0F, true);
    }
  }
}

}  // namespace

namespace {

// Deeper nesting than any answer of ours needs. Decoded values are copied
// and destroyed recursively, so an answer nested a million levels deep would
// overflow the stack; it is refused before it is decoded.
constexpr int kMaxJsonDepth = 512;

}  // namespace

nlohmann::ordered_json HttpResponse::json() const {
  return json_loads(text, kMaxJsonDepth);
}

namespace {

std::string with_query(const std::string& url, const FormFields& params) {
  if (params.empty()) return url;
  const auto fragment = url.find('#');
  std::string base = url.substr(0, fragment);
  base += base.find('?') == std::string::npos ? '?' : '&';
  base += url_encode_form(params);
  if (fragment != std::string::npos) base += url.substr(fragment);
  return base;
}

[[noreturn]] void throw_too_large(const HttpRequest& request) {
  throw AnswerTooLarge("The answer exceeds the cap of " + std::to_string(answer_cap(request)) +
                       " bytes (" + describe_target(request.url) + ")");
}

// One transfer on h, which the caller has reset or freshly made.
HttpResponse perform(CURL* h, HttpRequest request, bool keep_connection) {
  if (request.auth) request.auth->apply(request);
  request.url = with_query(request.url, request.params);
  HttpResponse response;
  response.method = request.method;
  BodySink sink{&response.text, answer_cap(request), false, nullptr};
  const HeaderList headers = build_headers(request);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  set_method_and_body(h, request);
  set_transport(h, request, keep_connection);

  const CURLcode code = curl_easy_perform(h);
  // The handle keeps pointers into this frame; a session resets it before
  // its next transfer.
  if (sink.error) std::rethrow_exception(sink.error);
  if (sink.over_cap || code == CURLE_FILESIZE_EXCEEDED) throw_too_large(request);
  if (code != CURLE_OK) throw_failure(outcome_of(h, code, request), request);

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status_code);
  response.url = std::move(request.url);
  return response;
}

}  // namespace

HttpResponse send_request(const HttpRequest& request) {
  init_curl_once();
  Easy easy(curl_easy_init());
  if (!easy) throw RequestFailure("could not create an HTTP transfer");
  return perform(easy.get(), request, false);
}

// --- the pool ----------------------------------------------------------------

struct ConnectionPool::State {
  struct Kept {
    Easy easy;
    std::string route;
  };

  explicit State(std::size_t bound) : kept_bound(bound) {
    share = curl_share_init();
    if (!share) throw RequestFailure("could not create an HTTP connection pool");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Never CURL_LOCK_DATA_CONNECT: libcurl does not support one connection
    // cache shared by transfers of several threads.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~State() {
    // Every handle leaves the share before it goes (handles in use hold this
    // state alive).
    idle.clear();
    curl_share_cleanup(share);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // libcurl calls these from its C frames; std::mutex::lock throws only on
  // misuse, which would end the process here rather than unwind into C.
  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
    static_cast<State*>(self)->share_lock(data).lock();
  }
  static void unlock_share(CURL*, curl_lock_data data, void* self) noexcept {
    static_cast<State*>(self)->share_lock(data).unlock();
  }
  std::mutex& share_lock(curl_lock_data data) {
    return data == CURL_LOCK_DATA_SSL_SESSION ? ssl_lock
           : data == CURL_LOCK_DATA_DNS       ? dns_lock
                                              : other_lock;
  }

  // The route's most recently used idle handle, reset, else a new one.
  Kept take(const std::string& route) {
    {
      std::lock_guard lock(mutex);
      for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
        if (it->route == route) {
          Kept kept = std::move(*it);
          idle.erase(std::next(it).base());
          curl_easy_reset(kept.easy.get());  // keeps its open connections
          return kept;
        }
      }
    }
    Kept made{Easy(curl_easy_init()), route};
    if (!made.easy) throw RequestFailure("could not create an HTTP transfer");
    return made;
  }

  // Called from a destructor: a failure here drops the handle instead.
  void give_back(Kept kept) noexcept {
    // The finished transfer's options point into its caller's frame.
    curl_easy_reset(kept.easy.get());
    Kept dropped;  // closed outside the lock
    try {
      std::lock_guard lock(mutex);
      if (kept_bound == 0) return;
      if (idle.size() >= kept_bound) {
        dropped = std::move(idle.front());
        idle.erase(idle.begin());
      }
      idle.push_back(std::move(kept));
    } catch (...) {
      // Out of memory: the handle and its connections are closed.
    }
  }

  const std::size_t kept_bound;
  CURLSH* share = nullptr;
  std::mutex ssl_lock;
  std::mutex dns_lock;
  std::mutex other_lock;
  std::mutex mutex;        // guards idle
  std::vector<Kept> idle;  // oldest first
};

namespace {

// What a kept connection must have in common with the request that reuses
// it beyond what libcurl compares itself: the proxy with its credentials and
// the trust settings.
std::string route_of(const HttpRequest& request) {
  std::string route = request.proxy_url.value_or("");
  route += '\n';
  route += request.ca_file ? "file:" + *request.ca_file : std::string("-");
  route += request.native_ca ? "\nnative" : "\n-";
  return route;
}

void set_pool_options(CURL* h, CURLSH* share, bool reuse) {
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, CLOUD_CONNECTION_MAX_IDLE_SECONDS);
  curl_easy_setopt(h, CURLOPT_MAXLIFETIME_CONN, CLOUD_CONNECTION_MAX_LIFETIME_SECONDS);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, reuse ? 0L : 1L);
}

}  // namespace

ConnectionPool::ConnectionPool(std::size_t kept_handles) : kept_handles_(kept_handles) {}

ConnectionPool::~ConnectionPool() = default;

std::shared_ptr<ConnectionPool::State> ConnectionPool::state() {
  std::lock_guard lock(mutex_);
  if (!state_) {
    init_curl_once();
    state_ = std::make_shared<State>(kept_handles_);
  }
  return state_;
}

HttpResponse ConnectionPool::send(const HttpRequest& request) {
  const std::shared_ptr<State> state = this->state();
  if (!request.reuse_connection) {
    // A connection of its own, closed afterwards; it still resumes the
    // pool's TLS session.
    Easy easy(curl_easy_init());
    if (!easy) throw RequestFailure("could not create an HTTP transfer");
    set_pool_options(easy.get(), state->share, false);
    return perform(easy.get(), request, false);
  }
  // Handed back whatever the transfer's end; the handle dies with the pool
  // only after it.
  struct Loan {
    std::shared_ptr<State> state;
    State::Kept kept;
    ~Loan() { state->give_back(std::move(kept)); }
  };
  Loan loan{state, state->take(route_of(request))};
  set_pool_options(loan.kept.easy.get(), state->share, true);
  return perform(loan.kept.easy.get(), request, true);
}

std::optional<std::string> proxy_for(const ProxyMap& proxies, std::string_view url) {
  const auto colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string& key : {scheme, std::string("https")}) {
    const auto it = proxies.find(key);
    if (it != proxies.end() && !it->second.empty()) return it->second;
  }
  for (const auto& [key, proxy] : proxies) {
    if (!proxy.empty()) return proxy;
  }
  return std::nullopt;
}

ProxyParts split_proxy_url(std::string_view proxy_url) {
  ProxyParts parts;
  const auto scheme_end = proxy_url.find("://");
  const auto authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto at = proxy_url.rfind('@');
  if (at == std::string_view::npos || at < authority) {
    parts.url = std::string(proxy_url);
    return parts;
  }
  const std::string_view user_info = proxy_url.substr(authority, at - authority);
  const auto colon = user_info.find(':');
  parts.user = std::string(user_info.substr(0, colon));
  parts.password =
      colon == std::string_view::npos ? std::string() : std::string(user_info.substr(colon + 1));
  parts.url = std::string(proxy_url.substr(0, authority)) + std::string(proxy_url.substr(at + 1));
  return parts;
}

std::chrono::milliseconds default_attempt_timeout() {
  return std::chrono::milliseconds(default_attempt_ms.load());
}

void set_default_attempt_timeout(std::chrono::milliseconds timeout) {
  default_attempt_ms =
      timeout.count() > 0 ? timeout.count() : CLOUD_ATTEMPT_TIMEOUT_SECONDS * 1000LL;
}

void HttpBasicAuth::apply(HttpRequest& request) const {
  request.headers.emplace_back("Authorization",
                               "Basic " + base64::b64encode(id_ + ":" + password_));
}

Sleeper real_sleeper() {
  return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

std::chrono::milliseconds backoff_pause(const RetryPolicy& policy, int retry) {
  constexpr double kMaxSeconds = 120;
  const double seconds =
      std::min(kMaxSeconds, policy.backoff_factor * std::pow(2.0, std::max(0, retry - 1)));
  return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000));
}

struct Session::Handle {
  Easy easy;
};

Session::Session() : handle_(std::make_unique<Handle>()), sleeper_(real_sleeper()) {}
Session::~Session() = default;

void Session::mount(std::string prefix, RetryPolicy policy) {
  std::lock_guard lock(mutex_);
  policies_.emplace_back(std::move(prefix), std::move(policy));
}

void Session::set_sleeper(Sleeper sleeper) {
  std::lock_guard lock(mutex_);
  sleeper_ = std::move(sleeper);
}

HttpResponse Session::request(HttpRequest request) {
  init_curl_once();
  std::lock_guard lock(mutex_);
  if (!request.proxy_url) request.proxy_url = proxy_for(proxies, request.url);
  HttpHeaders all = headers;
  all.insert(all.end(), request.headers.begin(), request.headers.end());
  request.headers = std::move(all);
  if (request.connect_timeout.count() == 0) request.connect_timeout = connect_timeout;
  if (request.stall_timeout.count() == 0) request.stall_timeout = stall_timeout;
  if (!request.ca_file) request.ca_file = ca_file;
  request.native_ca = request.native_ca || native_ca;

  const RetryPolicy* policy = nullptr;
  std::size_t matched = 0;
  for (const auto& [prefix, p] : policies_) {
    if (request.url.starts_with(prefix) && prefix.size() >= matched) {
      policy = &p;
      matched = prefix.size();
    }
  }
  for (int retry = 0;; ++retry) {
    if (!handle_->easy) {
      handle_->easy.reset(curl_easy_init());
      if (!handle_->easy) throw RequestFailure("could not create an HTTP transfer");
    } else {
      curl_easy_reset(handle_->easy.get());  // keeps the open connections
    }
    HttpResponse response = perform(handle_->easy.get(), request, true);
    const bool retried = policy && policy->allowed_methods.contains(request.method) &&
                         policy->status_forcelist.contains(response.status_code);
    if (!retried) return response;
    if (retry >= policy->total) {
      throw RetryFailure("Max retries exceeded (" + describe_target(request.url) + "), too many " +
                         std::to_string(response.status_code) + " error responses");
    }
    sleeper_(backoff_pause(*policy, retry + 1));
  }
}

std::string url_encode_form(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace quillon
