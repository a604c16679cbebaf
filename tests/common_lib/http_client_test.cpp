#include "common_lib/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/base/qx_client_params.h"
#include "loopback_server.h"

namespace {

using quillon::AnswerTooLarge;
using quillon::ConnectionFailure;
using quillon::ConnectionPool;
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

TEST(SendRequest, HandsBackAnyStatusWithBody) {
  LoopbackServer server([](LoopbackServer&, httplib::Server& s) {
    s.Get("/status", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content(R"({"b": 1, "a": [2]})", "application/json");
    });
    s.Get("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>not json</html>", "text/html");
    });
  });
  HttpRequest request;
  request.url = server.url("/status");
  const auto response = send_request(request);
  EXPECT_EQ(response.status_code, 500);
  EXPECT_EQ(response.url, server.url("/status"));
  EXPECT_EQ(response.json().begin().key(), "b");  // member order kept
  EXPECT_EQ(response.json()["a"][0], 2);

  request.url = server.url("/html");
  const auto html = send_request(request);
  EXPECT_EQ(html.text, "<html>not json</html>");
  EXPECT_THROW(html.json(), nlohmann::json::parse_error);
}

// A redirect would carry the body and the credentials to wherever the peer
// points; it is handed back as an answer, and its target never hears of it.
TEST(SendRequest, RedirectsAreAnswersNotFollowed) {
  LoopbackServer elsewhere;
  for (const int status : {301, 302, 303, 307, 308}) {
    LoopbackServer server([&elsewhere, status](LoopbackServer&, httplib::Server& s) {
      s.Post("/client", [&elsewhere, status](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(elsewhere.url("/stolen"), status);
      });
    });
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/client");
    request.body = "client_token=body-secret";
    request.auth = std::make_shared<const quillon::HttpBasicAuth>("id", "pw");
    const auto response = send_request(request);
    EXPECT_EQ(response.status_code, status);
    EXPECT_EQ(response.url, server.url("/client"));
  }
  EXPECT_TRUE(elsewhere.seen().empty());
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

// A peer that streams a body the way a test asks, on plain httplib (which
// writes as the provider produces, unlike the whole-request server), and
// counts the body bytes it managed to hand to the connection.
class StreamingPeer {
 public:
  enum class Kind { Declared, Chunked, Trickle };

  StreamingPeer(Kind kind, std::size_t length) {
    server_.Get("/", [this, kind, length](const httplib::Request&, httplib::Response& res) {
      auto provide = [this, kind, length](std::size_t, httplib::DataSink& sink) {
        const std::string piece(kind == Kind::Trickle ? 2 : 16 * 1024, ' ');
        const std::size_t n =
            kind == Kind::Declared ? std::min(piece.size(), length - sent_) : piece.size();
        if (n == 0 || stopping_) return false;
        if (!sink.write(piece.data(), n)) return false;
        sent_ += n;
        if (kind == Kind::Trickle) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
      };
      if (kind == Kind::Declared) {
        res.set_content_provider(length, "application/json",
                                 [provide](std::size_t offset, std::size_t, httplib::DataSink& s) {
                                   return provide(offset, s);
                                 });
      } else {
        res.set_chunked_content_provider("application/json", provide);
      }
    });
    // A small send buffer: sent() then counts what the client took, not what
    // the system queued for it.
    server_.set_socket_options([](socket_t sock) {
      const int size = 16 * 1024;
      setsockopt(sock, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StreamingPeer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  StreamingPeer(const StreamingPeer&) = delete;
  StreamingPeer& operator=(const StreamingPeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::size_t sent() const { return sent_; }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<std::size_t> sent_{0};
  std::atomic<bool> stopping_{false};
};

TEST(SendRequest, AnswersPastTheCapStopWhileArriving) {
  constexpr std::size_t cap = 256 * 1024;
  constexpr std::size_t slack = 64 * 1024;
  struct Case {
    const char* name;
    StreamingPeer::Kind kind;
    std::size_t length;
    bool too_large;
  };
  const std::vector<Case> cases = {
      {"declared 1 GiB", StreamingPeer::Kind::Declared, std::size_t{1} << 30, true},
      {"declared one byte over", StreamingPeer::Kind::Declared, cap + 1, true},
      {"declared exactly the cap", StreamingPeer::Kind::Declared, cap, false},
      {"chunked without end", StreamingPeer::Kind::Chunked, 0, true},
  };
  for (const auto& c : cases) {
    StreamingPeer peer(c.kind, c.length);
    HttpRequest request;
    request.url = peer.url();
    request.max_answer_bytes = cap;
    if (c.too_large) {
      try {
        send_request(request);
        ADD_FAILURE() << c.name << ": no failure";
      } catch (const ConnectionFailure& e) {
        ADD_FAILURE() << c.name << ": a connection failure: " << e.what();
      } catch (const AnswerTooLarge& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(cap)), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(send_request(request).text.size(), cap) << c.name;
    }
    EXPECT_LE(peer.sent(), cap + slack) << c.name;
  }
}

TEST(SendRequest, WithoutACapOfItsOwnTheCloudCapHolds) {
  StreamingPeer peer(StreamingPeer::Kind::Chunked, 0);
  HttpRequest request;
  request.url = peer.url();
  EXPECT_THROW(send_request(request), AnswerTooLarge);
  EXPECT_LE(peer.sent(), static_cast<std::size_t>(quillon::CLOUD_ANSWER_MAX_BYTES) + 64 * 1024);
}

// A peer trickling bytes moves below any real answer's speed: the stall
// limit ends it long before the total limit would.
TEST(SendRequest, TricklingAnswerIsAStall) {
  StreamingPeer peer(StreamingPeer::Kind::Trickle, 0);
  HttpRequest request;
  request.url = peer.url();
  request.stall_timeout = 1s;
  request.total_timeout = 60s;
  EXPECT_THROW(send_request(request), RequestTimeout);
  EXPECT_LT(peer.sent(), 40u);  // at 2 bytes every half second: well under 10 s
}

TEST(SendRequest, TotalLimitEndsAnAnswerThatKeepsMoving) {
  StreamingPeer peer(StreamingPeer::Kind::Chunked, 0);
  HttpRequest request;
  request.url = peer.url();
  request.max_answer_bytes = std::numeric_limits<long long>::max();
  request.total_timeout = 500ms;
  EXPECT_THROW(send_request(request), RequestTimeout);
}

TEST(Session, StaysUsableAfterAnAnswerPastTheCap) {
  StreamingPeer endless(StreamingPeer::Kind::Chunked, 0);
  LoopbackServer normal;
  quillon::Session session;
  for (int round = 0; round < 2; ++round) {
    HttpRequest huge;
    huge.url = endless.url();
    huge.max_answer_bytes = 64 * 1024;
    EXPECT_THROW(session.request(huge), AnswerTooLarge);
    HttpRequest small;
    small.url = normal.url("/info");
    small.max_answer_bytes = 64 * 1024;
    EXPECT_EQ(session.request(small).text, R"({"ok": true})");
  }
}

// --- the pool of kept connections
// A keep-alive server (LoopbackServer serves one request per connection) that
// answers each request with the client's port: one per connection.
class PortServer {
 public:
  PortServer() {
    server_.set_keep_alive_max_count(100000);
    server_.set_tcp_nodelay(true);
    server_.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~PortServer() {
    server_.stop();
    thread_.join();
  }
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;

  HttpRequest request(bool reuse) const {
    HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + "/port";
    r.reuse_connection = reuse;
    return r;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string port_of(ConnectionPool& pool, const HttpRequest& request) {
  const auto response = pool.send(request);
  EXPECT_EQ(response.status_code, 200);
  return response.text;
}

TEST(ConnectionPool, OnlyRequestsThatMaySayTravelOnAKeptConnection) {
  PortServer server;
  ConnectionPool pool(2);
  const std::string kept = port_of(pool, server.request(true));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(port_of(pool, server.request(true)), kept);
  std::set<std::string> own;
  for (int i = 0; i < 3; ++i) own.insert(port_of(pool, server.request(false)));
  EXPECT_EQ(own.size(), 3u);
  EXPECT_FALSE(own.contains(kept));
  EXPECT_EQ(port_of(pool, server.request(true)), kept);
}

TEST(ConnectionPool, AHandleServesItsOwnRouteAndTheOldestIdleOneGoes) {
  PortServer server;
  ConnectionPool pool(1);
  const HttpRequest plain = server.request(true);
  HttpRequest other = plain;
  other.native_ca = true;  // other trust settings: another route
  const std::string first = port_of(pool, plain);
  EXPECT_EQ(port_of(pool, plain), first);
  const std::string second = port_of(pool, other);
  EXPECT_NE(second, first);
  EXPECT_EQ(port_of(pool, other), second);
  // One handle kept: the first route's went when the second's came back.
  const std::string third = port_of(pool, plain);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
}

TEST(SplitProxyUrl, CredentialsAsTypedAtTheLastAtAndFirstColon) {
  struct Case {
    std::string url;
    std::string bare;
    std::optional<std::string> user;
    std::optional<std::string> password;
  };
  const std::vector<Case> cases = {
      {"http://u:p@127.0.0.1:3128", "http://127.0.0.1:3128", "u", "p"},
      {"http://u:p@ss@127.0.0.1:3128", "http://127.0.0.1:3128", "u", "p@ss"},
      {"http://u:%41:b/c?d#e@h:1", "http://h:1", "u", "%41:b/c?d#e"},
      {"http://u%40x:\xc3\xa9@h:1", "http://h:1", "u%40x", "\xc3\xa9"},
      {"http://u:@h:1", "http://h:1", "u", ""},
      {"http://u@h:1", "http://h:1", "u", ""},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = quillon::split_proxy_url(c.url);
    EXPECT_EQ(parts.url, c.bare) << c.url;
    EXPECT_EQ(parts.user, c.user) << c.url;
    EXPECT_EQ(parts.password, c.password) << c.url;
  }
}

TEST(ProxyFor, ARoadWithAProxySendsEveryRequestThroughIt) {
  const quillon::ProxyMap https_only{{"https", "http://p:1"}};
  const quillon::ProxyMap both{{"http", "http://plain:1"}, {"https", "http://tls:1"}};
  EXPECT_EQ(quillon::proxy_for(https_only, "https://a/"), "http://p:1");
  EXPECT_EQ(quillon::proxy_for(https_only, "http://a/"), "http://p:1");
  EXPECT_EQ(quillon::proxy_for(https_only, "HTTP://a/"), "http://p:1");
  EXPECT_EQ(quillon::proxy_for(both, "http://a/"), "http://plain:1");
  EXPECT_EQ(quillon::proxy_for(both, "https://a/"), "http://tls:1");
  EXPECT_EQ(quillon::proxy_for({}, "http://a/"), std::nullopt);
  EXPECT_EQ(quillon::proxy_for({{"https", ""}}, "http://a/"), std::nullopt);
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
