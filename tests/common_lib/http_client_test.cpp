#include "common_lib/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_server.h"

namespace {

using quillon::ConnectionFailure;
using quillon::HttpRequest;
using quillon::ProxyFailure;
using quillon::RequestFailure;
using quillon::RequestTimeout;
using quillon::send_request;
using quillon::testing::ClosedPort;
using quillon::testing::LoopbackServer;
using namespace std::chrono_literals;

TEST(UrlEncodeForm, EncodesAsHtmlForms) {
  const std::vector<std::pair<quillon::FormFields, std::string>> cases = {
      {{{"a b", "+/="}}, "a+b=%2B%2F%3D"},
      {{{"safe", "AZaz09_.-~"}}, "safe=AZaz09_.-~"},
      {{{"x", "*!'()"}}, "x=%2A%21%27%28%29"},
      {{{"k", ""}, {"\xc3\xa9&=", "%"}}, "k=&%C3%A9%26%3D=%25"},
      {{{"b64", "q+Zx/9w=="}, {"token", "Ab-_c"}}, "b64=q%2BZx%2F9w%3D%3D&token=Ab-_c"},
      {{}, ""},
  };
  for (const auto& [fields, expected] : cases) {
    EXPECT_EQ(quillon::url_encode_form(fields), expected);
  }
}

TEST(SendRequest, EveryVerbCarriesItsFormBody) {
  LoopbackServer server;
  const std::vector<std::string> verbs = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  for (const auto& verb : verbs) {
    HttpRequest request;
    request.method = verb;
    request.url = server.url("/job/worker");
    request.body = "token=abc%2B&x=1";
    const auto response = send_request(request);
    EXPECT_EQ(response.status_code, 200) << verb;
  }
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), verbs.size());
  for (std::size_t i = 0; i < verbs.size(); ++i) {
    EXPECT_EQ(seen[i].method, verbs[i]);
    EXPECT_EQ(seen[i].path, "/job/worker");
    EXPECT_EQ(seen[i].body, "token=abc%2B&x=1") << verbs[i];
    EXPECT_EQ(seen[i].content_type, "application/x-www-form-urlencoded") << verbs[i];
  }
}

TEST(SendRequest, WithoutBodySendsNoBodyHeaders) {
  LoopbackServer server;
  for (const std::string verb : {"GET", "POST"}) {
    HttpRequest request;
    request.method = verb;
    request.url = server.url("/info");
    send_request(request);
  }
  for (const auto& seen : server.seen()) {
    EXPECT_EQ(seen.body, "") << seen.method;
    EXPECT_EQ(seen.content_type, "") << seen.method;
  }
}

TEST(SendRequest, HandsBackAnyStatusWithBodyAndFinalUrl) {
  LoopbackServer server([](LoopbackServer&, httplib::Server& s) {
    s.Get("/old",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    s.Get("/new", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content(R"({"b": 1, "a": [2]})", "application/json");
    });
    s.Get("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>not json</html>", "text/html");
    });
  });
  HttpRequest request;
  request.url = server.url("/old");
  const auto response = send_request(request);
  EXPECT_EQ(response.status_code, 500);
  EXPECT_EQ(response.url, server.url("/new"));
  EXPECT_EQ(response.json().begin().key(), "b");  // member order kept
  EXPECT_EQ(response.json()["a"][0], 2);

  request.url = server.url("/html");
  const auto html = send_request(request);
  EXPECT_EQ(html.text, "<html>not json</html>");
  EXPECT_THROW(html.json(), nlohmann::json::parse_error);
}

TEST(SendRequest, ClosedPortIsAConnectionFailure) {
  const ClosedPort closed;
  HttpRequest request;
  request.url = closed.url("/info");
  request.connect_timeout = 10s;
  EXPECT_THROW(send_request(request), ConnectionFailure);
}

TEST(SendRequest, LateAnswerIsATimeoutNotAConnectionFailure) {
  LoopbackServer server([](LoopbackServer& self, httplib::Server& s) {
    s.Get("/slow", [&self](const httplib::Request&, httplib::Response&) { self.hang(); });
  });
  HttpRequest request;
  request.url = server.url("/slow");
  request.connect_timeout = 10s;
  request.total_timeout = 300ms;
  try {
    send_request(request);
    FAIL() << "no time-out";
  } catch (const ConnectionFailure& e) {
    FAIL() << "classified as a connection failure: " << e.what();
  } catch (const RequestTimeout&) {
  }
}

TEST(SendRequest, UnreachableProxyIsAProxyFailureWithoutItsCredentials) {
  LoopbackServer target;
  const ClosedPort proxy;
  const std::string proxy_port = std::to_string(proxy.port());
  HttpRequest request;
  request.method = "POST";
  request.url = target.url("/client");
  request.body = "client_token=body-secret";
  request.proxy_url = "http://proxy-user:pw-secret@127.0.0.1:" + proxy_port;
  try {
    send_request(request);
    FAIL() << "no failure";
  } catch (const ProxyFailure& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find("pw-secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("proxy-user"), std::string::npos) << message;
    EXPECT_EQ(message.find("body-secret"), std::string::npos) << message;
  }
  EXPECT_TRUE(target.seen().empty());
}

// A proxy that answers the tunnel request with anything but 2xx refuses it.
TEST(SendRequest, RefusedTunnelIsAProxyFailure) {
  LoopbackServer proxy;  // answers CONNECT with an error, as any plain server does
  HttpRequest request;
  request.url = "https://127.0.0.1:9/";
  request.proxy_url = proxy.url();
  EXPECT_THROW(send_request(request), ProxyFailure);
}

TEST(SendRequest, TargetCredentialsAndQueryStayOutOfMessages) {
  const ClosedPort closed;
  const std::string port = std::to_string(closed.port());
  HttpRequest request;
  request.url = "http://user:url-secret@127.0.0.1:" + port + "/p?key=query-secret";
  try {
    send_request(request);
    FAIL() << "no failure";
  } catch (const RequestFailure& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find("url-secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("query-secret"), std::string::npos) << message;
    EXPECT_NE(message.find("127.0.0.1:" + port + "/p"), std::string::npos) << message;
  }
}

}  // namespace

namespace quillon {
namespace {

TEST(HttpResponseJson, RefusesNestingDeepEnoughToExhaustTheStack) {
  const auto nested = [](int depth) {
    return "{\"data\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  HttpResponse res;
  res.text = nested(500);
  EXPECT_NO_THROW(res.json());
  // Brackets inside texts do not count.
  res.text = "{\"data\": \"" + std::string(100000, '[') + "\"}";
  EXPECT_NO_THROW(res.json());
  res.text = nested(200000);
  EXPECT_THROW(res.json(), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace quillon
