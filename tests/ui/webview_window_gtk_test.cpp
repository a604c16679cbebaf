// The window platform in the real engine (WebKitGTK), on a display of the
// test's own: the page's calls reach the bridge and come back, failures are
// told apart from null, and nothing of another origin loads or is answered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ui/window_support.h"

namespace quillon::ui::webview {
namespace {

using Json = nlohmann::ordered_json;
using testing::front_end_log;
using testing::PageServer;
using testing::run_window;

class TestApi : public JsApi {
 public:
  std::vector<std::string> operation_names() const override { return {"echo", "nothing", "fail"}; }
  std::optional<Json> call(std::string_view operation, const Json& args) override {
    if (operation == "echo") return args;
    if (operation == "nothing") return Json(nullptr);
    return std::nullopt;
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { front_end_log(); }

  TestApi api_;
  PageServer server_;
};

TEST_F(WindowTest, PageCallsTheBridgeAndTellsNoResultFromNull) {
  server_.page("/", R"(<!doctype html><script>
(async () => {
  const api = window.quillon.api;
  const out = {names: Object.keys(api)};
  out.echo = await api.echo('text', 42, 4.5, true, null, undefined, [1, 'a'], {k: 'v'}, '\u00e9');
  out.nothing = await api.nothing();
  try { out.fail = await api.fail(); } catch (e) { out.fail = e.message; }
  try { out.raw = await window.webkit.messageHandlers.quillon.postMessage('{oops');
  } catch (e) { out.raw = 'rejected'; }
  out.frozen = Object.isFrozen(window.quillon) && Object.isFrozen(api);
  window.quillon = null;
  out.kept = window.quillon !== null;
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>)");
  const auto window = create_window("bridge", server_.own("/"), &api_, false, 400, 300);
  std::optional<std::string> report;
  run_window(window, [&] { report = server_.wait_report(); });
  ASSERT_TRUE(report);
  const Json out = Json::parse(*report);
  EXPECT_EQ(out["names"], Json::parse(R"(["echo", "nothing", "fail"])"));
  EXPECT_EQ(out["echo"],
            Json::parse(R"(["text", 42, 4.5, true, null, null, [1, "a"], {"k": "v"}, "é"])"));
  EXPECT_TRUE(out["nothing"].is_null());
  EXPECT_EQ(out["fail"], "no result");
  EXPECT_EQ(out["raw"], "rejected");
  EXPECT_EQ(out["frozen"], true);
  EXPECT_EQ(out["kept"], true);
  EXPECT_EQ(front_end_log().count("A page sent a malformed bridge request."), 1u);
}

TEST_F(WindowTest, NothingOfAnotherOriginLoadsOrGetsAnAnswer) {
  // Had any of these loaded, it would call the bridge and report.
  const std::string foreign_page = R"(<!doctype html><script>
(async () => {
  let got = 'no bridge';
  try { got = JSON.stringify(await window.webkit.messageHandlers.quillon.postMessage(
      JSON.stringify({operation: 'echo', args: ['leak']}))); } catch (e) { got = 'rejected'; }
  await fetch('/report', {method: 'POST', body: 'foreign: ' + got});
})();
</script>)";
  for (const char* path :
       {"/foreign/frame", "/foreign/redirected", "/foreign/popup", "/foreign/page"}) {
    server_.page(path, foreign_page);
  }
  server_.redirect("/to-foreign", server_.foreign("/foreign/redirected"));
  server_.page("/", R"(<!doctype html>
<iframe src=")" + server_.foreign("/foreign/frame") +
                        R"("></iframe>
<iframe src="/to-foreign"></iframe>
<iframe src="data:text/html,<script>fetch(')" +
                        server_.own("/report") +
                        R"(', {method: 'POST', body: 'data frame'})</script>"></iframe>
<script>
window.open(')" + server_.foreign("/foreign/popup") +
                        R"(');
window.addEventListener('load', async () => {
  await fetch('/report', {method: 'POST', body: 'own page'});
  location.href = ')" + server_.foreign("/foreign/page") +
                        R"(';
});
</script>)");
  const auto window = create_window("origins", server_.own("/"), &api_, true, 400, 300);
  auto& log = front_end_log();
  const std::string refused = "Refused navigation to another origin.Origin=http://127.0.0.1:" +
                              std::to_string(server_.port());
  std::optional<std::string> report;
  run_window(window, [&] {
    report = server_.wait_report();
    EXPECT_TRUE(log.wait_for("Refused navigation to another origin.Origin=\n"));
    // The frame, the redirect and the main frame's own navigation.
    EXPECT_TRUE(log.wait_count(refused, 3));
  });
  EXPECT_EQ(report, "own page");
  EXPECT_EQ(log.count(refused), 3u);
  EXPECT_FALSE(server_.wait_report(1, std::chrono::seconds(0)));
  for (const auto& path : server_.paths()) EXPECT_EQ(path.find("/foreign/"), std::string::npos);
}

}  // namespace
}  // namespace quillon::ui::webview
