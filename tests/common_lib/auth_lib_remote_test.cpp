// The request layer and the token cache against cloud peers that run in
// another process, possibly on the other side of an emulator: the fake cloud
// and tinyproxy named by the environment (run_with_cloud_peers.py). Each
// case sets its scenario through the fake cloud's control route.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/cloud/auth_lib.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "testing/test_hooks.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

const std::string kId = "remote-id";
const std::string kPw = "Remote-Secret-Pw-3";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Pauses {
  std::mutex mutex;
  std::vector<long> seconds;
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds p) {
      std::lock_guard lock(mutex);
      seconds.push_back(static_cast<long>(p.count() / 1000));
    };
  }
};

class RemoteCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = env("QUILLON_TEST_CLOUD_URL");
    if (cloud_.empty()) GTEST_SKIP() << "no cloud peers (run_with_cloud_peers.py)";
    control("POST", "/_fake/reset", "{}");
    quillon::testing::reset_request_lib();
    quillon::testing::reset_token_cache();
    quillon::testing::set_request_sleeper(pauses_.sleeper());
    // The emulator and a busy machine can slow a TLS handshake past the
    // product's limits.
    set_cloud_transport_limits(120s, 120s);
  }
  void TearDown() override {
    quillon::testing::reset_request_lib();
    quillon::testing::reset_token_cache();
  }

  HttpResponse control(const std::string& method, const std::string& path,
                       const std::string& body) {
    HttpRequest request;
    request.method = method;
    request.url = cloud_ + path;
    if (!body.empty()) {
      request.body = body;
      request.content_type = "application/json";
    }
    request.ca_file = env("QUILLON_DEV_CLOUD_CA_FILE");
    request.connect_timeout = 10s;
    request.total_timeout = 30s;
    const auto response = send_request(request);
    EXPECT_EQ(response.status_code, 200) << path << ": " << response.text;
    return response;
  }
  void scenario(const std::string& json) { control("PUT", "/_fake/scenario", json); }
  int count(const std::string& route) {
    return control("GET", "/_fake/counts", "").json().value(route, 0);
  }
  nlohmann::ordered_json requests() { return control("GET", "/_fake/requests", "").json(); }
  void init(std::optional<ProxyMap> proxy = std::nullopt) {
    RequestLib::instance().init(kId, kPw, cloud_, "77", std::move(proxy));
  }

  std::string cloud_;
  Pauses pauses_;
};

TEST_F(RemoteCloud, TheRoadThroughTheAuthenticatedProxy) {
  init(ProxyMap{{"https", env("QUILLON_TEST_PROXY_URL")}});
  EXPECT_EQ(RequestLib::instance().post_ping_client({{"client_id", "c"}}).status_code, 200);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["route"], "directory");
  EXPECT_EQ(seen[1]["auth"]["scheme"], "Basic");
  EXPECT_EQ(seen[1]["auth"]["password"], kPw);
  EXPECT_EQ(seen[2]["auth"]["scheme"], "Bearer");
  EXPECT_EQ(seen[2]["body"], "{\"client_id\": \"c\"}");
}

// The fake cloud records each request's client port: one per connection.
TEST_F(RemoteCloud, CallsKeepTheirConnectionAndANewOneResumesTheTlsSession) {
  init();
  auto& lib = RequestLib::instance();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(lib.get_poll_job("c-1").status_code, 200);
  CallOptions with_body;
  with_body.body = "{}";
  EXPECT_EQ(lib.post(lib.url_man()->get_legal_hold_ping_url(), with_body).status_code, 200);
  EXPECT_EQ(lib.post_ping_client({{"a", 1}}).status_code, 200);
  std::vector<std::string> peers;
  std::vector<bool> resumed;
  for (const auto& r : requests()) {
    if (r["route"] == "directory") continue;
    peers.push_back(r["peer"].get<std::string>());
    resumed.push_back(r["tls_resumed"].get<bool>());
  }
  ASSERT_EQ(peers.size(), 23u);  // token, 20 polls, the generic POST, the ping
  for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(peers[i], peers[0]) << i;
  EXPECT_NE(peers[21], peers[0]);  // the generic POST on a connection of its own
  EXPECT_EQ(peers[22], peers[0]);
  EXPECT_FALSE(resumed[0]);
  EXPECT_TRUE(resumed[21]);
}

TEST_F(RemoteCloud, StatusStormsFollowTheRetryRules) {
  init();
  scenario(R"({"routes": {"ping": [{"status": 500, "times": -1}]}})");
  EXPECT_EQ(RequestLib::instance().post_ping_client({{"a", 1}}).status_code, 500);
  EXPECT_EQ(count("ping"), 3);
  EXPECT_EQ(pauses_.seconds, (std::vector<long>{3, 3}));

  scenario(R"({"routes": {"ping": [{"status": 401, "times": -1}]}})");
  EXPECT_EQ(RequestLib::instance().post_ping_client({{"a", 1}}).status_code, 401);
  EXPECT_EQ(count("token"), 4);  // one, then a renewal after each of the three attempts
}

TEST_F(RemoteCloud, FailuresBecomeTheClientsExceptions) {
  init();
  AuthTokenLib::instance().get_token(kId, kPw);
  const std::string ping = RequestLib::instance().url_man()->get_legal_hold_ping_url();
  CallOptions with_body;
  with_body.body = "{}";
  RequestLib::instance().set_proxy({{"https", env("QUILLON_TEST_PROXY_BARE_URL")}});
  EXPECT_THROW(RequestLib::instance().post(ping, with_body), RequestProxyException);  // 407
  RequestLib::instance().set_proxy({{"https", ""}});
  scenario(R"({"routes": {"ping": [{"cut": true}]}})");
  EXPECT_THROW(RequestLib::instance().post(ping, with_body), RequestConnectionErrorToNimbrelServer);
  scenario(R"({"routes": {"token": [{"status": 400, "body": {"error": "invalid_client"}}]}})");
  EXPECT_THROW(AuthTokenLib::instance().refresh_token(kId, kPw), ClientCredentialsInvalid);
}

// The product's own trust (the system's store on Windows, the system's CA
// bundle elsewhere) does not know the test CA: verification stays on, and the
// handshake fails before any request reaches the cloud stand-in.
TEST_F(RemoteCloud, ACertificateOutsideTheTrustIsRefused) {
  HttpRequest request;
  request.url = cloud_ + "/_fake/counts";
  request.native_ca = true;
  request.connect_timeout = 120s;
  request.total_timeout = 120s;
  EXPECT_THROW(send_request(request), ConnectionFailure);
  request.ca_file = env("QUILLON_DEV_CLOUD_CA_FILE");
  EXPECT_EQ(send_request(request).status_code, 200);
}

TEST_F(RemoteCloud, ManyThreadsOnAnEmptyCacheMakeOneTokenRequest) {
  init();
  scenario(R"({"routes": {"token": [{"delay_ms": 300}]}})");
  std::vector<std::string> got(100);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[i] = AuthTokenLib::instance().get_token(kId, kPw);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(count("token"), 1);
  for (const auto& token : got) EXPECT_EQ(token, got[0]);
}

}  // namespace
}  // namespace quillon
