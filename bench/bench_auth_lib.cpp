// The token cache's read path, on one thread and on eight, and the request
// layer's overhead beside a bare libcurl easy handle that also opens a fresh
// connection per request, both against the same loopback server.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "common_lib/cloud/auth_lib.h"

namespace {

using namespace quillon;

// The token service as a transport: every request gets a fresh token for an
// hour, without a network.
class TokenTransport : public HttpTransport {
 public:
  HttpResponse send(const HttpRequest& request) override {
    HttpResponse r;
    r.status_code = 200;
    r.url = request.url;
    r.method = request.method;
    r.text =
        R"({"access_token": "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.bench-token-of-a-realistic-length-)"
        R"(0123456789abcdef0123456789abcdef", "expires_in": 3600})";
    return r;
  }
};

class FixedConnector : public IDirectoryServiceConnector {
 public:
  explicit FixedConnector(int port) : port_(port) {}
  std::pair<std::string, GatewayPort> get_gateway_url_and_port() override {
    return {"http://127.0.0.1", std::int64_t{port_}};
  }
  std::string get_discovery_service_base_url() const override { return "http://127.0.0.1"; }

 private:
  int port_;
};

void init_layer(int port) {
  auto& lib = RequestLib::instance();
  lib.reset_for_testing();
  AuthTokenLib::instance().reset_for_testing();
  lib.set_transport(std::make_shared<TokenTransport>());
  lib.init("bench-id", "bench-password", std::nullopt, std::nullopt, std::nullopt, false,
           std::make_shared<UrlManager>(std::make_shared<FixedConnector>(port)));
}

void BM_CachedGetToken(benchmark::State& state) {
  if (state.thread_index() == 0) {
    init_layer(1);
    AuthTokenLib::instance().get_token("bench-id", "bench-password");
  }
  auto& tokens = AuthTokenLib::instance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tokens.get_token("bench-id", "bench-password"));
  }
}
BENCHMARK(BM_CachedGetToken)->Threads(1)->Threads(8);

// A plain loopback server answering the poll route.
class Server {
 public:
  Server() {
    server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"client_id": 7, "jobs": []})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

Server& server() {
  static Server s;
  return s;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

void BM_BareCurlFreshConnection(benchmark::State& state) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(server().port()) + "/tessel/legalholds/v4/jobs/7";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
    curl_easy_cleanup(h);
  }
}
BENCHMARK(BM_BareCurlFreshConnection)->UseRealTime();

void BM_RequestLayerGetPollJob(benchmark::State& state) {
  init_layer(server().port());
  AuthTokenLib::instance().get_token("bench-id", "bench-password");
  RequestLib::instance().set_transport(nullptr);  // the real transport from here on
  for (auto _ : state) {
    if (RequestLib::instance().get_poll_job(7).status_code != 200) {
      state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_RequestLayerGetPollJob)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
