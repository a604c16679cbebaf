#include "common_lib/local_service/flask_rest_lib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/protect/common_utils_protect.h"
#include "loopback_server.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"

namespace {

using quillon::FlaskRestLib;
using quillon::FormArgs;
using quillon::FormFields;
using quillon::FormValue;
using quillon::testing::LoopbackServer;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Each test gets its own working folder, and so its own data folder and
// internal configuration file.
class FlaskRestLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    quillon::testing::reset_app_paths();
    std::filesystem::create_directories(quillon::APPLICATION_DATA_SAVE_PATH());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_cwd_);
    quillon::testing::reset_app_paths();
  }

  // Stores the token through a short-lived parser; the library under test has to find it again
  // through the configuration, not through shared memory.
  static void set_token(const std::string& token) {
    quillon::config::InternalConfigParser().set_token(token);
  }

 private:
  quillon::testing::TempDir dir_;
  std::filesystem::path previous_cwd_;
};

// A visible stand-in for the platform protection, so the wire shows which
// text was protected.
std::optional<std::string> mark(std::string_view text) {
  return "P(" + std::string(text) + ")";
}

// The form as the server received it, decoded, in order.
FormFields decode_form(const std::string& body) {
  FormFields fields;
  if (body.empty()) return fields;
  httplib::detail::split(
      body.data(), body.data() + body.size(), '&', [&fields](const char* b, const char* e) {
        const std::string pair(b, e);
        // The pair is cut at its first "=" before decoding, so an encoded "=" or "&" inside a
        // value cannot split it. The true flag also turns "+" into a space:
        // "proxy_password=P%28p+w%29" gives "P(p w)".
        const auto eq = pair.find('=');
        fields.emplace_back(httplib::detail::decode_url(pair.substr(0, eq), true),
                            httplib::detail::decode_url(pair.substr(eq + 1), true));
      });
  return fields;
}

TEST(FormValueText, TextFormsOfEveryKind) {
  // The expected texts follow Python's str(): True, None, and lists with quoted items. A string
  // holding only a single quote switches to double quotes, while one holding both kinds keeps
  // single quotes and escapes the inner one. 9007199254740993 is 2^53 + 1, which a detour through
  // a double would round to ...992.
  const std::vector<std::pair<FormValue, std::string>> cases = {
      {FormValue("plain text"), "plain text"},
      {FormValue(""), ""},
      {FormValue(true), "True"},
      {FormValue(false), "False"},
      {FormValue(std::nullopt), "None"},
      {FormValue(std::optional<std::string>()), "None"},
      {FormValue(7), "7"},
      {FormValue(-42), "-42"},
      {FormValue(std::int64_t{9007199254740993}), "9007199254740993"},
      {FormValue(FormValue::List{1, 2}), "[1, 2]"},
      {FormValue(FormValue::List{"a", "b"}), "['a', 'b']"},
      {FormValue(FormValue::List{}), "[]"},
      {FormValue(FormValue::List{"it's"}), "[\"it's\"]"},
      {FormValue(FormValue::List{"say \"hi\" it's"}), R"(['say "hi" it\'s'])"},
      {FormValue(FormValue::List{"a\\b\n"}), R"(['a\\b\n'])"},
      {FormValue(FormValue::List{true, std::nullopt, FormValue::List{1, "x"}}),
       "[True, None, [1, 'x']]"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(value.text(), expected);
  }
}

TEST(EncryptParams, ProtectsTextFormsInOrder) {
  // Protection works on the text form, so the flag reaches it as "False" and the list as the
  // single text "[1, 2]", not item by item.
  const FormArgs args = {
      {"client_token", "t"}, {"is_proxy_enabled", false}, {"jobIds", FormValue::List{1, 2}}};
  const FormFields expected = {
      {"client_token", "P(t)"}, {"is_proxy_enabled", "P(False)"}, {"jobIds", "P([1, 2])"}};
  EXPECT_EQ(FlaskRestLib::encrypt_params(args, mark), expected);
}

TEST(EncryptParams, FailsWhenAnyValueCannotBeProtected) {
  // Accepts the first value and refuses the second, so the failure comes partway through the
  // fields. One refused value must fail the whole call, and the message has to name the field
  // concerned.
  const auto refuse_empty = [](std::string_view text) -> std::optional<std::string> {
    if (text.empty()) return std::nullopt;
    return std::string(text);
  };
  try {
    FlaskRestLib::encrypt_params({{"proxy_ip", "1.2.3.4"}, {"proxy_password", ""}}, refuse_empty);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("proxy_password"), std::string::npos) << e.what();
  }
}

TEST_F(FlaskRestLibTest, WithoutPortUsesThePortOfAFreshInternalFile) {
  // Without a port the library takes the one in the internal file, 5001 when that file is new. A
  // port of 0 counts as none given, even with another base address, while 6123 is used as it
  // stands.
  const FlaskRestLib lib;
  EXPECT_EQ(lib.get_url(), "http://localhost:5001");
  EXPECT_EQ(lib.get_url("/info"), "http://localhost:5001/info");
  EXPECT_EQ(FlaskRestLib(0, "http://127.0.0.1:").get_url("/job"), "http://127.0.0.1:5001/job");
  EXPECT_EQ(FlaskRestLib(6123).get_url("/client"), "http://localhost:6123/client");
}

TEST_F(FlaskRestLibTest, InfoRequestCarriesNoBodyAndNoToken) {
  LoopbackServer server([](LoopbackServer& self, httplib::Server& s) {
    s.Get("/info", [&self](const httplib::Request& req, httplib::Response& res) {
      self.remember(req);
      res.status = 503;  // handed back as it is
      res.set_content(R"({"data": {"client_version": "2.0.4"}})", "application/json");
    });
  });
  const auto response = FlaskRestLib(server.port(), "http://127.0.0.1:").get_info();
  EXPECT_EQ(response.status_code, 503);
  EXPECT_EQ(response.json()["data"]["client_version"], "2.0.4");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  // An empty content type shows that no form was attached at all, not merely an empty one.
  EXPECT_EQ(seen[0].content_type, "");
}

TEST_F(FlaskRestLibTest, WithoutPlatformProtectionNothingIsSent) {
  // Only meaningful where encrypt_data yields nothing; elsewhere the calls below would succeed in
  // protecting their values.
  if (quillon::encrypt_data("probe")) GTEST_SKIP() << "this platform protects secrets";
  LoopbackServer server;
  const FlaskRestLib lib(server.port(), "http://127.0.0.1:");
  EXPECT_THROW(lib.client_create("reg-token"), std::runtime_error);
  EXPECT_THROW(lib.get_job_worker_mapping(), std::runtime_error);
  EXPECT_THROW(FlaskRestLib::get_args({{"key", "x"}}), std::runtime_error);
  // Must come before get_info, which does reach the server. An empty record shows that the calls
  // above failed before sending anything, not after.
  EXPECT_TRUE(server.seen().empty());
  // The info request needs no protection and still works.
  EXPECT_EQ(lib.get_info().status_code, 200);
}

// One row per call: what to invoke, and the request the server should then have recorded.
struct OperationCase {
  const char* name;
  std::function<void(const FlaskRestLib&)> call;
  std::string method;
  std::string path;
  FormFields fields;  // protected texts, token excluded
};

TEST_F(FlaskRestLibTest, EachOperationSendsItsFieldsInOrderWithTokenLast) {
  const Json payload = {{"status", "done"}, {"files", Json::array({"r\xc3\xa9sum\xc3\xa9"})}};
  const std::vector<OperationCase> cases = {
      {"client_create with only a token",
       [](const FlaskRestLib& l) { l.client_create("reg"); },
       "POST",
       "/client",
       {{"client_token", "P(reg)"},
        {"is_proxy_enabled", "P(False)"},
        {"proxy_ip", "P()"},
        {"proxy_port", "P()"},
        {"proxy_username", "P()"},
        {"proxy_password", "P()"}}},
      {"client_create with a proxy",
       [](const FlaskRestLib& l) { l.client_create("reg", true, "10.0.0.1", "3128", "u", "p w"); },
       "POST",
       "/client",
       {{"client_token", "P(reg)"},
        {"is_proxy_enabled", "P(True)"},
        {"proxy_ip", "P(10.0.0.1)"},
        {"proxy_port", "P(3128)"},
        {"proxy_username", "P(u)"},
        {"proxy_password", "P(p w)"}}},
      {"client_edit without a token",
       [](const FlaskRestLib& l) { l.client_edit(); },
       "PUT",
       "/client",
       {{"client_token", "P(None)"},
        {"is_proxy_enabled", "P(False)"},
        {"proxy_ip", "P()"},
        {"proxy_port", "P()"},
        {"proxy_username", "P()"},
        {"proxy_password", "P()"}}},
      {"client_update",
       [](const FlaskRestLib& l) { l.client_update("desk-7"); },
       "PATCH",
       "/client",
       {{"client_name", "P(desk-7)"}}},
      {"post_completed_job",
       [&payload](const FlaskRestLib& l) { l.post_completed_job(7, payload); },
       "POST",
       "/job",
       {{"job_id", "P(7)"},
        {"payload", R"(P({"status": "done", "files": ["r\u00e9sum\u00e9"]}))"}}},
      {"get_job_worker_mapping",
       [](const FlaskRestLib& l) { l.get_job_worker_mapping(); },
       "GET",
       "/job/worker",
       {}},
      {"post_job_worker_mapping",
       [](const FlaskRestLib& l) { l.post_job_worker_mapping(4100, 12, 4000); },
       "POST",
       "/job/worker",
       {{"qxProcessId", "P(4100)"}, {"jobId", "P(12)"}, {"qxParentProcessId", "P(4000)"}}},
      {"put_job_worker_mapping",
       [](const FlaskRestLib& l) { l.put_job_worker_mapping(4101, 12, 4000); },
       "PUT",
       "/job/worker",
       {{"qxProcessId", "P(4101)"}, {"jobId", "P(12)"}, {"qxParentProcessId", "P(4000)"}}},
      {"delete_job_worker_mapping",
       [](const FlaskRestLib& l) {
         // Both ids travel in one jobIds field, as the text "[1, 2]", rather than as a repeated
         // field.
         l.delete_job_worker_mapping({1, 2});
       },
       "DELETE",
       "/job/worker",
       {{"jobIds", "P([1, 2])"}}},
      {"patch_internal_config",
       [](const FlaskRestLib& l) { l.patch_internal_config("show_fd_access", "False"); },
       "PATCH",
       "/config",
       {{"key", "P(show_fd_access)"}, {"value", "P(False)"}}},
  };
  set_token("tok-1");
  LoopbackServer server;
  FlaskRestLib lib(server.port(), "http://127.0.0.1:");
  // With mark in place the requests go out on every platform, including those where the real
  // protection yields nothing.
  lib.set_protection(mark);
  for (const auto& c : cases) c.call(lib);

  const auto seen = server.seen();
  // Stops the test if a request is missing or doubled, since the loop pairs calls and requests by
  // position and indexes seen without a further check.
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    FormFields expected = c.fields;
    // The token is added here for every row, so the comparison also proves that it comes last,
    // that it is protected like the other values and that GET and DELETE carry it too.
    expected.emplace_back("token", "P(tok-1)");
    EXPECT_EQ(seen[i].method, c.method) << c.name;
    EXPECT_EQ(seen[i].path, c.path) << c.name;
    EXPECT_EQ(seen[i].content_type, "application/x-www-form-urlencoded") << c.name;
    EXPECT_EQ(decode_form(seen[i].body), expected) << c.name;
  }
}

TEST_F(FlaskRestLibTest, TokenIsReadAfreshForEachRequest) {
  LoopbackServer server;
  FlaskRestLib lib(server.port(), "http://127.0.0.1:");
  lib.set_protection(mark);
  set_token("first");
  lib.client_update("a");
  // The same library object stays in use, so a token remembered from construction or from the
  // first request would show up as "P(first)" in the second body.
  set_token("second");
  lib.client_update("b");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(decode_form(seen[0].body).back(),
            (std::pair<std::string, std::string>("token", "P(first)")));
  EXPECT_EQ(decode_form(seen[1].body).back(),
            (std::pair<std::string, std::string>("token", "P(second)")));
  // The token comes back as stored, without protection; that is applied only when a request is
  // built.
  EXPECT_EQ(FlaskRestLib::get_token(), "second");
}

// Protected values are Base64 text; "+", "/" and "=" must survive the form.
TEST_F(FlaskRestLibTest, Base64CharactersSurviveTheForm) {
  LoopbackServer server;
  FlaskRestLib lib(server.port(), "http://127.0.0.1:");
  // Every value gets the same protected text, so the name and the token must look alike on the
  // wire.
  lib.set_protection([](std::string_view) { return std::optional<std::string>("a+b/c=="); });
  lib.client_update("x");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Compared raw, because decoding first would hide the point: a bare "+" would be read as a
  // space, so it has to travel as %2B, with "/" as %2F and "=" as %3D.
  EXPECT_EQ(seen[0].body, "client_name=a%2Bb%2Fc%3D%3D&token=a%2Bb%2Fc%3D%3D");
}

TEST_F(FlaskRestLibTest, ClosedPortIsAConnectionFailure) {
  const quillon::testing::ClosedPort closed;
  // A refused connection has its own exception type, apart from the timeout below, so callers can
  // tell the two apart.
  EXPECT_THROW(FlaskRestLib(closed.port(), "http://127.0.0.1:").get_info(),
               quillon::ConnectionFailure);
}

TEST_F(FlaskRestLibTest, ServiceThatNeverAnswersTimesOut) {
  LoopbackServer server([](LoopbackServer& self, httplib::Server& s) {
    s.Get("/info", [&self](const httplib::Request&, httplib::Response&) { self.hang(); });
  });
  // The last argument limits the wait to 300 ms. The connection itself succeeds and only the
  // answer is missing, which must be reported as RequestTimeout.
  FlaskRestLib lib(server.port(), "http://127.0.0.1:", 300ms);
  EXPECT_THROW(lib.get_info(), quillon::RequestTimeout);
}

}  // namespace
