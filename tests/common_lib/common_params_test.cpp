#include "common_lib/config/common_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/load_library.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "testing/test_hooks.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

struct PathCase {
  const char* name;
  Platform platform;
  bool packaged;
  std::optional<std::string> allusersprofile;
  fs::path expected_data;  // relative paths are under the working directory
  bool from_executable;    // APPLICATION_PATH is the executable's folder (else the library's)
};

TEST(ComputeAppPaths, FollowsThePlatformRules) {
  const fs::path cwd = "/work/run";
  const std::vector<PathCase> cases = {
      {"packaged win32", Platform::windows, true, "/srv/ProgramData",
       "/srv/ProgramData/Nimbrel/Quillon", true},
      {"packaged win32, relative profile", Platform::windows, true, "ProgramData",
       "ProgramData/Nimbrel/Quillon", true},
      {"packaged darwin", Platform::macos, true, std::nullopt,
       "/Library/Application Support/Nimbrel/Quillon", true},
      {"packaged linux", Platform::other, true, "/srv/ProgramData", "Nimbrel/Quillon", true},
      {"packaged other", Platform::other, true, std::nullopt, "Nimbrel/Quillon", true},
      {"development win32", Platform::windows, false, std::nullopt, "/b/src/Nimbrel/Quillon",
       false},
      {"development darwin", Platform::macos, false, "/srv/ProgramData", "/b/src/Nimbrel/Quillon",
       false},
      {"development linux", Platform::other, false, std::nullopt, "/b/src/Nimbrel/Quillon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathInputs in;
    in.platform = c.platform;
    in.packaged = c.packaged;
    in.executable_dir = "/opt/quillon/bin";
    in.library_dir = "/b/tmp/../src";
    in.allusersprofile = c.allusersprofile;
    in.cwd = cwd;
    const auto paths = compute_app_paths(in);
    const auto expected = (cwd / c.expected_data).lexically_normal();
    EXPECT_EQ(paths.application_data_save_path, expected);
    EXPECT_EQ(paths.log_path, expected / "logs");
    EXPECT_EQ(paths.application_path, c.from_executable ? in.executable_dir : in.library_dir);
  }
}

TEST(ComputeAppPaths, PackagedWindowsBuildNeedsAllUsersProfile) {
  PathInputs in;
  in.platform = Platform::windows;
  in.packaged = true;
  in.cwd = "/work/run";
  EXPECT_THROW(compute_app_paths(in), std::runtime_error);
}

TEST(ComputeAppPaths, RelativeFoldersAreMadeAbsoluteAndNormalised) {
  PathInputs in;
  in.platform = Platform::other;
  in.packaged = false;
  in.library_dir = "build/./x/../src";
  in.cwd = "/home/op/checkout";
  EXPECT_EQ(compute_app_paths(in).application_data_save_path,
            fs::path("/home/op/checkout/build/src/Nimbrel/Quillon"));
}

// Runs a test in a working directory of its own.
class InTempCwd : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    quillon::testing::reset_app_paths();
  }
  void TearDown() override {
    fs::current_path(previous_);
    quillon::testing::reset_app_paths();
  }

  testing::TempDir dir_;

 private:
  fs::path previous_;
};

// Covers only platforms whose packaged data folder lies under the working directory, which is why
// its callers skip win32 and darwin. Development builds ignore cwd and use the root fixed at
// compile time.
fs::path expected_data_folder(const fs::path& cwd) {
  const fs::path root = IS_PACKAGED_BUILD ? cwd : fs::path(QUILLON_DEV_APPLICATION_PATH);
  return (root / "Nimbrel" / "Quillon").lexically_normal();
}

TEST_F(InTempCwd, PathsOfTheProcessAreComputedOnce) {
  if (current_platform() != Platform::other) GTEST_SKIP() << "data folder outside cwd";
  const auto cwd = fs::current_path();
  const auto& first = app_paths();
  EXPECT_EQ(APPLICATION_DATA_SAVE_PATH(), expected_data_folder(cwd));
  EXPECT_EQ(LOG_PATH(), expected_data_folder(cwd) / "logs");

  testing::TempDir elsewhere;
  fs::current_path(elsewhere.path());
  EXPECT_EQ(&app_paths(), &first);
  EXPECT_EQ(APPLICATION_DATA_SAVE_PATH(), expected_data_folder(cwd));
  fs::current_path(cwd);
}

TEST_F(InTempCwd, LoadingTheLibraryCreatesTheFoldersAndClientCfg) {
  if (!IS_PACKAGED_BUILD || current_platform() != Platform::other) {
    GTEST_SKIP() << "data folder outside the test's folder";
  }
  load_library();
  EXPECT_TRUE(fs::is_directory(APPLICATION_DATA_SAVE_PATH()));
  EXPECT_TRUE(fs::is_directory(LOG_PATH()));
  EXPECT_TRUE(fs::is_regular_file(APPLICATION_DATA_SAVE_PATH() / "client.cfg"));
  load_library();  // later calls do nothing
}

TEST_F(InTempCwd, MakeDirsCreatesParentsAndAcceptsExistingFolders) {
  const auto deep = dir_.path() / "a" / "b" / "c";
  make_dirs(deep, false);
  make_dirs(deep, false);
  EXPECT_TRUE(fs::is_directory(deep));
}

TEST_F(InTempCwd, MakeDirsFailsWhenAFileIsInTheWay) {
  const auto file = dir_.write("plain", "x");
  // Both settings must throw: a file in the way is not a permission failure, whether it is the
  // parent or the target itself.
  for (const bool ignore_permission : {false, true}) {
    EXPECT_THROW(make_dirs(file / "sub", ignore_permission), fs::filesystem_error);
    EXPECT_THROW(make_dirs(file, ignore_permission), fs::filesystem_error);
  }
}

TEST_F(InTempCwd, MakeDirsIgnoresOnlyPermissionFailuresWhenAsked) {
  const auto locked = dir_.path() / "locked";
  fs::create_directory(locked);
  // Without the write bit nothing can be created inside. The execute bit still allows lookups, so
  // the exists check below gets an answer.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Some users, such as root, are not bound by permission bits. A trial creation finds that out,
  // and the error_code overload turns a refusal into false instead of an exception.
  const bool privileged = [&] {
    std::error_code ec;
    const bool made = fs::create_directory(locked / "probe", ec);
    if (made) fs::remove(locked / "probe");
    return made;
  }();
  if (privileged) {
    fs::permissions(locked, fs::perms::owner_all);
    GTEST_SKIP() << "permissions do not bind this user";
  }
  EXPECT_NO_THROW(make_dirs(locked / "data" / "logs", true));
  EXPECT_THROW(make_dirs(locked / "data" / "logs", false), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(locked / "data"));
  // Gives the write bit back so that the folder can be cleaned up normally.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(InternalToken, DrawnOncePerProcessForEveryThread) {
  // Sized before the threads start, so each thread writes its own slot and no reallocation moves
  // it.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = internal_token(); });
  for (auto& t : threads) t.join();
  for (const auto& token : seen) EXPECT_EQ(token, internal_token());
  EXPECT_THAT(internal_token(), MatchesRegex("[A-Za-z0-9_-]{43}="));
}

TEST(InternalToken, DrawsAreUrlSafeBase64OfFreshBytes) {
  std::set<std::string> tokens;
  std::set<char> alphabet;
  // 200 tokens give 8400 freely drawn characters, so the chance that "-" or "_" never appears
  // among 64 equally likely ones is negligible.
  for (int i = 0; i < 200; ++i) {
    const auto token = draw_internal_token();
    // 44 characters with one "=" encode 32 bytes. Their 256 bits fill 42 characters and leave 4
    // bits for the 43rd, whose two low bits are zero. That leaves 16 possible letters, the ones
    // listed.
    ASSERT_THAT(token, MatchesRegex("[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]="));
    tokens.insert(token);
    alphabet.insert(token.begin(), token.end());
  }
  EXPECT_EQ(tokens.size(), 200u);
  // Both URL-safe characters turn up; the standard ones never do.
  EXPECT_TRUE(alphabet.count('-') && alphabet.count('_'));
  EXPECT_FALSE(alphabet.count('+') || alphabet.count('/'));
}

}  // namespace
}  // namespace quillon
