// The request layer, discovery and the token cache against the fake cloud
// over verified TLS and a real tinyproxy, all on loopback. Pauses go through
// a recording sleeper, so retry schedules are asserted without waiting.
#include "common_lib/cloud/auth_lib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/cloud/common_utils_cloud.h"
#include "common_lib/cloud/custom_exceptions.h"
#include "common_lib/config/common_params.h"
#include "support/capture_sink.h"
#include "support/cloud_peers.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloudPeer;
using testing::TempDir;
using testing::Tinyproxy;

const std::string kId = "client-id-1";
const std::string kPw = "Client-Secret-Pw-7";

using quillon::testing::CaptureSink;

struct Pauses {
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> seen;
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds p) {
      std::lock_guard lock(mutex);
      seen.push_back(p);
    };
  }
  std::vector<std::chrono::milliseconds> taken() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

std::shared_ptr<CaptureSink> capture() {
  static const auto sink = [] {
    auto s = std::make_shared<CaptureSink>();
    logging::get_logger().add_sink(s);
    logging::get_logger().set_level(logging::Level::Debug);
    return s;
  }();
  return sink;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Trust of the development platform: the test CA as well as the system.
    ::setenv("QUILLON_DEV_CLOUD_CA_FILE", peer_.ca().ca_file.c_str(), 1);
    log_ = capture();
    log_->clear();
    quillon::testing::reset_request_lib();
    quillon::testing::reset_token_cache();
    quillon::testing::set_request_sleeper(pauses_.sleeper());
    // Sanitizers and a busy machine can slow a TLS handshake past the
    // product's limits; the cases that test the stall limit set their own.
    set_cloud_transport_limits(120s, 120s);
  }
  void TearDown() override {
    set_cloud_transport_limits(0s, 0s);
    // Whatever failed, no secret reached the log.
    const std::string text = log_->text();
    for (const std::string& secret : {kPw, std::string("fake-token-"), std::string("Proxy-Pw-1"),
                                      std::string("Authorization"), std::string("Bearer ")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log:\n" << text;
    }
    quillon::testing::reset_request_lib();
    quillon::testing::reset_token_cache();
  }

  void scenario(const std::string& json) {
    peer_.cloud().set_scenario(dev::parse_scenario(nlohmann::ordered_json::parse(json)));
  }
  void init(std::optional<ProxyMap> proxy = std::nullopt) {
    RequestLib::instance().init(kId, kPw, peer_.url(), "77", std::move(proxy));
  }
  std::vector<long> pause_seconds() {
    std::vector<long> s;
    for (auto p : pauses_.taken()) s.push_back(static_cast<long>(p.count() / 1000));
    return s;
  }

  TempDir dir_;
  FakeCloudPeer peer_{dir_.path()};
  Pauses pauses_;
  std::shared_ptr<CaptureSink> log_;
};

// --- discovery and endpoint URLs

class FixedConnector : public IDirectoryServiceConnector {
 public:
  FixedConnector(std::string discovery, std::string gateway, GatewayPort port)
      : discovery_(std::move(discovery)), gateway_(std::move(gateway)), port_(std::move(port)) {}
  std::pair<std::string, GatewayPort> get_gateway_url_and_port() override {
    return {gateway_, port_};
  }
  std::string get_discovery_service_base_url() const override { return discovery_; }

 private:
  std::string discovery_, gateway_;
  GatewayPort port_;
};

TEST(UrlManagerUrls, CloudAndLocalDeployments) {
  const UrlManager cloud(
      std::make_shared<FixedConnector>("https://d.example", "https://h.example", 443));
  EXPECT_FALSE(cloud.is_local);
  EXPECT_EQ(cloud.get_base_url(), "https://h.example:443");
  EXPECT_EQ(cloud.get_nexa_auth_url(), "https://h.example:443/token");
  EXPECT_EQ(cloud.get_legal_hold_ping_url(),
            "https://h.example:443/tessel/legalholds/v4/clients/ping");
  EXPECT_EQ(cloud.get_legal_hold_poll_url(7), "https://h.example:443/tessel/legalholds/v4/jobs/7");
  EXPECT_EQ(cloud.get_legal_hold_poll_url("c-9"),
            "https://h.example:443/tessel/legalholds/v4/jobs/c-9");
  EXPECT_EQ(cloud.get_legal_hold_update_job_url(),
            "https://h.example:443/tessel/legalholds/v4/job");
  try {
    cloud.get_cloud_name("https://tessel-x.example");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot call this function for aws clouds");
  }
  const UrlManager text_port(
      std::make_shared<FixedConnector>("https://d.example", "https://h.example", "8443"));
  EXPECT_EQ(text_port.get_base_url(), "https://h.example:8443");

  // "20010" anywhere in the discovery URL makes a local deployment; the
  // gateway's port then enters no URL.
  for (const std::string discovery : {"https://dir.example:20010", "https://d.example/x20010y"}) {
    const UrlManager local(
        std::make_shared<FixedConnector>(discovery, "https://tessel-X.example", 999));
    EXPECT_TRUE(local.is_local) << discovery;
    EXPECT_EQ(local.get_base_url(), "https://tessel-X.example");
    EXPECT_EQ(local.get_cloud_name(local.get_base_url()), "X");
    std::string host(LOCAL_TOKEN_HOST_PATTERN);
    host.replace(host.find("%s"), 2, "X");
    EXPECT_EQ(local.get_nexa_auth_url(),
              "https://" + host + "/api/auth/v3/clientauthenticate/ClientAuthenticate");
    EXPECT_EQ(local.get_legal_hold_url(), "https://tessel-X.example:6110/tessel/legalholds/v4");
  }
  const UrlManager no_name(
      std::make_shared<FixedConnector>("https://d.example:20010", "https://g.example", 1));
  EXPECT_THROW(no_name.get_base_nexa_url(), std::runtime_error);
}

TEST(DirectoryConnector, ChoosesTheDiscoveryEndpoint) {
  auto& log = logging::get_logger();
  struct Case {
    std::string given;
    bool is_gov;
    std::string_view expected;
  };
  const Case cases[] = {{"", false, DISCOVERY_URL_PUBLIC_CLOUD},
                        {"", true, DISCOVERY_URL_GOV_CLOUD},
                        {"https://mine.example:1", true, "https://mine.example:1"},
                        {"https://mine.example:1", false, "https://mine.example:1"}};
  for (const auto& c : cases) {
    DirectoryServiceConnectorForGlobalCustId connector(c.given, "0000", log, 3, 2, c.is_gov);
    EXPECT_EQ(connector.get_discovery_service_base_url(), c.expected);
    EXPECT_EQ(connector.get_service_discovery_url(),
              std::string(c.expected) + "/directorysvc/v1/services");
  }
}

TEST(DiscoveryAnswer, MalformedAnswersFailClearly) {
  EXPECT_EQ(
      read_discovery_answer(R"([{"protocol": "https", "endpoint": "h.example", "port": 443}])")
          .first,
      "https://h.example");
  const std::string cases[] = {"not json",
                               "[]",
                               "{}",
                               "[1]",
                               R"([{"endpoint": "h", "port": 1}])",
                               R"([{"protocol": "https", "port": 1}])",
                               R"([{"protocol": "https", "endpoint": "h"}])",
                               R"([{"protocol": 1, "endpoint": "h", "port": 1}])",
                               R"([{"protocol": "https", "endpoint": "h", "port": null}])",
                               R"([{"protocol": "https", "endpoint": "h", "port": 1.5}])",
                               std::string(200000, '[') + std::string(200000, ']'),
                               R"([{"protocol": "https", "endp)"};
  for (const auto& body : cases) {
    EXPECT_THROW(read_discovery_answer(body), DiscoveryAnswerError) << body.substr(0, 60);
  }
}

TEST_F(CloudTest, DiscoveryRetriesTransientStatusesWithBackOff) {
  scenario(R"({"routes": {"directory": [{"status": 503}]}})");
  DirectoryServiceConnectorForGlobalCustId connector(peer_.url(), "77", logging::get_logger(), 3, 2,
                                                     false, std::nullopt, pauses_.sleeper());
  const auto [gateway, port] = connector.get_gateway_url_and_port();
  EXPECT_EQ(gateway, "https://127.0.0.1");
  EXPECT_EQ(port_text(port), std::to_string(peer_.port()));
  EXPECT_EQ(pause_seconds(), (std::vector<long>{2}));
  const auto requests = peer_.cloud().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["target"],
            "/directorysvc/v1/services?services=APIEndpoint&consumerTypeID=4097&consumerID=77");
}

TEST_F(CloudTest, DiscoveryGivesUpAfterItsRetries) {
  scenario(R"({"routes": {"directory": [{"status": 500, "times": -1}]}})");
  DirectoryServiceConnectorForGlobalCustId connector(peer_.url(), "77", logging::get_logger(), 3, 2,
                                                     false, std::nullopt, pauses_.sleeper());
  EXPECT_THROW(connector.get_gateway_url_and_port(), RetryFailure);
  EXPECT_EQ(peer_.cloud().count("directory"), 4);
  EXPECT_EQ(pause_seconds(), (std::vector<long>{2, 4, 8}));
  EXPECT_NE(log_->text().find("Error while calling the discovery service.All retry failed."),
            std::string::npos);
}

TEST_F(CloudTest, DiscoveryFailsAtOnceOnOtherStatuses) {
  scenario(R"({"routes": {"directory": [{"status": 404, "body": "no such customer"}]}})");
  DirectoryServiceConnectorForGlobalCustId connector(peer_.url(), "77", logging::get_logger(), 3, 2,
                                                     false, std::nullopt, pauses_.sleeper());
  try {
    connector.get_gateway_url_and_port();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Error while getting the gateway url from discovery service.Status "
                 "code=404,response=no such customer");
  }
  EXPECT_EQ(peer_.cloud().count("directory"), 1);
  EXPECT_TRUE(pauses_.taken().empty());
}

// --- init

TEST_F(CloudTest, UsageErrorsBeforeAndDuringInit) {
  auto& lib = RequestLib::instance();
  try {
    lib.get(peer_.url() + "/x");
    FAIL();
  } catch (const RequestLibUsageError& e) {
    EXPECT_STREQ(e.what(), "call RequestLib().init() before using RequestLib().");
  }
  EXPECT_THROW(lib.session(), RequestLibUsageError);
  EXPECT_THROW(lib.post_ping_client({}), RequestLibUsageError);
  try {
    lib.init(kId, kPw, std::nullopt, "77");
    FAIL();
  } catch (const RequestLibUsageError& e) {
    EXPECT_STREQ(
        e.what(),
        "In absense of url_manager, both global_customer_id and discovery_url are required");
  }
  EXPECT_THROW(lib.init(kId, kPw, peer_.url(), "77", ProxyMap{{"http", "http://p.example:1"}}),
               RequestLibUsageError);
  EXPECT_FALSE(lib.init_done());
  EXPECT_EQ(peer_.cloud().count("directory"), 0);
}

TEST_F(CloudTest, InitAsksTheDirectoryAndTheRoadWorks) {
  init();
  auto& lib = RequestLib::instance();
  EXPECT_EQ(lib.url_man()->get_base_url(), "https://127.0.0.1:" + std::to_string(peer_.port()));
  nlohmann::ordered_json payload;
  payload["client_id"] = "cid";
  payload["name"] = "h\xc3\xa9";
  payload["n"] = 1;
  const auto ping = lib.post_ping_client(payload);
  EXPECT_EQ(ping.status_code, 200);
  const auto requests = peer_.cloud().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["route"], "token");
  EXPECT_EQ(requests[1]["auth"]["scheme"], "Basic");
  EXPECT_EQ(requests[1]["auth"]["user"], kId);
  EXPECT_EQ(requests[1]["auth"]["password"], kPw);
  EXPECT_EQ(requests[1]["body"], "grant_type=client_credentials&scope=read");
  EXPECT_EQ(requests[2]["route"], "ping");
  EXPECT_EQ(requests[2]["auth"]["scheme"], "Bearer");
  EXPECT_EQ(requests[2]["body"], "{\"client_id\": \"cid\", \"name\": \"h\\u00e9\", \"n\": 1}");
  EXPECT_FALSE(requests[2]["headers"].contains("content-type"));

  // The cached token serves the next calls.
  EXPECT_EQ(lib.get_poll_job(7, {{"a", "b c"}}).status_code, 200);
  EXPECT_EQ(lib.post_job_update({{"job", 1}}).status_code, 200);
  EXPECT_EQ(peer_.cloud().count("token"), 1);
  const auto all = peer_.cloud().requests();
  EXPECT_EQ(all[3]["target"], "/tessel/legalholds/v4/jobs/7?a=b+c");
  EXPECT_EQ(all[4]["method"], "PATCH");
}

TEST_F(CloudTest, InitWithoutCustomerAsksTheDefaultCustomer) {
  // A url manager on the fake cloud, as the public endpoint is not reachable
  // here: its connector is built as init builds it without a customer id.
  auto connector = std::make_shared<DirectoryServiceConnectorForGlobalCustId>(
      peer_.url(), std::string(DEFAULT_GLOBAL_CUSTOMER_ID), logging::get_logger());
  RequestLib::instance().init(kId, kPw, std::nullopt, std::nullopt, std::nullopt, false,
                              std::make_shared<UrlManager>(connector));
  EXPECT_EQ(peer_.cloud().requests()[0]["query"]["consumerID"], "0000");
  EXPECT_TRUE(RequestLib::instance().init_done());
}

// --- the failure table

struct Row {
  std::string name;
  std::string scenario;
  std::optional<bool> retry;
  std::optional<int> retry_no;
  std::optional<double> retry_interval;
  long status;  // 0: a failure is expected
  int pings;
  int tokens;
  std::vector<long> pauses;
};

TEST_F(CloudTest, AnsweredAttemptsFollowTheTable) {
  const Row rows[] = {
      {"2xx", "{}", true, 2, 3, 200, 1, 1, {}},
      {"500 storm, retry 2 x 3 s",
       R"({"routes": {"ping": [{"status": 500, "times": -1}]}})",
       true,
       2,
       3,
       500,
       3,
       1,
       {3, 3}},
      {"interval 2.9",
       R"({"routes": {"ping": [{"status": 502, "times": -1}]}})",
       true,
       1,
       2.9,
       502,
       2,
       1,
       {2}},
      {"no retry",
       R"({"routes": {"ping": [{"status": 500, "times": -1}]}})",
       false,
       5,
       1,
       500,
       1,
       1,
       {}},
      {"no retry option",
       R"({"routes": {"ping": [{"status": 500, "times": -1}]}})",
       std::nullopt,
       5,
       1,
       500,
       1,
       1,
       {}},
      {"401 without retry keeps the token",
       R"({"routes": {"ping": [{"status": 401}]}})",
       false,
       std::nullopt,
       std::nullopt,
       401,
       1,
       1,
       {}},
      {"401 storm renews after every attempt",
       R"({"routes": {"ping": [{"status": 401, "times": -1}]}})",
       true,
       2,
       3,
       401,
       3,
       4,
       {3, 3}},
      {"one 401 then success",
       R"({"routes": {"ping": [{"status": 401}]}})",
       true,
       2,
       3,
       200,
       2,
       2,
       {3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peer_.cloud().reset();
    quillon::testing::reset_token_cache();
    pauses_.seen.clear();
    log_->clear();
    init();
    scenario(row.scenario);
    CallOptions options;
    options.body = "{}";
    options.retry = row.retry;
    options.retry_no = row.retry_no;
    options.retry_interval = row.retry_interval;
    const auto url = RequestLib::instance().url_man()->get_legal_hold_ping_url();
    const auto response = RequestLib::instance().post(url, options);
    EXPECT_EQ(response.status_code, row.status);
    EXPECT_EQ(peer_.cloud().count("ping"), row.pings);
    EXPECT_EQ(peer_.cloud().count("token"), row.tokens);
    EXPECT_EQ(pause_seconds(), row.pauses);
    const std::string text = log_->text();
    EXPECT_EQ(occurrences(text, "Going to sleep."), row.pauses.size());
    if (row.status >= 300) {
      EXPECT_NE(text.find("proxy=" + get_sha1("None") +
                          " has failed with return_code=" + std::to_string(row.status)),
                std::string::npos);
    }
  }
  // The retry options never reach the wire.
  for (const auto& r : peer_.cloud().requests()) {
    EXPECT_EQ(r["target"].get<std::string>().find("retry"), std::string::npos);
  }
}

TEST_F(CloudTest, RetryLinesNameRetriesLeftAndThePause) {
  init();
  scenario(R"({"routes": {"ping": [{"status": 500, "times": -1}]}})");
  RequestLib::instance().post_ping_client({{"a", 1}});
  const std::string text = log_->text();
  const auto first = text.find("Retry left=2.Retrying after 3 seconds. Going to sleep.");
  const auto second = text.find("Retry left=1.Retrying after 3 seconds. Going to sleep.");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

TEST_F(CloudTest, BasicAuth400LeavesAtOnce) {
  init();
  scenario(R"({"client_id": "other", "client_password": "x"})");
  const auto response = RequestLib::instance().post_client_token(kId, kPw, true, 5, 3);
  EXPECT_EQ(response.status_code, 400);
  EXPECT_EQ(peer_.cloud().count("token"), 1);
  EXPECT_TRUE(pauses_.taken().empty());
  EXPECT_NE(log_->text().find("Basic auth failed with 400.No need to retry"), std::string::npos);
}

TEST_F(CloudTest, OwnAuthenticatorAndSessionsFetchNoToken) {
  init();
  CallOptions options;
  options.auth = std::make_shared<BearerAuth>("caller-token");
  RequestLib::instance().get(RequestLib::instance().url_man()->get_legal_hold_poll_url(3), options);
  auto session = RequestLib::instance().session();
  HttpRequest request;
  request.url = RequestLib::instance().url_man()->get_legal_hold_poll_url(4);
  request.auth = std::make_shared<BearerAuth>("caller-token");
  EXPECT_EQ(session->request(request).status_code, 401);  // not a token the cloud issued
  EXPECT_EQ(session->request(request).status_code, 401);
  EXPECT_EQ(peer_.cloud().count("token"), 0);
  const auto requests = peer_.cloud().requests();
  EXPECT_EQ(requests.back()["auth"]["token"], "caller-token");
  // The session kept its connection for the second request.
  EXPECT_EQ(requests[requests.size() - 1]["peer"], requests[requests.size() - 2]["peer"]);
}

// Transport failures on real sockets, classified in order and translated.
TEST_F(CloudTest, TransportFailuresFollowTheTable) {
  Tinyproxy proxy(dir_.path() / "proxy");
  const std::string proxy_up = proxy.url();
  Tinyproxy stopped(dir_.path() / "proxy2");
  const std::string proxy_down = stopped.url();
  stopped.stop();
  const int closed_port = testing::free_loopback_port();

  struct Case {
    std::string name;
    std::string scenario;
    std::optional<std::string> proxy;
    std::string url;  // empty: the ping URL
    int retry_no;
    bool proxy_failure;
    std::string logged;
  };
  const std::string ping_path = "/tessel/legalholds/v4/clients/ping";
  const Case cases[] = {
      {"refused port", "{}", std::nullopt,
       "https://127.0.0.1:" + std::to_string(closed_port) + ping_path, 2, false,
       "Connection error while making a request to Nimbrel server."},
      {"reset mid-answer", R"({"routes": {"ping": [{"cut": true, "times": -1}]}})", std::nullopt,
       "", 0, false, "Connection error while making a request to Nimbrel server."},
      {"silent server", R"({"routes": {"ping": [{"delay_ms": 60000}]}})", std::nullopt, "", 0,
       false, "Request to nimbrel server timed out"},
      {"proxy down", "{}", proxy_down, "", 0, true, "Error while making request using proxy."},
      {"proxy 407", "{}", proxy.bare_url(), "", 1, true, "Error while making request using proxy."},
      {"proxy 401", "{}", proxy.url(std::nullopt, "wrong"), "", 0, true,
       "Error while making request using proxy."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.cloud().reset();
    pauses_.seen.clear();
    log_->clear();
    // The token is fetched directly; only the call under test meets the failure.
    init();
    const std::string token = AuthTokenLib::instance().get_token(kId, kPw);
    if (c.proxy) RequestLib::instance().set_proxy({{"https", *c.proxy}});
    scenario(c.scenario);
    CallOptions options;
    options.body = "{}";
    options.retry = c.retry_no > 0;
    options.retry_no = c.retry_no;
    options.stall_timeout = 1s;
    const std::string url =
        c.url.empty() ? RequestLib::instance().url_man()->get_legal_hold_ping_url() : c.url;
    try {
      RequestLib::instance().post(url, options);
      FAIL() << "no failure";
    } catch (const RequestProxyException& e) {
      EXPECT_TRUE(c.proxy_failure) << e.what();
    } catch (const RequestConnectionErrorToNimbrelServer& e) {
      EXPECT_FALSE(c.proxy_failure) << e.what();
    }
    const std::string text = log_->text();
    EXPECT_EQ(occurrences(text, c.logged), static_cast<std::size_t>(c.retry_no + 1)) << text;
    EXPECT_EQ(pauses_.taken().size(), static_cast<std::size_t>(c.retry_no));
    EXPECT_EQ(text.find(token), std::string::npos);
    quillon::testing::reset_request_lib();
    quillon::testing::set_request_sleeper(pauses_.sleeper());
  }
}

TEST_F(CloudTest, ThroughTheAuthenticatedProxy) {
  Tinyproxy proxy(dir_.path() / "proxy");
  init(ProxyMap{{"https", proxy.url()}});
  EXPECT_EQ(RequestLib::instance().post_ping_client({{"a", 1}}).status_code, 200);
  // The discovery's tunnel, and one the token request and the ping share.
  EXPECT_EQ(proxy.tunnels(), 2);
  scenario(R"({"routes": {"ping": [{"status": 503}]}})");
  RequestLib::instance().post_ping_client({{"a", 1}});
  // The proxy appears in the log as the digest of its URL without the
  // password: a digest of the password could be tried against a dictionary.
  EXPECT_NE(log_->text().find("proxy=" + get_sha1(proxy_url_without_password(proxy.url()))),
            std::string::npos);
  EXPECT_EQ(log_->text().find(get_sha1(proxy.url())), std::string::npos);
}

TEST(ProxyUrlWithoutPassword, CutsAtTheLastAtAndTheFirstColon) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:Pw-1@10.0.0.1:3128", "http://user@10.0.0.1:3128"},
      {"http://user:p@ss:w@rd@10.0.0.1:3128", "http://user@10.0.0.1:3128"},
      {"http://user:%41b/c?d@h:1", "http://user@h:1"},
      {"http://user:@h:1", "http://user@h:1"},
      {"http://user@h:1", "http://user@h:1"},
      {"http://h:1", "http://h:1"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(proxy_url_without_password(url), expected) << url;
  }
  EXPECT_EQ(proxy_secrets(ProxyMap{{"https", "http://u:p@ss@h:1"}}),
            (std::vector<std::string>{"p@ss", "dTpwQHNz"}));
  EXPECT_TRUE(proxy_secrets(ProxyMap{{"https", "http://h:1"}}).empty());
  EXPECT_TRUE(proxy_secrets(std::nullopt).empty());
}

// --- credentials travel over TLS only

TEST(CloudUrlPolicy, OnlyTlsCarriesCredentials) {
  struct Case {
    std::string url;
    bool plain_http_to_loopback;  // what the platform library allows
    bool accepted;
  };
  const Case cases[] = {
      {"https://dir.example", false, true},
      {"HTTPS://dir.example:8443/x", false, true},
      {"https://127.0.0.1:1", false, true},
      {"http://dir.example", false, false},
      {"http://127.0.0.1:8080", false, false},
      {"http://localhost:8080", false, false},
      {"ftp://dir.example", false, false},
      {"dir.example:443", false, false},
      {"", false, false},
      {"http://127.0.0.1:8080", true, true},
      {"http://127.9.8.7", true, true},
      {"http://localhost:1", true, true},
      {"http://[::1]:1/x", true, true},
      {"http://dir.example", true, false},
      {"http://10.0.0.1", true, false},
      {"http://127.0.0.1.example", true, false},
      {"http://127.0.0.1@dir.example", true, false},
      {"http://user:pw@127.0.0.1", true, true},
      {"ftp://127.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    CloudTrust trust;
    trust.plain_http_to_loopback = c.plain_http_to_loopback;
    if (c.accepted) {
      EXPECT_NO_THROW(require_protected_cloud_url(c.url, trust)) << c.url;
    } else {
      try {
        require_protected_cloud_url(c.url, trust);
        ADD_FAILURE() << c.url << " accepted";
      } catch (const InsecureCloudUrl& e) {
        EXPECT_EQ(e.error_code(), "QUILLON_303");
        EXPECT_EQ(e.status_code(), 400);
      }
    }
  }
}

TEST_F(CloudTest, DiscoveryRefusesPlainHttpOnEitherSide) {
  // A discovery URL that is not https:// is never called.
  DirectoryServiceConnectorForGlobalCustId plain("http://127.0.0.1:" + std::to_string(peer_.port()),
                                                 "77", logging::get_logger(), 3, 2, false,
                                                 std::nullopt, pauses_.sleeper());
  EXPECT_THROW(plain.get_gateway_url_and_port(), InsecureCloudUrl);
  EXPECT_EQ(peer_.cloud().count("directory"), 0);

  // A gateway named with another protocol receives nothing.
  for (const std::string protocol : {"http", "ftp", ""}) {
    scenario(R"({"gateway": {"protocol": ")" + protocol + R"("}})");
    DirectoryServiceConnectorForGlobalCustId connector(peer_.url(), "77", logging::get_logger(), 3,
                                                       2, false, std::nullopt, pauses_.sleeper());
    EXPECT_THROW(connector.get_gateway_url_and_port(), InsecureCloudUrl) << protocol;
  }
  scenario(R"({"gateway": {"protocol": "http"}})");
  try {
    init();
    FAIL();
  } catch (const InsecureCloudUrl&) {
  }
  EXPECT_EQ(peer_.cloud().count("token"), 0);

  // The development platform may let a loopback stand-in answer without TLS.
  ::setenv("QUILLON_DEV_CLOUD_PLAIN_HTTP", "1", 1);
  DirectoryServiceConnectorForGlobalCustId dev(peer_.url(), "77", logging::get_logger(), 3, 2,
                                               false, std::nullopt, pauses_.sleeper());
  const auto gateway = dev.get_gateway_url_and_port().first;
  scenario(R"({"gateway": {"protocol": "http", "endpoint": "dir.example"}})");
  EXPECT_THROW(dev.get_gateway_url_and_port(), InsecureCloudUrl);
  ::unsetenv("QUILLON_DEV_CLOUD_PLAIN_HTTP");
  EXPECT_EQ(gateway, "http://127.0.0.1");
}

// --- quoted answers

TEST_F(CloudTest, DiscoveryFailureQuotesAnExcerptWithoutTheProxyPassword) {
  Tinyproxy proxy(dir_.path() / "proxy");
  scenario(R"({"routes": {"directory": [{"status": 404, "body": "Proxy-Pw-1 x\n",
                                         "repeat_body": 20000}]}})");
  DirectoryServiceConnectorForGlobalCustId connector(peer_.url(), "77", logging::get_logger(), 3, 2,
                                                     false, ProxyMap{{"https", proxy.url()}},
                                                     pauses_.sleeper());
  try {
    connector.get_gateway_url_and_port();
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_TRUE(
        text.starts_with("Error while getting the gateway url from discovery "
                         "service.Status code=404,response=*** x\\n*** x\\n"))
        << text;
    EXPECT_TRUE(text.ends_with("...(260000 bytes)")) << text;
    EXPECT_LT(text.size(), 400u);
  }
}

TEST_F(CloudTest, FailedAnswersAreLoggedAsExcerptsWithTheCredentialsMasked) {
  const std::string basic = "Y2xpZW50LWlkLTE6Q2xpZW50LVNlY3JldC1Qdy03";  // kId:kPw
  scenario(R"({"access_token": "Echoed-Token-9", "routes": {"ping": [{"status": 500, "body": ")" +
           kPw + " Echoed-Token-9 " + basic + R"( ", "repeat_body": 10000, "times": -1}]}})");
  init();
  EXPECT_EQ(RequestLib::instance().post_ping_client({{"a", 1}}).status_code, 500);
  const std::string text = log_->text();
  EXPECT_EQ(occurrences(text, "response=*** *** *** *** *** ***"), 3u) << text;
  EXPECT_EQ(
      occurrences(
          text, "...(" + std::to_string(10000 * (kPw.size() + 16 + basic.size() + 1)) + " bytes)."),
      3u);
  for (const std::string& secret : {kPw, std::string("Echoed-Token-9"), basic}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_LT(text.size(), 16u * 1024);
}

// --- the token cache

TEST_F(CloudTest, TokenCacheRenewsOnlyWhenNeeded) {
  init();
  auto& tokens = AuthTokenLib::instance();
  auto now = std::chrono::system_clock::now();
  std::mutex clock_mutex;
  quillon::testing::set_token_clock([&] {
    std::lock_guard lock(clock_mutex);
    return now;
  });
  const std::string first = tokens.get_token(kId, kPw);
  EXPECT_EQ(tokens.get_token(kId, kPw), first);
  EXPECT_EQ(peer_.cloud().count("token"), 1);
  EXPECT_FALSE(tokens.is_token_expired());
  {
    std::lock_guard lock(clock_mutex);
    now += 3600s;
  }
  EXPECT_TRUE(tokens.is_token_expired());
  const std::string second = tokens.get_token(kId, kPw);
  EXPECT_NE(second, first);
  EXPECT_EQ(peer_.cloud().count("token"), 2);
  tokens.get_token("other-id", kPw);
  tokens.get_token(kId, kPw);
  EXPECT_EQ(peer_.cloud().count("token"), 4);

  scenario(R"({"expires_in": 0})");
  tokens.refresh_token(kId, kPw);
  tokens.get_token(kId, kPw);
  tokens.get_token(kId, kPw);
  EXPECT_EQ(peer_.cloud().count("token"), 7);
}

TEST_F(CloudTest, TokenFailuresFollowTheTable) {
  init();
  auto& tokens = AuthTokenLib::instance();
  const std::string kept = tokens.get_token(kId, kPw);
  struct Case {
    std::string scenario;
    std::string error_code;
    int status;
  };
  const Case cases[] = {
      {R"({"routes": {"token": [{"status": 400, "body": {"error": "invalid_client"}}]}})",
       "QUILLON_301", 401},
      {R"({"routes": {"token": [{"status": 400, "body": {"error": "invalid_grant"}}]}})",
       "QUILLON_101", 400},
      {R"({"routes": {"token": [{"status": 400, "body": "<html>"}]}})", "QUILLON_101", 400},
      {R"({"routes": {"token": [{"status": 400, "body": {"error": 5}}]}})", "QUILLON_101", 400},
      {R"({"routes": {"token": [{"status": 503}]}})", "QUILLON_101", 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    scenario(c.scenario);
    try {
      tokens.refresh_token(kId, kPw);
      FAIL();
    } catch (const ClientException& e) {
      EXPECT_EQ(e.error_code(), c.error_code);
      EXPECT_EQ(e.status_code(), c.status);
    }
    EXPECT_EQ(tokens.get_token(kId, kPw), kept);  // the cache stays as it was
  }
  // A lifetime that is no finite number is as malformed as a missing one
  // (the reader takes NaN and the infinities, as Python's does).
  for (const std::string body : {R"("not an object")", R"({"access_token": "t"})",
                                 R"({"expires_in": 5})", R"({"access_token": 1, "expires_in": 5})",
                                 R"("{\"access_token\": \"t\", \"expires_in\": NaN}")",
                                 R"("{\"access_token\": \"t\", \"expires_in\": Infinity}")",
                                 R"("{\"access_token\": \"t\", \"expires_in\": -Infinity}")",
                                 R"("{\"access_token\": \"t\", \"expires_in\": 1e999}")"}) {
    scenario(R"({"routes": {"token": [{"status": 200, "body": )" + body + "}]}}");
    EXPECT_THROW(tokens.refresh_token(kId, kPw), std::runtime_error) << body;
    EXPECT_EQ(tokens.get_token(kId, kPw), kept);
  }
}

TEST_F(CloudTest, TokenServesOnlyTheCloudThatIssuedIt) {
  // A second cloud with a certificate of the same test CA.
  dev::FakeCloud other(peer_.ca().cert_file, peer_.ca().key_file);
  const std::string other_url = "https://127.0.0.1:" + std::to_string(other.start());
  other.set_scenario(
      dev::parse_scenario(nlohmann::ordered_json::parse(R"({"access_token": "Token-Of-B"})")));
  scenario(R"({"access_token": "Token-Of-A"})");
  auto& lib = RequestLib::instance();
  auto& tokens = AuthTokenLib::instance();
  init();
  EXPECT_EQ(tokens.get_token(kId, kPw), "Token-Of-A");

  // The same client at another cloud: that cloud is asked for its own token.
  lib.init(kId, kPw, other_url, "77");
  EXPECT_EQ(tokens.get_token(kId, kPw), "Token-Of-B");
  EXPECT_EQ(lib.post_ping_client({{"a", 1}}).status_code, 200);
  const auto pings = other.requests();
  ASSERT_EQ(pings.size(), 3u);  // discovery, token, ping
  EXPECT_EQ(pings[2]["auth"]["token"], "Token-Of-B");
  EXPECT_EQ(peer_.cloud().count("token"), 1);

  // Back at the first cloud, a token of its own again.
  init();
  EXPECT_EQ(tokens.get_token(kId, kPw), "Token-Of-A");
  EXPECT_EQ(peer_.cloud().count("token"), 2);
  EXPECT_EQ(other.count("token"), 1);
}

TEST_F(CloudTest, TokenRequestWithRetryPausesThreeSeconds) {
  init();
  scenario(R"({"routes": {"token": [{"status": 500}]}})");
  AuthTokenLib::instance().get_token(kId, kPw, true);
  EXPECT_EQ(peer_.cloud().count("token"), 2);
  EXPECT_EQ(pause_seconds(), (std::vector<long>{3}));
}

TEST_F(CloudTest, ManyThreadsOnAnEmptyCacheMakeOneTokenRequest) {
  init();
  scenario(R"({"routes": {"token": [{"delay_ms": 200}]}})");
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
  EXPECT_EQ(peer_.cloud().count("token"), 1);
  for (const auto& token : got) EXPECT_EQ(token, got[0]);
  EXPECT_FALSE(got[0].empty());
}

// Readers of the token and of the url manager never race renewals and
// replacements.
TEST_F(CloudTest, ReadersRunBesideRenewalsAndReplacements) {
  init();
  auto& lib = RequestLib::instance();
  auto& tokens = AuthTokenLib::instance();
  tokens.get_token(kId, kPw);
  const auto manager = lib.url_man();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        EXPECT_FALSE(tokens.get_token(kId, kPw).empty());
        EXPECT_FALSE(lib.url_man()->get_base_url().empty());
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    tokens.refresh_token(kId, kPw);
    lib.set_url_manager(manager);
  }
  stop = true;
  for (auto& t : readers) t.join();
}

// --- the token cache below the request layer

// Answers every token request with a token of its own and records how it was
// asked; bump_during_request changes the generation while a request runs, as
// a new UrlManager arriving meanwhile does.
class ScriptedTokenService {
 public:
  struct Call {
    std::string id, password;
    bool retry;
    int retry_no;
    double retry_interval;
    bool operator==(const Call&) const = default;
  };

  ScriptedTokenService(std::uint64_t generation, std::string token)
      : generation_(generation), token_(std::move(token)) {}
  // The service's operations hold this object.
  ScriptedTokenService(const ScriptedTokenService&) = delete;
  ScriptedTokenService& operator=(const ScriptedTokenService&) = delete;

  const TokenService& service() const { return service_; }

  HttpResponse post_client_token(const std::string& secret_id, const std::string& secret_password,
                                 bool retry, int retry_no, double retry_interval) {
    calls.push_back({secret_id, secret_password, retry, retry_no, retry_interval});
    if (bump_during_request) ++generation_;
    HttpResponse r;
    r.status_code = 200;
    r.text = R"({"access_token": ")" + token_ + R"(", "expires_in": 3600})";
    return r;
  }
  std::uint64_t token_service_generation() const { return generation_; }

  std::vector<Call> calls;
  bool bump_during_request = false;

 private:
  std::uint64_t generation_;
  std::string token_;
  const TokenService service_{[this](const std::string& id, const std::string& password, bool retry,
                                     int retry_no, double retry_interval) {
                                return post_client_token(id, password, retry, retry_no,
                                                         retry_interval);
                              },
                              [this] { return token_service_generation(); }};
};

// The log without its time stamps ("YYYY-MM-DD HH:MM:SS,mmm "), so that two
// runs of the same calls compare equal.
std::string without_time_stamps(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end - at > 24) out.append(text, at + 24, end - at - 24);
    out += '\n';
    at = end + 1;
  }
  return out;
}

// Each case starts with a cache that has no token service, as in a process
// whose request layer was never made, and leaves the layer its service again.
class TokenCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = capture();
    log_->clear();
    quillon::testing::reset_token_cache();
    tokens_.set_token_service(nullptr);
  }
  void TearDown() override {
    quillon::testing::reset_token_cache();
    quillon::testing::reset_request_lib();
  }

  AuthTokenLib& tokens_ = AuthTokenLib::instance();
  std::shared_ptr<CaptureSink> log_;
};

TEST_F(TokenCacheTest, WithoutServiceFailsAsTheLayerBeforeInit) {
  struct Outcome {
    std::string error;
    std::string log;
    bool expired;
  };
  const auto run = [&](const std::function<void()>& call) {
    log_->clear();
    Outcome o{"no error", "", false};
    try {
      call();
    } catch (const RequestLibUsageError& e) {
      o.error = e.what();
    }
    o.log = without_time_stamps(log_->text());
    o.expired = tokens_.is_token_expired();
    return o;
  };
  const struct {
    const char* name;
    std::function<void()> call;
    const char* first_line;
  } rows[] = {
      {"get_token", [&] { tokens_.get_token(kId, kPw); }, "New token needed."},
      {"get_token with retries", [&] { tokens_.get_token(kId, kPw, true, 2, 0.5); },
       "New token needed."},
      {"refresh_token", [&] { tokens_.refresh_token(kId, kPw); }, "Refresh token called."},
      {"refresh_token with retries", [&] { tokens_.refresh_token(kId, kPw, true); },
       "Refresh token called."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tokens_.set_token_service(nullptr);
    const Outcome alone = run(row.call);
    EXPECT_EQ(alone.error, "call RequestLib().init() before using RequestLib().");
    EXPECT_NE(alone.log.find(row.first_line), std::string::npos) << alone.log;
    EXPECT_NE(alone.log.find("Refresh token called."), std::string::npos) << alone.log;
    EXPECT_TRUE(alone.expired);

    // After a reset that follows a served token: with a service of
    // generation 0 (that of a layer before init) a kept record would serve.
    ScriptedTokenService earlier(0, "Token-Before-Reset");
    tokens_.set_token_service(&earlier.service());
    ASSERT_EQ(tokens_.get_token(kId, kPw), "Token-Before-Reset");
    quillon::testing::reset_token_cache();
    tokens_.set_token_service(nullptr);
    const Outcome after_reset = run(row.call);

    // The layer made and reset, never init'ed: what the cache met before.
    quillon::testing::reset_request_lib();
    const Outcome layer = run(row.call);
    for (const Outcome* other : {&after_reset, &layer}) {
      EXPECT_EQ(other->error, alone.error);
      EXPECT_EQ(other->log, alone.log);
      EXPECT_EQ(other->expired, alone.expired);
    }
  }
}

// Without a service the cache's generation is 0, as a layer before init
// reports: a record of generation 0 still serves, any other is renewed.
TEST_F(TokenCacheTest, WithoutServiceTheGenerationIsZero) {
  const struct {
    std::uint64_t issuer_generation;
    bool served_after;
  } rows[] = {{0, true}, {1, false}, {7, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.issuer_generation);
    quillon::testing::reset_token_cache();
    ScriptedTokenService issuer(row.issuer_generation, "Token-Issued");
    tokens_.set_token_service(&issuer.service());
    ASSERT_EQ(tokens_.get_token(kId, kPw), "Token-Issued");
    tokens_.set_token_service(nullptr);
    if (row.served_after) {
      EXPECT_EQ(tokens_.get_token(kId, kPw), "Token-Issued");
    } else {
      EXPECT_THROW(tokens_.get_token(kId, kPw), RequestLibUsageError);
    }
    EXPECT_EQ(issuer.calls.size(), 1u);
  }
}

TEST_F(TokenCacheTest, RenewalsReachTheServiceWithTheirSchedule) {
  ScriptedTokenService service(1, "Token-Scheduled");
  tokens_.set_token_service(&service.service());
  tokens_.get_token(kId, kPw);
  tokens_.refresh_token("id-2", "pw-2");
  tokens_.refresh_token(kId, kPw, true, 4, 1.5);
  tokens_.get_token("id-3", kPw, true, 0, 0);
  using Call = ScriptedTokenService::Call;
  // Ten retries three seconds apart unless the caller names its own.
  const std::vector<Call> expected = {
      {kId, kPw, false, 10, 3.0},
      {"id-2", "pw-2", false, 10, 3.0},
      {kId, kPw, true, 4, 1.5},
      {"id-3", kPw, true, 0, 0.0},
  };
  EXPECT_EQ(service.calls, expected);
  EXPECT_EQ(RequestLib::_RETRY_COUNT, 10);
  EXPECT_EQ(RequestLib::_BASE_RETRY_INTERVAL, 3.0);
}

// A token that arrives after the service changed belongs to the older one.
TEST_F(TokenCacheTest, TokenIssuedWhileTheServiceChangesIsRenewed) {
  ScriptedTokenService service(3, "Token-Meanwhile");
  service.bump_during_request = true;
  tokens_.set_token_service(&service.service());
  EXPECT_EQ(tokens_.get_token(kId, kPw), "Token-Meanwhile");
  service.bump_during_request = false;
  tokens_.get_token(kId, kPw);
  tokens_.get_token(kId, kPw);
  EXPECT_EQ(service.calls.size(), 2u);
}

// Whatever a test hands the cache and in whichever order the two are reset,
// the request layer is the cache's service again.
TEST_F(CloudTest, ResetsKeepTheRequestLayerAsTheTokenService) {
  scenario(R"({"access_token": "Token-Of-A"})");
  ScriptedTokenService stranger(0, "Token-Of-Stranger");
  const struct {
    const char* name;
    std::function<void()> reset;
  } rows[] = {
      {"cache, then layer",
       [] {
         quillon::testing::reset_token_cache();
         quillon::testing::reset_request_lib();
       }},
      {"layer, then cache",
       [] {
         quillon::testing::reset_request_lib();
         quillon::testing::reset_token_cache();
       }},
      {"another service, then both",
       [&] {
         AuthTokenLib::instance().set_token_service(&stranger.service());
         quillon::testing::reset_token_cache();
         quillon::testing::reset_request_lib();
       }},
  };
  int requests = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.reset();
    quillon::testing::set_request_sleeper(pauses_.sleeper());
    init();
    EXPECT_EQ(AuthTokenLib::instance().get_token(kId, kPw), "Token-Of-A");
    EXPECT_EQ(peer_.cloud().count("token"), ++requests);
  }
  EXPECT_TRUE(stranger.calls.empty());
}

TEST(BearerAuthTest, EqualityAndHeader) {
  const BearerAuth a("t1");
  EXPECT_TRUE(a == BearerAuth("t1"));
  EXPECT_FALSE(a == BearerAuth("t2"));
  EXPECT_TRUE(a != BearerAuth("t2"));
  const HttpBasicAuth basic("t1", "x");
  EXPECT_FALSE(a == static_cast<const Authenticator&>(basic));
  HttpRequest request;
  request.headers = {{"X-Other", "1"}};
  a.apply(request);
  EXPECT_EQ(request.headers, (HttpHeaders{{"X-Other", "1"}, {"Authorization", "Bearer t1"}}));
}

TEST(SingletonTest, ConcurrentFirstUseGivesOneInstance) {
  std::vector<std::thread> threads;
  std::vector<const void*> seen(16);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &AuthTokenLib::instance(); });
  }
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(&RequestLib::instance(), &RequestLib::instance());
}

// Token requests beside the first use of the request layer: whether the
// cache finds no service yet or the layer before its init, the same error;
// afterwards the layer is the cache's service.
TEST(SingletonTest, FirstUseOfTheLayerBesideTokenRequests) {
  capture();
  quillon::testing::reset_token_cache();
  std::atomic<bool> go{false};
  std::vector<std::string> errors(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      if (i % 2 == 0) {
        RequestLib::instance();
        return;
      }
      try {
        AuthTokenLib::instance().get_token(kId, kPw);
        errors[i] = "no error";
      } catch (const RequestLibUsageError& e) {
        errors[i] = e.what();
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (std::size_t i = 1; i < errors.size(); i += 2) {
    EXPECT_EQ(errors[i], "call RequestLib().init() before using RequestLib().") << i;
  }

  class TokenAnswer : public HttpTransport {
   public:
    HttpResponse send(const HttpRequest& request) override {
      HttpResponse r;
      r.status_code = 200;
      r.url = request.url;
      r.method = request.method;
      r.text = R"({"access_token": "Token-Of-The-Layer", "expires_in": 60})";
      return r;
    }
  };
  auto& lib = RequestLib::instance();
  quillon::testing::set_request_transport(std::make_shared<TokenAnswer>());
  lib.init(kId, kPw, std::nullopt, std::nullopt, std::nullopt, false,
           std::make_shared<const UrlManager>(
               std::make_shared<FixedConnector>("https://d.example", "https://h.example", 443)));
  EXPECT_EQ(AuthTokenLib::instance().get_token(kId, kPw), "Token-Of-The-Layer");
  quillon::testing::reset_request_lib();
  quillon::testing::reset_token_cache();
}

// --- kept connections
// The fake cloud records each request's client address and port: one per
// connection, whether direct or through a proxy's tunnel.

// The connections (client ports) of the recorded requests outside discovery,
// which keeps a session of its own.
std::vector<std::string> call_peers(const nlohmann::ordered_json& requests) {
  std::vector<std::string> peers;
  for (const auto& r : requests) {
    if (r["route"] != "directory") peers.push_back(r["peer"].get<std::string>());
  }
  return peers;
}

std::set<std::string> distinct(const std::vector<std::string>& peers) {
  return {peers.begin(), peers.end()};
}

TEST_F(CloudTest, TheNamedCallsAndFiftyPollsShareOneConnection) {
  init();
  auto& lib = RequestLib::instance();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(lib.get_poll_job("c-1").status_code, 200);
  EXPECT_EQ(lib.post_ping_client({{"a", 1}}).status_code, 200);
  EXPECT_EQ(lib.post_job_update({{"job", 1}}).status_code, 200);
  EXPECT_EQ(lib.get(lib.url_man()->get_legal_hold_poll_url("c-2")).status_code, 200);
  const auto peers = call_peers(peer_.cloud().requests());
  EXPECT_EQ(peers.size(), 54u);  // the token request, 50 polls, ping, job update, get
  EXPECT_EQ(distinct(peers).size(), 1u);
  EXPECT_EQ(peer_.cloud().count("poll"), 51);  // nothing was sent twice
}

TEST_F(CloudTest, EightThreadsUseAtMostEightConnections) {
  init();
  auto& lib = RequestLib::instance();
  ASSERT_EQ(lib.get_poll_job("warm").status_code, 200);
  std::atomic<int> ok{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 25; ++i) {
        if (lib.get_poll_job("c-1").status_code == 200) ++ok;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 200);
  const auto peers = distinct(call_peers(peer_.cloud().requests()));
  EXPECT_GE(peers.size(), 1u);
  EXPECT_LE(peers.size(), 8u);
}

TEST_F(CloudTest, AKeptTunnelServesOnlyItsOwnProxyAndCredentials) {
  Tinyproxy first(dir_.path() / "proxy");
  Tinyproxy second(dir_.path() / "proxy2");
  init(ProxyMap{{"https", first.url()}});
  auto& lib = RequestLib::instance();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(lib.get_poll_job("c-1").status_code, 200);
  EXPECT_EQ(first.tunnels(), 2);  // the discovery's, and one for every call
  EXPECT_EQ(distinct(call_peers(peer_.cloud().requests())).size(), 1u);

  lib.set_proxy({{"https", second.url()}});
  ASSERT_EQ(lib.get_poll_job("c-1").status_code, 200);
  EXPECT_EQ(first.tunnels(), 2);
  EXPECT_EQ(second.tunnels(), 1);
  EXPECT_EQ(distinct(call_peers(peer_.cloud().requests())).size(), 2u);

  // The same proxy with a wrong password: the tunnel the right one opened
  // does not carry the call.
  lib.set_proxy({{"https", second.url(std::nullopt, "wrong")}});
  EXPECT_THROW(lib.get_poll_job("c-1"), RequestProxyException);
  EXPECT_EQ(second.tunnels(), 1);

  // A new init without a proxy connects directly.
  const int polls = peer_.cloud().count("poll");
  init();
  ASSERT_EQ(lib.get_poll_job("c-1").status_code, 200);
  EXPECT_EQ(peer_.cloud().count("poll"), polls + 1);
  EXPECT_EQ(first.tunnels() + second.tunnels(), 3);
  EXPECT_EQ(distinct(call_peers(peer_.cloud().requests())).size(), 3u);
}

TEST_F(CloudTest, AServerThatClosesIdleConnectionsCostsNoFailedCall) {
  dev::FakeCloud cloud(peer_.ca().cert_file, peer_.ca().key_file);
  cloud.set_idle_timeout(1s);
  const int port = cloud.start();
  RequestLib::instance().init(kId, kPw, "https://127.0.0.1:" + std::to_string(port), "77");
  auto& lib = RequestLib::instance();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(1500ms);  // past the server's idle limit
    EXPECT_EQ(lib.get_poll_job("c-1").status_code, 200);
  }
  EXPECT_EQ(lib.post_ping_client({{"a", 1}}).status_code, 200);
  EXPECT_TRUE(pauses_.taken().empty());  // no call failed and was tried again
  EXPECT_EQ(cloud.count("poll"), 3);
  EXPECT_EQ(distinct(call_peers(cloud.requests())).size(), 3u);
}

TEST_F(CloudTest, AGenericCallThatChangesSomethingHasAConnectionOfItsOwn) {
  init();
  auto& lib = RequestLib::instance();
  ASSERT_EQ(lib.get_poll_job("c-1").status_code, 200);
  struct Case {
    std::string method;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"POST", lib.url_man()->get_legal_hold_ping_url()},
      {"POST", lib.url_man()->get_legal_hold_ping_url()},
      {"PATCH", lib.url_man()->get_legal_hold_update_job_url()},
  };
  for (const auto& c : cases) {
    CallOptions options;
    options.body = "{}";
    EXPECT_EQ(lib.request(c.method, c.url, options).status_code, 200) << c.method;
  }
  ASSERT_EQ(lib.get_poll_job("c-1").status_code, 200);
  const auto requests = peer_.cloud().requests();
  const auto peers = call_peers(requests);
  ASSERT_EQ(peers.size(), 6u);  // token, poll, POST, POST, PATCH, poll
  EXPECT_EQ(distinct(peers).size(), 4u);
  EXPECT_EQ(peers[1], peers[0]);
  EXPECT_EQ(peers[5], peers[0]);  // the kept connection is still there
  // Each new connection resumed the TLS session of the first.
  int resumed = 0;
  for (const auto& r : requests) {
    if (r["route"] != "directory" && r["tls_resumed"].get<bool>()) ++resumed;
  }
  EXPECT_FALSE(requests[1]["tls_resumed"].get<bool>()) << requests[1];  // the token request
  EXPECT_EQ(resumed, 3);
}

}  // namespace
}  // namespace quillon
