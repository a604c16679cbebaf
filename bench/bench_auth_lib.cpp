// The token cache's read path, on one thread and on eight; and a warm poll of
// the request layer over TLS against the fake cloud on loopback, beside a
// bare libcurl handle kept across calls (the floor: one per thread) and a
// bare handle that opens a fresh connection per call (what the layer did
// before it kept its connections), at one thread and at eight.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <quillon_curl_renames.h>  // curl.h, and the bundled libcurl's names

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "common_lib/cloud/auth_lib.h"
#include "support/cloud_peers.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"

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
  quillon::testing::reset_request_lib();
  quillon::testing::reset_token_cache();
  quillon::testing::set_request_transport(std::make_shared<TokenTransport>());
  lib.init("bench-id", "bench-password", std::nullopt, std::nullopt, std::nullopt, false,
           std::make_shared<UrlManager>(std::make_shared<FixedConnector>(port)));
}

void BM_CachedGetToken(benchmark::State& state) {
  // Thread 0 alone prepares the shared state. The benchmark library holds all threads at the start
  // of the timed loop, so none reads the cache before the token is in it.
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

// The fake cloud over TLS with its test CA, trusted by the development
// platform; the bearer check off, so that the bare handles need no token.
struct Cloud {
  Cloud() : peer(dir.path()) {
    ::setenv("QUILLON_DEV_CLOUD_CA_FILE", peer.ca().ca_file.c_str(), 1);
    fresh();
  }
  // Forgets the requests recorded so far (they grow with every call).
  void fresh() {
    peer.cloud().reset();
    peer.cloud().set_scenario(
        dev::parse_scenario(nlohmann::ordered_json::parse(R"({"bearer_check": false})")));
  }
  std::string poll_url() const { return peer.url() + "/tessel/legalholds/v4/jobs/7"; }

  testing::TempDir dir;
  testing::FakeCloudPeer peer;
};

Cloud& cloud() {
  static Cloud c;
  return c;
}

// libcurl takes any return value other than the full byte count as a write error and fails the
// transfer.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

// The bearer header of the layer's calls: the fake cloud records every
// header of a request under its lock, so the bare handles send the same ones
// for the server's share of the time to be the same.
const curl_slist* bearer_header() {
  static curl_slist* const list = curl_slist_append(nullptr, "Authorization: Bearer fake-token-1");
  return list;
}

// The same poll a bare handle sends: verified TLS, the answer thrown away.
void bare_poll(CURL* h, const std::string& url, const std::string& ca_file, bool fresh,
               benchmark::State& state) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, bearer_header());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, fresh ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  if (curl_easy_perform(h) != CURLE_OK ||
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
    state.SkipWithError("request failed");
  }
}

// Before each run, ahead of its threads.
void fresh_cloud(const benchmark::State&) {
  cloud().fresh();
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

void fresh_layer(const benchmark::State& state) {
  fresh_cloud(state);
  auto& lib = RequestLib::instance();
  quillon::testing::reset_request_lib();
  quillon::testing::reset_token_cache();
  lib.init("bench-id", "bench-password", cloud().peer.url(), "77");
}

void BM_BareCurlFreshConnection(benchmark::State& state) {
  const std::string url = cloud().poll_url();
  const std::string ca = cloud().peer.ca().ca_file.string();
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    bare_poll(h, url, ca, true, state);
    curl_easy_cleanup(h);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlFreshConnection)->Setup(fresh_cloud)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareCurlKeptHandle(benchmark::State& state) {
  const std::string url = cloud().poll_url();
  const std::string ca = cloud().peer.ca().ca_file.string();
  CURL* h = curl_easy_init();
  bare_poll(h, url, ca, false, state);  // warm: connected
  for (auto _ : state) bare_poll(h, url, ca, false, state);
  curl_easy_cleanup(h);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlKeptHandle)->Setup(fresh_cloud)->Threads(1)->Threads(8)->UseRealTime();

// Warm: the token is cached and a poll has already connected.
void BM_RequestLayerGetPollJob(benchmark::State& state) {
  auto& lib = RequestLib::instance();
  // Each thread's first call may open the connection it keeps.
  if (lib.get_poll_job(7).status_code != 200) state.SkipWithError("request failed");
  for (auto _ : state) {
    if (lib.get_poll_job(7).status_code != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestLayerGetPollJob)->Setup(fresh_layer)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
