// The page bridge's operations and the desktop controller, without showing a
// window. Built once per stand-in platform: on "win32" protection works
// (DPAPI stood in) and the macOS prompt is never offered; on "darwin" the
// macOS checks run through the steerable host stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/protect/encription_lib.h"
#include "common_lib/text/base64.h"
#include "common_lib/utils/common_utils_host.h"
#include "platform/platform.h"
#include "testing/test_hooks.h"
#include "ui/ui_controller.h"
#include "ui/window_support.h"

namespace quillon::ui {
namespace {

using Json = nlohmann::ordered_json;
using testing::front_end_log;
using testing::PageServer;

// Each test gets its own data folder and page server. server_ is declared last, so it is destroyed
// first, before patched_, which the handler set by answer_config writes, and before the folder
// dir_ owns.
class DesktopBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    front_end_log();
    ::setenv("ALLUSERSPROFILE", (dir_.path() / "programdata").c_str(), 1);
    ::setenv("QUILLON_STANDIN_SYSTEM_ROOT", (dir_.path() / "sysroot").c_str(), 1);
    // The order counts: the variables that place the folders are set first, then the paths are
    // reset, and only then is the first path asked for, so a path from an earlier test does not
    // carry over.
    quillon::testing::reset_app_paths();
    std::filesystem::create_directories(APPLICATION_DATA_SAVE_PATH());
    // On macOS the installer stores the keychain password first.
    if (current_platform() == Platform::macos)
      encription_lib::MacEncriptionManager::initialise_secrets();
    // Taken at the very end, so errors logged by the setup itself are not counted against the
    // test.
    errors_before_ = front_end_log().count(" ERROR ");
  }

  // The internal configuration with a port and show_fd_access.
  void configure(int port, bool show_fd_access = true) {
    // Call this before building the bridge under test: a bridge works on the configuration it
    // loaded, so a later change to the flag would not reach it.
    config::InternalConfigParser parser;
    parser.set_port(port);
    parser.set_show_full_disk_access(show_fd_access);
  }

  // The error lines logged since errors_before_ was taken, in log order. With a baseline of 2 and
  // three error lines in the log, the first two are passed over and the third is returned.
  std::vector<std::string> new_errors() const {
    std::vector<std::string> out;
    const auto lines = front_end_log().lines();
    std::size_t seen = 0;
    for (const auto& l : lines) {
      if (l.find(" ERROR ") == std::string::npos) continue;
      // seen counts error lines only, since other lines were skipped above; errors_before_ was
      // counted by the same " ERROR " text, so the two numbers match.
      if (seen++ >= errors_before_) out.push_back(l);
    }
    return out;
  }

  // The service's answer to PATCH /config, and what it received.
  void answer_config(int status) {
    server_.on("PATCH /config",
               [this, status](const httplib::Request& req, httplib::Response& res) {
                 patched_ = req.body;
                 res.status = status;
                 // The body reports success whatever the status is, so with 500 only the HTTP
                 // status tells the caller of the failure.
                 res.set_content(R"({"status": "success", "msg": "ok"})", "application/json");
               });
  }

  ::quillon::testing::TempDir dir_;
  std::size_t errors_before_ = 0;
  std::string patched_;
  PageServer server_;
};

// A port where nothing listens, held for the test so no one else takes it.
class ClosedPort {
 public:
  // The address leaves the port at 0, so the system picks a free one. listen() is not called, so a
  // connection to the port is refused while the bound socket keeps it taken.
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The conditions run left to right: getsockname can report the chosen port only after bind has
    // succeeded.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// No port is configured here, so the 5001 in the address is the parser's default.
TEST_F(DesktopBridge, TheWindowOpensTheLocalServicesPageOfTheDefaultConfiguration) {
  const GUI_Controller gui(config::InternalConfigParser().get_port());
  auto& window = const_cast<GUI_Controller&>(gui).window();
  EXPECT_EQ(window.settings().url, "http://localhost:5001");
  EXPECT_EQ(window.settings().title, "Quillon Download Client");
  EXPECT_EQ(window.settings().width, 800);
  EXPECT_EQ(window.settings().height, 600);
  EXPECT_FALSE(window.settings().resizable);
  EXPECT_EQ(window.trusted_origin(), "http://localhost:5001");
  EXPECT_EQ(front_end_log().count("GUI init called."), 1u);
  EXPECT_EQ(front_end_log().count("GUI init done."), 1u);
  webview::take_created_windows();
}

// "50x1" begins with digits: a conversion that stopped at the first other character would accept
// it as 50. The controller and the bridge must both refuse it.
TEST_F(DesktopBridge, APortThatIsNotANumberFailsToBuild) {
  EXPECT_THROW(GUI_Controller("50x1"), std::invalid_argument);
  EXPECT_THROW(InterDomainAPI("none"), std::invalid_argument);
  webview::take_created_windows();
}

TEST_F(DesktopBridge, GetTokenReadsTheFileAtTheMomentOfTheCall) {
  configure(server_.port());
  InterDomainAPI api(std::to_string(server_.port()));
  // Written after the bridge was built, so a token copied in the constructor would fail the next
  // check.
  config::InternalConfigParser().set_token("token-written-after-the-bridge-was-built");
  EXPECT_EQ(api.call("get_token", Json::array()), Json("token-written-after-the-bridge-was-built"));
}

TEST_F(DesktopBridge, MarkDontShowFullDisk) {
  configure(server_.port());
  answer_config(200);
  InterDomainAPI api(std::to_string(server_.port()));
  const bool before = api.internal_config().get_show_full_disk_access();
  // Json(nullptr) is a result, the null of an operation that succeeded without a value; a failed
  // operation gives std::nullopt instead.
  EXPECT_EQ(api.call("mark_dont_show_full_disk", Json::array()), Json(nullptr));
  EXPECT_NE(patched_.find("key="), std::string::npos);
  EXPECT_EQ(new_errors(), std::vector<std::string>{});
  // The bridge keeps the copy it loaded.
  EXPECT_EQ(api.internal_config().get_show_full_disk_access(), before);
}

TEST_F(DesktopBridge, MarkAgainstAFailingServiceGivesNoResultAndOneErrorEntry) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "answers 500");
    // The baseline is taken again in each round, or the entry of the first round would be counted
    // in the second as well.
    errors_before_ = front_end_log().count(" ERROR ");
    const ClosedPort closed;
    // The stopped round uses the held port where nothing listens, so server_ is not reached; the
    // other round reaches it and gets status 500.
    const int port = stopped ? closed.port() : server_.port();
    if (!stopped) answer_config(500);
    configure(port);
    InterDomainAPI api(std::to_string(port));
    EXPECT_EQ(api.call("mark_dont_show_full_disk", Json::array()), std::nullopt);
    const auto errors = new_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Operation=mark_dont_show_full_disk"), std::string::npos);
  }
  // Counted after both rounds: only the round that got an answer can log a response, so the
  // refused connection must not add a second one.
  EXPECT_EQ(front_end_log().count("Resp=<Response [500]>"), 1u);
}

TEST_F(DesktopBridge, AWrongNumberOfArgumentsIsAFailureOfTheOperation) {
  configure(server_.port());
  InterDomainAPI api(std::to_string(server_.port()));
  EXPECT_EQ(api.call("encrypt_data", Json::array()), std::nullopt);
  EXPECT_EQ(api.call("get_token", Json::parse("[1]")), std::nullopt);
  const auto errors = new_errors();
  // One call has an argument too few and the other one too many. Each logs one entry, in call
  // order, which is why the entries can be checked by index.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Operation=encrypt_data"), std::string::npos);
  EXPECT_NE(errors[1].find("Operation=get_token"), std::string::npos);
}

// --- "win32": protection works, the macOS prompt is never offered

TEST_F(DesktopBridge, EncryptDataProtectsTheTextFormOfTheValue) {
  if (current_platform() != Platform::windows) GTEST_SKIP() << "protection stood in on win32 only";
  configure(server_.port());
  InterDomainAPI api(std::to_string(server_.port()));
  // The expected texts are Python's str() forms: True and None with a capital, and single quotes
  // inside a list.
  const std::pair<Json, const char*> cases[] = {
      {Json(42), "42"},
      {Json("text"), "text"},
      {Json(true), "True"},
      {Json(nullptr), "None"},
      {Json::parse("[1, \"a\"]"), "[1, 'a']"},
      {Json(-7), "-7"},
      {Json(""), ""},
  };
  for (const auto& [value, text] : cases) {
    // The value is wrapped as the single argument. The list case is therefore sent as one argument
    // that is a list, not as two arguments.
    const auto sealed = api.call("encrypt_data", Json::array({value}));
    ASSERT_TRUE(sealed && sealed->is_string()) << value;
    EXPECT_EQ(decrypt_data(base64::b64decode(sealed->get<std::string>())), text) << value;
  }
  EXPECT_EQ(new_errors(), std::vector<std::string>{});
}

TEST_F(DesktopBridge, OffMacOsThePromptIsNeverOfferedAndThePreferencesStayShut) {
  if (current_platform() == Platform::macos) GTEST_SKIP();
  configure(server_.port());
  InterDomainAPI api(std::to_string(server_.port()));
  EXPECT_EQ(api.call("can_show_full_disk_prompt", Json::array()), Json(false));
  // Off macOS this is still a success with a null result, and no error entry may follow from it.
  EXPECT_EQ(api.call("open_full_disk_system_pref", Json::array()), Json(nullptr));
  EXPECT_EQ(new_errors(), std::vector<std::string>{});
}

// --- "darwin": the checks through the host stand-in

struct PromptCase {
  const char* kernel;
  bool access;
  bool show_fd_access;
  bool offered;
};

// The prompt is offered only when three things hold together: kernel 18 or later, no access to the
// privacy file, and the stored flag set. 17.7.0 fails on the kernel alone, 18.0.0 on access, and
// the second 18.7.0 row on the flag.
TEST_F(DesktopBridge, OnMacOsThePromptFollowsKernelAccessAndTheStoredFlag) {
  if (current_platform() != Platform::macos) GTEST_SKIP();
  const std::filesystem::path privacy =
      std::filesystem::path(::getenv("HOME")) / std::string(MAC_FULL_DISK_ACCESS_PATH);
  std::filesystem::create_directories(privacy.parent_path());
  std::ofstream(privacy) << "db";
  const PromptCase cases[] = {
      {"17.7.0", false, true, false},  {"18.0.0", true, true, false},
      {"18.7.0", false, true, true},   {"19.6.0", false, true, true},
      {"18.7.0", false, false, false}, {"20.1.0", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kernel) + (c.access ? " access" : " no access") +
                 (c.show_fd_access ? " show" : " hide"));
    ::setenv("QUILLON_STANDIN_KERNEL_RELEASE", c.kernel, 1);
    // Access is played by the file's mode: readable by its owner, or by no one. The file stays in
    // place in both cases.
    std::filesystem::permissions(
        privacy, c.access ? std::filesystem::perms::owner_read : std::filesystem::perms::none);
    // Inside the loop and before the bridge is built, so that each bridge loads the flag of its
    // own row.
    configure(server_.port(), c.show_fd_access);
    InterDomainAPI api(std::to_string(server_.port()));
    EXPECT_EQ(api.call("can_show_full_disk_prompt", Json::array()), Json(c.offered));
  }
}

}  // namespace
}  // namespace quillon::ui
