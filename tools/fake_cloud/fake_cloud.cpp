#include "fake_cloud.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quillon::dev {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view LEGAL_HOLD = "/tessel/legalholds/v4";
constexpr std::string_view CONTROL = "/_fake";
// Every concurrent test request holds a thread while its answer is delayed.
constexpr std::size_t SERVER_THREADS = 64;
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 1000000;

// These names are the keys of a scenario's routes and of the counts reply, and must match those
// install passes to handle. A name missing here is refused by parse_scenario.
const char* const ROUTE_NAMES[] = {"directory", "token", "ping", "poll", "job"};

bool known_route(const std::string& name) {
  for (const char* r : ROUTE_NAMES) {
    if (name == r) return true;
  }
  return false;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns nothing when the length is not a multiple of four or EVP_DecodeBlock rejects the text.
// For "YTo=" the buffer is 4 / 4 * 3 = 3 bytes, EVP_DecodeBlock reports 3, and the one '=' takes
// off a byte, leaving "a:".
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock keeps the zero bytes that padding stands for.
  for (auto pad = text.rbegin(); pad != text.rend() && *pad == '='; ++pad) out.pop_back();
  return out;
}

// The Authorization header taken apart: {"scheme": "Basic", "user", "password"},
// {"scheme": "Bearer", "token"}, {"scheme": other, "value"} or null.
Json parse_authorization(const httplib::Request& req) {
  if (!req.has_header("Authorization")) return nullptr;
  const std::string value = req.get_header_value("Authorization");
  const auto space = value.find(' ');
  const std::string scheme = value.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : value.substr(space + 1);
  if (lower(scheme) == "basic") {
    const auto decoded = base64_decode(rest);
    if (decoded) {
      const auto colon = decoded->find(':');
      if (colon != std::string::npos) {
        return Json{{"scheme", "Basic"},
                    {"user", decoded->substr(0, colon)},
                    {"password", decoded->substr(colon + 1)}};
      }
    }
    // Credentials that don't decode or hold no colon get no "user" member, which is how own_answer
    // tells them from usable ones.
    return Json{{"scheme", "Basic"}, {"value", rest}};
  }
  if (lower(scheme) == "bearer") return Json{{"scheme", "Bearer"}, {"token", rest}};
  return Json{{"scheme", scheme}, {"value", rest}};
}

// Splits the query on '&' and each pair at its first '=', then decodes both sides, '+' becoming a
// space. A repeated name keeps its last value: "?a=1&a=x%3Dy" gives {"a": "x=y"}.
Json query_of(const std::string& target) {
  Json query = Json::object();
  const auto q = target.find('?');
  if (q == std::string::npos) return query;
  const std::string text = target.substr(q + 1);
  httplib::detail::split(
      text.data(), text.data() + text.size(), '&', [&query](const char* b, const char* e) {
        const std::string pair(b, e);
        const auto eq = pair.find('=');
        const std::string name = httplib::detail::decode_url(pair.substr(0, eq), true);
        query[name] =
            eq == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(eq + 1), true);
      });
  return query;
}

Json headers_of(const httplib::Request& req) {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    // The server library adds the socket's addresses as headers of its own.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    // Names are compared without case; the record keeps one spelling.
    headers[lower(name)] = value;
  }
  return headers;
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// An absent status or body stays unset, which handle reads as "use the route's own". A member of
// the wrong type throws a JSON exception that parse_scenario converts.
CloudAnswer parse_answer(const Json& entry, const std::string& route) {
  if (!entry.is_object())
    throw std::runtime_error("answer of route '" + route + "' is not an object");
  CloudAnswer a;
  if (entry.contains("status")) a.status = entry.at("status").get<int>();
  if (entry.contains("body")) a.body = text_of(entry.at("body"));
  a.content_type = entry.value("content_type", a.content_type);
  a.delay = std::chrono::milliseconds(entry.value("delay_ms", 0));
  a.times = entry.value("times", 1);
  a.cut = entry.value("cut", false);
  a.repeat_body = entry.value("repeat_body", std::size_t{1});
  if (a.times == 0 || a.times < -1) throw std::runtime_error("'times' must be positive or -1");
  return a;
}

void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

// Starts from CloudScenario's defaults and overwrites what the document names. Exceptions of the
// JSON library become std::runtime_error, and those thrown directly inside the try block pass
// through unchanged.
CloudScenario parse_scenario(const Json& doc) {
  if (!doc.is_object()) throw std::runtime_error("a scenario is one JSON object");
  CloudScenario s;
  try {
    if (doc.contains("gateway")) {
      const Json& g = doc.at("gateway");
      s.protocol = g.value("protocol", s.protocol);
      s.endpoint = g.value("endpoint", s.endpoint);
      if (g.contains("port")) s.port = g.at("port");
    }
    if (doc.contains("client_id")) s.client_id = doc.at("client_id").get<std::string>();
    if (doc.contains("client_password")) {
      s.client_password = doc.at("client_password").get<std::string>();
    }
    if (doc.contains("access_token")) s.access_token = doc.at("access_token").get<std::string>();
    if (doc.contains("expires_in")) s.expires_in = doc.at("expires_in");
    s.bearer_check = doc.value("bearer_check", true);
    if (doc.contains("routes")) {
      for (const auto& [route, answers] : doc.at("routes").items()) {
        if (!known_route(route)) throw std::runtime_error("unknown route '" + route + "'");
        auto& list = s.routes[route];
        if (answers.is_array()) {
          for (const auto& a : answers) list.push_back(parse_answer(a, route));
        } else {
          list.push_back(parse_answer(answers, route));
        }
      }
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("malformed scenario: ") + e.what());
  }
  return s;
}

FakeCloud::FakeCloud(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.string().c_str(), key.string().c_str())) {
  if (!server_->is_valid()) {
    throw std::runtime_error("cannot load the server certificate " + cert.string() + " and key " +
                             key.string());
  }
  server_->new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
  // A client may keep its connection for as many requests as it likes:
  // tests count the connections a client opens.
  server_->set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
  // An answer's header and body leave at once, as a real server's do, rather
  // than the body waiting for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  install();
}

FakeCloud::~FakeCloud() {
  stop();
}

void FakeCloud::set_idle_timeout(std::chrono::seconds idle) {
  server_->set_keep_alive_timeout(static_cast<time_t>(idle.count()));
}

int FakeCloud::start(const std::string& host, int port) {
  const int bound =
      port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("the fake cloud cannot listen on " + host);
  port_ = bound;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return bound;
}

void FakeCloud::stop() {
  {
    // Set under the mutex so that wait can't test stopping_ and then miss the notify. It is never
    // cleared, so later delays end at once too.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // A stop that comes before the accept loop runs would be lost: the socket
  // is bound (connections queue) but the loop has not started yet.
  for (int i = 0; thread_.joinable() && i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeCloud::set_scenario(CloudScenario scenario) {
  std::lock_guard lock(mutex_);
  scenario_ = std::move(scenario);
  // The cursor holds positions in the old lists, so it must go with them; counts, recorded
  // requests and issued tokens stay.
  cursor_.clear();
}

void FakeCloud::set_record_file(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  record_file_ = std::move(file);
}

// tokens_made_ is left alone so that numbering goes on: after "fake-token-1" and a reset the next
// generated token is "fake-token-2". The record file also stays set.
void FakeCloud::reset() {
  std::lock_guard lock(mutex_);
  scenario_ = CloudScenario{};
  cursor_.clear();
  counts_.clear();
  requests_ = Json::array();
  issued_.clear();
}

// With a fixed access_token, the next successful token request issues the same text again and so
// makes it acceptable again.
void FakeCloud::revoke_tokens() {
  std::lock_guard lock(mutex_);
  issued_.clear();
}

Json FakeCloud::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::map<std::string, int> FakeCloud::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

int FakeCloud::count(const std::string& route) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(route);
  return it == counts_.end() ? 0 : it->second;
}

// Both token paths share the name "token", and so one script and one count. Parentheses in a
// pattern fill req.matches[1], which own_answer and control read.
void FakeCloud::install() {
  auto route = [this](std::string name) {
    return [this, name](const httplib::Request& req, httplib::Response& res) {
      handle(name, req, res);
    };
  };
  const std::string lh(LEGAL_HOLD);
  server_->Get("/directorysvc/v1/services", route("directory"));
  server_->Post("/token", route("token"));
  server_->Post("/api/auth/v3/clientauthenticate/ClientAuthenticate", route("token"));
  server_->Post(lh + "/clients/ping", route("ping"));
  server_->Get(lh + "/jobs/([^/]+)", route("poll"));
  server_->Patch(lh + "/job", route("job"));
  auto control = [this](const httplib::Request& req, httplib::Response& res) {
    this->control(req, res);
  };
  const std::string c(CONTROL);
  server_->Get(c + "/(requests|counts)", control);
  server_->Put(c + "/scenario", control);
  server_->Post(c + "/(reset|revoke)", control);
}

void FakeCloud::control(const httplib::Request& req, httplib::Response& res) {
  const std::string what = req.matches[1].str();
  if (req.path == std::string(CONTROL) + "/scenario") {
    try {
      // Parsing finishes before set_scenario runs, so a malformed document gets 400 and the
      // scenario in force stays.
      set_scenario(parse_scenario(Json::parse(req.body)));
    } catch (const std::exception& e) {
      reply_json(res, 400, Json{{"error", e.what()}});
      return;
    }
    reply_json(res, 200, Json{{"status", "ok"}});
  } else if (what == "requests") {
    reply_json(res, 200, requests());
  } else if (what == "counts") {
    Json counts = Json::object();
    for (const char* r : ROUTE_NAMES) counts[r] = count(r);
    reply_json(res, 200, counts);
  } else if (what == "reset") {
    reset();
    reply_json(res, 200, Json{{"status", "ok"}});
  } else {
    revoke_tokens();
    reply_json(res, 200, Json{{"status", "ok"}});
  }
}

void FakeCloud::handle(const std::string& route, const httplib::Request& req,
                       httplib::Response& res) {
  std::optional<CloudAnswer> scripted;
  Json line;
  {
    std::lock_guard lock(mutex_);
    counts_[route] += 1;
    scripted = next_answer(route);
    line = Json{{"seq", requests_.size()},
                {"route", route},
                {"method", req.method},
                {"path", req.path},
                {"target", req.target},
                {"query", query_of(req.target)},
                {"peer", req.remote_addr + ":" + std::to_string(req.remote_port)},
                {"tls_resumed", req.ssl != nullptr && SSL_session_reused(req.ssl) == 1},
                {"headers", headers_of(req)},
                {"auth", parse_authorization(req)},
                {"body", req.body}};
  }
  if (scripted && scripted->delay.count() > 0) wait(scripted->delay);

  std::lock_guard lock(mutex_);
  if (scripted && scripted->status) {
    res.status = *scripted->status;
    res.set_content(scripted->body.value_or(""), scripted->content_type);
  } else {
    own_answer(route, req, res);
    if (scripted && scripted->body) res.set_content(*scripted->body, scripted->content_type);
  }
  if (scripted && scripted->repeat_body > 1) {
    std::string body;
    body.reserve(res.body.size() * scripted->repeat_body);
    for (std::size_t i = 0; i < scripted->repeat_body; ++i) body += res.body;
    res.body = std::move(body);
  }
  if (scripted && scripted->cut) {
    // Announce the whole body, send half of it, then fail the write so the
    // server closes the connection mid-answer.
    auto body = std::make_shared<std::string>(std::move(res.body));
    if (body->size() < 2) *body = "{\"cut\": \"short\"}";
    const std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    res.set_content_provider(body->size(), type.empty() ? "application/json" : type,
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(body->data(), body->size() / 2);
                               return false;
                             });
  }
  line["status"] = res.status;
  requests_.push_back(line);
  if (record_file_) {
    std::ofstream out(*record_file_, std::ios::app | std::ios::binary);
    out << line.dump() << '\n';
  }
}

// Walks the route's list and moves on when an entry is used up. With times 2 and then -1, requests
// 1 and 2 take entry 0; on the third, used is 2, so index becomes 1 and used 0, and entry 1
// answers from then on. Past the end, the route's own answer applies.
std::optional<CloudAnswer> FakeCloud::next_answer(const std::string& route) {
  const auto list = scenario_.routes.find(route);
  if (list == scenario_.routes.end()) return std::nullopt;
  auto& [index, used] = cursor_[route];
  while (index < list->second.size()) {
    const CloudAnswer& a = list->second[index];
    if (a.times == -1 || used < a.times) {
      ++used;
      return a;
    }
    ++index;
    used = 0;
  }
  return std::nullopt;
}

void FakeCloud::own_answer(const std::string& route, const httplib::Request& req,
                           httplib::Response& res) {
  if (route == "directory") {
    if (req.get_param_value("services") != "APIEndpoint" ||
        req.get_param_value("consumerTypeID") != "4097" || !req.has_param("consumerID")) {
      reply_json(res, 400, Json{{"error", "bad discovery query"}});
      return;
    }
    // The number 0 alone is replaced by the bound port; a string "0" is not equal to it and is
    // served as given.
    const Json port = scenario_.port == 0 ? Json(port_) : scenario_.port;
    reply_json(
        res, 200,
        Json::array({Json{
            {"protocol", scenario_.protocol}, {"endpoint", scenario_.endpoint}, {"port", port}}}));
    return;
  }
  if (route == "token") {
    const Json auth = parse_authorization(req);
    const bool basic =
        auth.is_object() && auth.value("scheme", "") == "Basic" && auth.contains("user");
    const bool form_ok = req.get_param_value("grant_type") == "client_credentials" &&
                         req.get_param_value("scope") == "read";
    if (!basic) {
      reply_json(res, 401,
                 Json{{"error", "invalid_client"},
                      {"error_description", "HTTP Basic authentication required"}});
      return;
    }
    // Both members are present here: basic required "user", and parse_authorization adds "user"
    // and "password" together. A credential the scenario leaves unset accepts whatever came.
    if ((scenario_.client_id && auth.at("user") != *scenario_.client_id) ||
        (scenario_.client_password && auth.at("password") != *scenario_.client_password)) {
      reply_json(res, 400, Json{{"error", "invalid_client"}});
      return;
    }
    if (!form_ok) {
      reply_json(res, 400, Json{{"error", "unsupported_grant_type"}});
      return;
    }
    // value_or's argument is evaluated even when access_token is set, so the number rises on each
    // issue: if the first two tokens were fixed, the next generated one is "fake-token-3".
    const std::string token =
        scenario_.access_token.value_or("fake-token-" + std::to_string(++tokens_made_));
    issued_.insert(token);
    reply_json(res, 200,
               Json{{"access_token", token},
                    {"token_type", "Bearer"},
                    {"expires_in", scenario_.expires_in}});
    return;
  }
  // The legal-hold routes.
  const Json auth = parse_authorization(req);
  const bool bearer = auth.is_object() && auth.value("scheme", "") == "Bearer";
  if (scenario_.bearer_check &&
      (!bearer || issued_.count(auth.at("token").get<std::string>()) == 0)) {
    reply_json(res, 401, Json{{"message", "Unauthorized"}});
    return;
  }
  if (route == "ping" || route == "job") {
    if (Json::parse(req.body, nullptr, false).is_discarded()) {
      reply_json(res, 400, Json{{"message", "body is not JSON"}});
      return;
    }
    reply_json(res, 200, route == "ping" ? Json{{"status", "ok"}} : Json{{"status", "updated"}});
    return;
  }
  reply_json(res, 200, Json{{"client_id", req.matches[1].str()}, {"jobs", Json::array()}});
}

// Takes mutex_ itself, so the caller must not hold it; wait_for releases it while sleeping. The
// predicate ignores spurious wake-ups and ends the wait at once if stop came first.
void FakeCloud::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace quillon::dev
