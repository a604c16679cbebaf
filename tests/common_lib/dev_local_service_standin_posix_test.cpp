// The development stand-in of the local service, hosted on a real loopback
// server and driven by the real client, with the DPAPI stand-in protecting
// every form value as on Windows. Built only where the stand-ins exist.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/local_service/flask_rest_lib.h"
#include "local_service.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"
#include "whole_request_server.h"

namespace {

using quillon::FlaskRestLib;
using quillon::HttpRequest;
using quillon::dev::LocalService;
using quillon::dev::ServiceOptions;
using Json = nlohmann::ordered_json;

// The stand-in platform places the data folder under ALLUSERSPROFILE, as
// Windows does; each test points it at its own folder.
class ScopedAllUsersProfile {
 public:
  explicit ScopedAllUsersProfile(const std::filesystem::path& dir) {
    // The old value is copied into a string because a later setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = ::getenv(NAME)) old_ = old;
    ::setenv(NAME, dir.c_str(), 1);
  }
  // A variable that was not set before is removed again and not left empty, as the two can mean
  // different things to later code.
  ~ScopedAllUsersProfile() {
    if (old_) {
      ::setenv(NAME, old_->c_str(), 1);
    } else {
      ::unsetenv(NAME);
    }
  }

 private:
  static constexpr const char* NAME = "ALLUSERSPROFILE";
  std::optional<std::string> old_;
};

class DevLocalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    quillon::testing::reset_app_paths();
    std::filesystem::create_directories(quillon::APPLICATION_DATA_SAVE_PATH());
    quillon::config::InternalConfigParser().set_token("internal-tok");
  }
  void TearDown() override {
    if (thread_.joinable()) {
      service_->shutdown();
      server_.stop();
      thread_.join();
    }
    std::filesystem::current_path(previous_cwd_);
    quillon::testing::reset_app_paths();
  }

  // The registration's cloud road has tests of its own (black-box, against
  // the fake cloud); these check the local link.
  void start(ServiceOptions options = {}) {
    options.reach_cloud = false;
    // The options are moved into the service, so a test has to fill them in before it calls
    // start().
    service_.emplace(std::move(options));
    service_->install(server_);
    // Binding happens on the test's thread, so port_ is set before the server thread exists and
    // client() needs no lock to read it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The loop after this line holds the test back until the server runs, so neither a request nor
    // the stop in TearDown can come too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Usable only after start(), since port_ is 0 until then.
  FlaskRestLib client() const { return FlaskRestLib(port_, "http://127.0.0.1:"); }

  // A form request built by hand, each value protected as the client does.
  quillon::HttpResponse send_form(const std::string& method, const std::string& path,
                                  const quillon::FormArgs& args) const {
    // The arguments are sent as given and no token is added, whereas the client's own calls
    // include one. This is how a test can leave the token out or send a wrong one.
    HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    request.body = quillon::url_encode_form(FlaskRestLib::encrypt_params(args));
    return quillon::send_request(request);
  }

  std::filesystem::path record_file() const { return dir_.path() / "requests.jsonl"; }

  // Expects one JSON document per line; a broken line throws and fails the test.
  std::vector<Json> recorded() const {
    std::vector<Json> lines;
    std::ifstream in(record_file());
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }

 private:
  // Declared before profile_, whose initialiser uses its path. Destruction runs in reverse, so the
  // environment variable is restored before this folder object goes.
  quillon::testing::TempDir dir_;
  ScopedAllUsersProfile profile_{dir_.path()};
  std::filesystem::path previous_cwd_;
  quillon::dev::WholeRequestServer server_;
  std::optional<LocalService> service_;
  // Has to be joined in TearDown, because destroying a joinable std::thread terminates the
  // program.
  std::thread thread_;
  int port_ = 0;
};

TEST_F(DevLocalServiceTest, RegistrationShowsInInfoWithoutThePassword) {
  start();
  const auto lib = client();
  // Taken before the registration, so that the details seen later must come from client_create().
  const auto empty = lib.get_info().json();
  EXPECT_TRUE(empty["data"]["client_details"].empty());

  const auto created =
      lib.client_create("reg-token", true, "10.1.1.1", "3128", "proxy-user", "proxy-pw-1");
  EXPECT_EQ(created.status_code, 200);
  EXPECT_EQ(created.json(),
            Json({{"status", "success"}, {"msg", "Client registered successfully."}}));

  const auto info = lib.get_info();
  ASSERT_EQ(info.status_code, 200);
  const Json details = info.json()["data"]["client_details"];
  EXPECT_EQ(info.json()["data"]["client_version"], "2.0.4");
  for (const char* key : {"client_secret_id", "client_name", "is_proxy_enabled", "proxy_ip",
                          "proxy_port", "proxy_username", "is_connected"}) {
    EXPECT_TRUE(details.contains(key)) << key;
  }
  EXPECT_EQ(details["is_proxy_enabled"], true);
  EXPECT_EQ(details["proxy_ip"], "10.1.1.1");
  EXPECT_EQ(details["proxy_port"], "3128");
  EXPECT_EQ(details["proxy_username"], "proxy-user");
  // The raw answer is searched and not the parsed fields, so a secret would be found under
  // whatever key it appeared.
  EXPECT_EQ(info.text.find("proxy-pw-1"), std::string::npos);
  EXPECT_EQ(info.text.find("reg-token"), std::string::npos);
}

TEST_F(DevLocalServiceTest, RefusesWrongMissingOrUnreadableToken) {
  start();
  // A row with a body sends it as it is; otherwise args go out as a protected form. A null msg
  // means that the wording is not checked.
  struct Case {
    const char* name;
    std::optional<std::string> body;  // raw body, or nothing: a protected form with "token"
    quillon::FormArgs args;
    int status;
    const char* msg;
  };
  const std::vector<Case> cases = {
      {"wrong token",
       std::nullopt,
       {{"client_name", "x"}, {"token", "not-it"}},
       403,
       "Invalid token."},
      {"no token", std::nullopt, {{"client_name", "x"}}, 403, "Invalid token."},
      {"value not protected", "client_name=x&token=internal-tok", {}, 500, nullptr},
  };
  for (const auto& c : cases) {
    quillon::HttpResponse res;
    if (c.body) {
      HttpRequest request;
      request.method = "PATCH";
      request.url = client().get_url("/client");
      request.body = *c.body;
      res = quillon::send_request(request);
    } else {
      res = send_form("PATCH", "/client", c.args);
    }
    EXPECT_EQ(res.status_code, c.status) << c.name;
    EXPECT_EQ(res.json()["status"], "error") << c.name;
    if (c.msg) {
      EXPECT_EQ(res.json()["msg"], c.msg) << c.name;
    }
    // Neither the right token nor the wrong one may be echoed. In the last row the right token
    // arrives unprotected, so the service fails on reading it and answers 500, not 403.
    EXPECT_EQ(res.text.find("internal-tok"), std::string::npos) << c.name;
    EXPECT_EQ(res.text.find("not-it"), std::string::npos) << c.name;
  }
}

// Each check builds a new parser, so it sees what the service wrote to the file and not a value
// kept in memory. The key port is refused with 400.
TEST_F(DevLocalServiceTest, StoresTheFullDiskFlagInTheInternalFile) {
  start();
  EXPECT_TRUE(quillon::config::InternalConfigParser().get_show_full_disk_access());
  const auto res = client().patch_internal_config("show_fd_access", "False");
  EXPECT_EQ(res.status_code, 200);
  EXPECT_FALSE(quillon::config::InternalConfigParser().get_show_full_disk_access());
  EXPECT_EQ(client().patch_internal_config("port", "1").status_code, 400);
}

TEST_F(DevLocalServiceTest, WorkerMappingsThroughGetFormsAndDeleteLists) {
  start();
  const auto lib = client();
  EXPECT_EQ(lib.post_job_worker_mapping(4100, 12, 4000).status_code, 200);
  EXPECT_EQ(lib.post_job_worker_mapping(4101, 13, 4000).status_code, 200);
  // Worker 13 already has an entry, so a POST conflicts, while the PUT on the next line replaces
  // 4101 with 4102.
  EXPECT_EQ(lib.post_job_worker_mapping(4102, 13, 4000).status_code, 409);
  EXPECT_EQ(lib.put_job_worker_mapping(4102, 13, 4000).status_code, 200);
  const Json before = lib.get_job_worker_mapping().json()["data"];
  EXPECT_EQ(before["12"]["qxProcessId"], "4100");
  EXPECT_EQ(before["13"]["qxProcessId"], "4102");
  EXPECT_EQ(lib.delete_job_worker_mapping({12, 13}).status_code, 200);
  EXPECT_TRUE(lib.get_job_worker_mapping().json()["data"].empty());
}

TEST_F(DevLocalServiceTest, RecordKeepsFieldOrderAndOnlyDigestsOfSecrets) {
  ServiceOptions options;
  options.record_file = record_file();
  start(options);
  const auto lib = client();
  lib.get_info();
  lib.client_create("reg-token", true, "10.1.1.1", "3128", "proxy-user", "proxy-pw-1");
  lib.post_completed_job(7, Json{{"k", "v"}});

  // The service is still running, so its records must already be in the file by the time the
  // client has its answers.
  const auto lines = recorded();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["fields"], Json::array());
  EXPECT_EQ(lines[0]["body_length"], 0);
  EXPECT_EQ(lines[1]["verb"], "POST");
  EXPECT_EQ(lines[1]["path"], "/client");
  // Arrays compare in order, so this also pins the order in which the client sends its fields,
  // with the token last.
  EXPECT_EQ(lines[1]["fields"], Json({"client_token", "is_proxy_enabled", "proxy_ip", "proxy_port",
                                      "proxy_username", "proxy_password", "token"}));
  EXPECT_EQ(lines[1]["values"]["is_proxy_enabled"], "True");
  EXPECT_EQ(lines[1]["values"]["proxy_username"], "proxy-user");
  for (const char* secret : {"client_token", "proxy_password", "token"}) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(lines[1]["values"][secret].get<std::string>().rfind("sha256:", 0), 0u) << secret;
  }
  EXPECT_EQ(lines[2]["values"]["job_id"], "7");
  // Compared as text, so the space after the colon counts.
  EXPECT_EQ(lines[2]["values"]["payload"], R"({"k": "v"})");

  std::ifstream in(record_file());
  // Reads the whole file as plain text, so a secret would be noticed even outside the values
  // checked above.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* secret : {"reg-token", "proxy-pw-1", "internal-tok"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// The server library refuses URL-encoded forms above 8 KiB on its own; a
// registration token or a job payload can be longer.
TEST_F(DevLocalServiceTest, FormsLargerThan8KiBAreRead) {
  start();
  const auto lib = client();
  // Even the first size exceeds the 8 KiB limit, since field names and the other values come on
  // top of it.
  for (const std::size_t size : {8u * 1024u, 64u * 1024u, 1024u * 1024u}) {
    SCOPED_TRACE(size);
    const std::string big(size, 'x');
    const auto created = lib.client_create(big, true, "10.1.1.1", "3128", "u", "p");
    EXPECT_EQ(created.status_code, 200);
    EXPECT_EQ(created.json()["status"], "success");
    EXPECT_EQ(lib.post_completed_job(7, Json{{"k", big}}).status_code, 200);
    // Makes the long text the client name, which the info answer below then has to carry.
    EXPECT_EQ(lib.client_update(big).status_code, 200);
    // The info answer echoes the name: past the answer cap it is refused
    // while it arrives.
    if (size < static_cast<std::size_t>(quillon::LOCAL_SERVICE_ANSWER_MAX_BYTES)) {
      EXPECT_EQ(lib.get_info().json()["data"]["client_details"]["client_name"], big);
    } else {
      EXPECT_THROW(lib.get_info(), quillon::AnswerTooLarge);
    }
  }
}

TEST_F(DevLocalServiceTest, ScriptedAnswersReplaceTheRealOnes) {
  ServiceOptions options;
  // A script entry is keyed by the verb, a space and the path, so other routes keep their real
  // answers.
  options.script["POST /client"] = {500, "not json", "text/plain", std::chrono::milliseconds(0)};
  options.script["GET /info"] = {200, R"({"status": "odd"})", "application/json",
                                 std::chrono::milliseconds(0)};
  start(options);
  // The client hands back a 500 with a body that is not JSON as a normal response; nothing is
  // parsed until json() is called.
  const auto created = client().client_create("reg-token");
  EXPECT_EQ(created.status_code, 500);
  EXPECT_EQ(created.text, "not json");
  EXPECT_EQ(client().get_info().text, R"({"status": "odd"})");
}

}  // namespace
