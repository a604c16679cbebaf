// The cloud's test peers as libcurl meets them: the outcomes the request
// layer's tests build on (status, CURLcode and the proxy's CONNECT answer).
#include "support/cloud_peers.h"

#include <gtest/gtest.h>
#include <quillon_curl_renames.h>  // curl.h, and the bundled libcurl's names

#include <string>

#include "support/temp_dir.h"

namespace quillon::testing {
namespace {

struct Outcome {
  CURLcode code;
  long status;
  long connect_code;
  std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

class CloudPeers : public ::testing::Test {
 protected:
  Outcome get_token(const std::string& proxy = "", const std::string& ca = "") {
    CURL* h = curl_easy_init();
    Outcome o{};
    const std::string url = peer_.url() + "/token";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "grant_type=client_credentials&scope=read");
    curl_easy_setopt(h, CURLOPT_USERPWD, "id-1:pw-1");
    curl_easy_setopt(h, CURLOPT_CAINFO, (ca.empty() ? peer_.ca().ca_file.string() : ca).c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &o.body);
    o.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &o.status);
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &o.connect_code);
    curl_easy_cleanup(h);
    return o;
  }

  TempDir dir_;
  FakeCloudPeer peer_{dir_.path()};
  Tinyproxy proxy_{dir_.path() / "proxy"};
};

TEST_F(CloudPeers, ProxyCredentialsDecideTheTunnel) {
  struct Case {
    std::string proxy;
    CURLcode code;
    long status;
    long connect_code;
  };
  const Case cases[] = {
      {"", CURLE_OK, 200, 0},
      {proxy_.url(), CURLE_OK, 200, 200},
      {proxy_.bare_url(), CURLE_RECV_ERROR, 0, 407},
      {proxy_.url(std::nullopt, "wrong"), CURLE_RECV_ERROR, 0, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const Outcome o = get_token(c.proxy);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.connect_code, c.connect_code);
    if (c.code == CURLE_OK) {
      EXPECT_EQ(o.status, c.status);
      EXPECT_NE(o.body.find("fake-token-"), std::string::npos) << o.body;
    }
  }
  EXPECT_EQ(peer_.cloud().count("token"), 2);
  EXPECT_EQ(proxy_.tunnels(), 1);
  const auto requests = peer_.cloud().requests();
  EXPECT_EQ(requests.at(1).at("auth").at("user"), "id-1");
  EXPECT_EQ(requests.at(1).at("body"), "grant_type=client_credentials&scope=read");
}

TEST_F(CloudPeers, StoppedProxyIsRefused) {
  proxy_.stop();
  EXPECT_FALSE(proxy_.running());
  const Outcome o = get_token(proxy_.url());
  EXPECT_EQ(o.code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(peer_.cloud().count("token"), 0);
}

TEST_F(CloudPeers, AnswerCutShortAndUntrustedCa) {
  peer_.cloud().set_scenario(dev::parse_scenario(
      nlohmann::ordered_json::parse(R"({"routes": {"token": {"cut": true}}})")));
  EXPECT_EQ(get_token().code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(get_token().code, CURLE_OK);
  const TestCa other(dir_.path() / "other", "Other CA");
  EXPECT_EQ(get_token("", other.ca_file.string()).code, CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
}  // namespace quillon::testing
