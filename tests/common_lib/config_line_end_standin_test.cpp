// The configuration files and the log files of one binary end their lines
// alike: CR LF where it behaves as Windows, LF where it behaves as macOS.
// Built once against each stand-in platform, so the Windows rule is checked
// on this machine too, not only by the Windows build.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/logging/logger.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"

namespace quillon {
namespace {

using testing::TempDir;

struct LineEndCase {
  Platform platform;
  const char* line_end;
};

constexpr LineEndCase kCases[] = {
    {Platform::windows, "\r\n"},
    {Platform::macos, "\n"},
};

std::string expected_line_end() {
  for (const auto& c : kCases) {
    if (c.platform == current_platform()) return c.line_end;
  }
  ADD_FAILURE() << "no stand-in for the platform " << platform();
  return {};
}

class StandinFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IS_PACKAGED_BUILD) GTEST_SKIP() << "the data folder lies in the build tree";
    // Where each stand-in puts the data folder of a packaged build.
    ::setenv("ALLUSERSPROFILE", (dir_.path() / "programdata").c_str(), 1);
    ::setenv("QUILLON_STANDIN_SYSTEM_ROOT", (dir_.path() / "sysroot").c_str(), 1);
    quillon::testing::reset_app_paths();
    make_dirs(APPLICATION_DATA_SAVE_PATH(), false);
  }
  void TearDown() override { quillon::testing::reset_app_paths(); }

  TempDir dir_;
};

TEST_F(StandinFiles, ConfigurationFilesEndTheirLinesAsThePlatformDoes) {
  const std::string eol = expected_line_end();
  const std::filesystem::path data = APPLICATION_DATA_SAVE_PATH();
  ASSERT_EQ(data.string().rfind(dir_.path().string(), 0), 0u) << data;

  config::InternalConfigParser internal;
  EXPECT_EQ(TempDir::read(data / "internal"), "[INTERNAL]" + eol + "port = 5001" + eol +
                                                  "token = " + internal_token() + eol +
                                                  "show_fd_access = True" + eol + eol);
  // A rewrite keeps them.
  internal.set_port(6123);
  EXPECT_EQ(TempDir::read(data / "internal"), "[INTERNAL]" + eol + "port = 6123" + eol +
                                                  "token = " + internal_token() + eol +
                                                  "show_fd_access = True" + eol + eol);

  config::ExternalConfigParser external;
  EXPECT_EQ(TempDir::read(data / "client.cfg"),
            "[CONFIG]" + eol + "worker_count = 3" + eol + "debug_log = False" + eol +
                "metadata_thread = 30" + eol + "data_thread = 30" + eol + eol);
}

TEST_F(StandinFiles, LogFilesEndTheirLinesAsTheConfigurationDoes) {
  const std::string eol = expected_line_end();
  logging::setup_rotating_logger("line-ends", "standin.log", dir_.path(), logging::Level::Info,
                                 false);
  logging::get_logger("line-ends").info("first");
  const std::string file = TempDir::read(dir_.path() / "standin.log");
  EXPECT_NE(file.find(" INFO     Host os=" + std::string(platform()) + eol), std::string::npos)
      << file;
  EXPECT_TRUE(file.ends_with("first" + eol)) << file;
  // No other line break: every LF ends a line, and a CR comes only before one.
  const auto lf = std::count(file.begin(), file.end(), '\n');
  const auto cr = std::count(file.begin(), file.end(), '\r');
  EXPECT_EQ(cr, eol.size() == 2 ? lf : 0) << file;
}

}  // namespace
}  // namespace quillon
