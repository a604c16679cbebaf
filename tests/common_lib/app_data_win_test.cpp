// The packaged Windows build's data folder under ALLUSERSPROFILE, and the
// configuration files it holds written with CR LF line ends. Each case points
// ALLUSERSPROFILE at a folder of its own, so nothing reaches the system's.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/host/host_info.h"
#include "common_lib/text/system_text.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class AllUsersProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(current_platform(), Platform::windows);
    ASSERT_TRUE(IS_PACKAGED_BUILD);
    saved_ = host::get_env("ALLUSERSPROFILE");
  }
  void TearDown() override {
    if (saved_) {
      set(*saved_);
    } else {
      unset();
    }
    quillon::testing::reset_app_paths();
  }

  static void set(const std::string& value) {
    const fs::path wide = fs::u8path(value);
    ASSERT_TRUE(SetEnvironmentVariableW(L"ALLUSERSPROFILE", wide.c_str()));
    quillon::testing::reset_app_paths();
  }
  static void unset() {
    SetEnvironmentVariableW(L"ALLUSERSPROFILE", nullptr);
    quillon::testing::reset_app_paths();
  }

  std::optional<std::string> saved_;
};

TEST_F(AllUsersProfile, TheSystemsFolderHoldsTheDataFolder) {
  // Read only: the folder the program would use as the system set it up.
  ASSERT_TRUE(saved_.has_value());
  quillon::testing::reset_app_paths();
  const fs::path expected = fs::path(fs::u8path(*saved_)) / "Nimbrel" / "Quillon";
  EXPECT_EQ(APPLICATION_DATA_SAVE_PATH(), expected.lexically_normal());
  EXPECT_EQ(LOG_PATH(), APPLICATION_DATA_SAVE_PATH() / "logs");
  EXPECT_TRUE(APPLICATION_DATA_SAVE_PATH().is_absolute());
  EXPECT_EQ(app_paths().application_path, host::executable_dir());
}

TEST_F(AllUsersProfile, FollowsTheVariableAndFailsWithoutIt) {
  TempDir dir;
  set(dir.path().string());
  EXPECT_EQ(APPLICATION_DATA_SAVE_PATH(), dir.path() / "Nimbrel" / "Quillon");
  unset();
  EXPECT_THROW(app_paths(), std::runtime_error);
}

TEST_F(AllUsersProfile, ConfigurationFilesAreWrittenWithCrLf) {
  TempDir dir;
  set(dir.path().string());
  make_dirs(APPLICATION_DATA_SAVE_PATH(), false);
  const fs::path data = dir.path() / "Nimbrel" / "Quillon";

  config::InternalConfigParser internal;
  EXPECT_EQ(TempDir::read(data / "internal"),
            "[INTERNAL]\r\nport = 5001\r\ntoken = " + internal_token() +
                "\r\nshow_fd_access = True\r\n\r\n");
  internal.set_port(6123);
  const std::string rewritten = TempDir::read(data / "internal");
  EXPECT_NE(rewritten.find("\r\nport = 6123\r\n"), std::string::npos) << rewritten;
  EXPECT_EQ(config::InternalConfigParser().get_port(), "6123");

  config::ExternalConfigParser external;
  EXPECT_EQ(TempDir::read(data / "client.cfg"),
            "[CONFIG]\r\nworker_count = 3\r\ndebug_log = False\r\nmetadata_thread = 30\r\n"
            "data_thread = 30\r\n\r\n");
}

TEST_F(AllUsersProfile, ConfigurationWrittenByAnEditorWithLfIsReadAsIs) {
  TempDir dir;
  set(dir.path().string());
  const fs::path file = dir.write("Nimbrel/Quillon/client.cfg",
                                  "[CONFIG]\nworker_count = 5\ndebug_log = True\n"
                                  "metadata_thread = 30\ndata_thread = 30\n");
  config::ExternalConfigParser external;
  EXPECT_EQ(external.get_worker_count(), "5");
  EXPECT_TRUE(external.get_debug_log());
  EXPECT_EQ(TempDir::read(file).find('\r'), std::string::npos) << "a healthy file is left alone";
}

// An administrator's editor saves client.cfg in the ANSI code page: a comment
// or value with "\xFC" (u umlaut in code page 1252) is text, not a damaged
// file whose section would be reset.
TEST_F(AllUsersProfile, ClientCfgIsTextOfTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252, this system uses " << GetACP();
  TempDir dir;
  set(dir.path().string());
  const fs::path file = dir.write("Nimbrel/Quillon/client.cfg",
                                  "[CONFIG]\r\n# f\xFCr M\xFCller\r\nworker_count = 7\r\n"
                                  "debug_log = False\r\nmetadata_thread = 30\r\n"
                                  "data_thread = 30\r\nnote = gr\xFC\xDF\r\n\r\n");
  config::ExternalConfigParser external;
  EXPECT_EQ(external.get_worker_count(), "7");
  EXPECT_EQ(external.get_config("note"), "gr\xC3\xBC\xC3\x9F");

  // Written back in the same code page.
  external.write_to_file();
  EXPECT_NE(TempDir::read(file).find("\r\nnote = gr\xFC\xDF\r\n"), std::string::npos);

  // A character the code page lacks (l with stroke) keeps its place: the
  // file is then written as UTF-8 behind a byte order mark, and read back.
  external.set(CLIENT_CONFIG, "note", "\xC5\x82");
  external.write_to_file();
  EXPECT_EQ(TempDir::read(file).rfind("\xEF\xBB\xBF[CONFIG]\r\n", 0), 0u);
  EXPECT_EQ(config::ExternalConfigParser().get_config("note"), "\xC5\x82");
}

TEST(SystemText, AnsiCodePageBothWays) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252";
  EXPECT_EQ(system_text::to_utf8("M\xFCller \x80"), "M\xC3\xBCller \xE2\x82\xAC");
  EXPECT_EQ(system_text::from_utf8("M\xC3\xBCller \xE2\x82\xAC"), "M\xFCller \x80");
  EXPECT_EQ(system_text::from_utf8("\xC5\x82"), std::nullopt);
  EXPECT_EQ(system_text::to_utf8(""), "");
}

}  // namespace
}  // namespace quillon
