// The engine-independent rules of the window platform: which origin a page
// has, what a frame may navigate to, when a bridge call is answered, and the
// form of a page's request.
#include "ui/webview_window.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillon::ui::webview {
namespace {

using Json = nlohmann::ordered_json;

TEST(WebviewOrigin, OfAnAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:5001", "http://localhost:5001"},
      {"http://localhost:5001/", "http://localhost:5001"},
      {"http://LocalHost:5001/page?x=1#top", "http://localhost:5001"},
      {"HTTP://localhost:5001", "http://localhost:5001"},
      {"http://localhost:80/", "http://localhost"},
      {"https://localhost:443/", "https://localhost"},
      {"https://localhost:80/", "https://localhost:80"},
      {"http://[::1]:5001/", "http://[::1]:5001"},
      {"http://localhost:5001?q", "http://localhost:5001"},
      {"http://localhost:5001#f", "http://localhost:5001"},
      // Addresses that name no origin the bridge could trust.
      {"http://user@localhost:5001/", ""},
      {"http://localhost:5001@evil.example/", ""},
      {"http://localhost:65536/", ""},
      {"http://localhost:50x1/", ""},
      {"http://:5001/", ""},
      {"http://[::1/", ""},
      {"ftp://localhost:5001/", ""},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"blob:http://localhost:5001/1234", ""},
      {"javascript:alert(1)", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

TEST(WebviewOrigin, NavigationAndCallsStayOnTheTrustedOrigin) {
  const std::string trusted = "http://localhost:5001";
  struct Case {
    const char* url;
    bool navigate;
    bool call;
  };
  const Case cases[] = {
      {"http://localhost:5001/", true, true},
      {"http://localhost:5001/other/page?x", true, true},
      {"about:blank", true, false},
      {"about:srcdoc", true, false},
      {"http://localhost:5002/", false, false},
      {"http://localhost:50012/", false, false},
      {"http://localhost:5001.evil.example/", false, false},
      {"http://127.0.0.1:5001/", false, false},
      {"https://localhost:5001/", false, false},
      {"data:text/html,x", false, false},
      {"file:///etc/passwd", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(c.url, trusted), c.navigate) << c.url;
    EXPECT_EQ(call_allowed(c.url, trusted), c.call) << c.url;
  }
  // A window whose address names no origin answers nobody.
  EXPECT_FALSE(call_allowed("", ""));
  EXPECT_FALSE(call_allowed("about:blank", ""));
  EXPECT_FALSE(navigation_allowed("http://localhost:5001/", ""));
}

TEST(WebviewBridge, RequestForm) {
  const BridgeRequest r = parse_bridge_request(R"({"operation": "encrypt_data", "args": [42]})");
  EXPECT_EQ(r.operation, "encrypt_data");
  EXPECT_EQ(r.args, Json::parse("[42]"));
  EXPECT_EQ(parse_bridge_request(R"({"operation": "get_token"})").args, Json::array());
  for (const char* bad :
       {"", "{", "[]", "null", R"({"args": []})", R"({"operation": 1})",
        R"({"operation": "x", "args": {}})", R"({"operation": "x", "args": 1})"}) {
    EXPECT_THROW(parse_bridge_request(bad), std::invalid_argument) << bad;
  }
}

class ScriptedApi : public JsApi {
 public:
  std::vector<std::string> operation_names() const override { return {"ok", "throws"}; }
  std::optional<Json> call(std::string_view operation, const Json& args) override {
    if (operation == "throws") throw std::runtime_error("boom");
    return args;
  }
};

TEST(WebviewBridge, OnlyTheBridgesOwnOperationsAreAnswered) {
  ScriptedApi api;
  EXPECT_EQ(answer_request(&api, {"ok", Json::parse("[1]")}), Json::parse("[1]"));
  EXPECT_EQ(answer_request(&api, {"toString", Json::array()}), std::nullopt);
  EXPECT_EQ(answer_request(&api, {"throws", Json::array()}), std::nullopt);
  EXPECT_EQ(answer_request(nullptr, {"ok", Json::array()}), std::nullopt);
}

TEST(WebviewBridge, ScriptNamesTheOperationsAndTheOriginAsJson) {
  const std::string script =
      bridge_script({"get_token", "enc\"rypt"}, "http://localhost:5001", "(r) => r");
  EXPECT_NE(script.find(R"(["get_token","enc\"rypt"])"), std::string::npos);
  EXPECT_NE(script.find(R"(window.location.origin !== "http://localhost:5001")"),
            std::string::npos);
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);
  EXPECT_NE(script.find(R"(new Error("no result"))"), std::string::npos);
}

}  // namespace
}  // namespace quillon::ui::webview
