// The macOS branch of the host utilities, on the darwin stand-in: the kernel
// release, the privacy database below the home folder and the commands are
// steered through the stand-in's environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common_lib/logging/logger.h"
#include "common_lib/utils/common_utils_host.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;

// Collects the formatted records of a logger.
class CaptureSink : public logging::Sink {
 public:
  // Grows across all loggers that share this sink, so a test that checks several cases must clear
  // it between them.
  std::string text;

 protected:
  void sink_it(const std::string& line) override { text += line; }
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    // Only the first change of a name saves the old value. A test that sets the kernel release
    // seven times would otherwise put back its own sixth value.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      // An empty optional means the variable did not exist before; it is removed again rather than
      // left set to an empty text.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class DarwinHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(current_platform(), Platform::macos);
    env_.set("HOME", (dir_.path() / "home").string());
    env_.set("QUILLON_STANDIN_COMMAND_LOG", (dir_.path() / "commands.log").string());
    env_.set("QUILLON_STANDIN_TOOLS_DIR", (dir_.path() / "tools").string());
    std::filesystem::create_directories(dir_.path() / "home");
  }

  // A stand-in macOS program: a shell script in the tools folder.
  void tool(const std::string& name, const std::string& script) {
    const auto file = dir_.write("tools/" + name, "#!/bin/sh\n" + script);
    // The script needs its execute bit to be started as a command; a freshly written file normally
    // has none.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }

  std::string commands_run() const { return TempDir::read(dir_.path() / "commands.log"); }

  std::filesystem::path privacy_database() const {
    return dir_.path() / "home" / "Library" / "Application Support" / "com.apple.TCC" / "TCC.db";
  }

  logging::Logger& capture_logger() {
    static int count = 0;
    // The counter gives each call a logger name of its own, so sink_ is added once per name and a
    // record is not collected twice.
    auto& log = logging::get_logger("darwin-host-test-" + std::to_string(++count));
    log.set_level(logging::Level::Debug);
    log.add_sink(sink_);
    return log;
  }

  TempDir dir_;
  // Declared after dir_ and so destroyed before it: the old environment is back before the folder
  // it pointed to goes away.
  ScopedEnv env_;
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

struct ReleaseCase {
  const char* release;
  int version;
  bool expected;
};

TEST_F(DarwinHost, KernelMajorReleaseIsComparedWithTheVersion) {
  // An equal major release is enough, so 18.0.0 meets 18. The comparison is by number: as text,
  // "9" would sort after "18" and 9.8.0 would wrongly pass. A release without a dot, such as "20",
  // counts as its own major number.
  const ReleaseCase cases[] = {
      {"18.0.0", 18, true},  {"17.7.0", 18, false}, {"18.7.0", 18, true}, {"19.6.0", 18, true},
      {"23.1.0", 24, false}, {"9.8.0", 18, false},  {"20", 20, true},
  };
  for (const auto& c : cases) {
    env_.set("QUILLON_STANDIN_KERNEL_RELEASE", c.release);
    EXPECT_EQ(is_mac_osx_greater_then_req(c.version), c.expected) << c.release << " " << c.version;
  }
}

TEST_F(DarwinHost, KernelReleaseWithoutANumberIsAnError) {
  // The whole part before the first dot must be a number: "18a.0" is refused although it starts
  // with digits, and ".18" has nothing before the dot.
  for (const char* release : {"x.1", ".18", "18a.0"}) {
    env_.set("QUILLON_STANDIN_KERNEL_RELEASE", release);
    EXPECT_THROW(is_mac_osx_greater_then_req(18), std::runtime_error) << release;
  }
}

TEST_F(DarwinHost, FullDiskAccessWhenThePrivacyDatabaseIsReadable) {
  dir_.write("home/Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
  auto& log = capture_logger();
  EXPECT_TRUE(is_full_disk_access_available(log));
  EXPECT_NE(sink_->text.find("INFO     Checking the full disk access at path=" +
                             (dir_.path() / "home").string() +
                             "/Library/Application Support/com.apple.TCC/TCC.db"),
            std::string::npos)
      << sink_->text;
  EXPECT_EQ(sink_->text.find("ERROR"), std::string::npos) << sink_->text;
}

TEST_F(DarwinHost, NoFullDiskAccessWhenThePrivacyDatabaseCannotBeRead) {
  struct Setup {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each gets its folder
    // and database path from the loop below.
    void (*prepare)(const TempDir&, const std::filesystem::path&);
  };
  const Setup setups[] = {
      {"unreadable",
       [](const TempDir& dir, const std::filesystem::path& db) {
         dir.write("home/Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
         ASSERT_EQ(::chmod(db.c_str(), 0), 0);
       }},
      {"missing", [](const TempDir&, const std::filesystem::path&) {}},
      {"below a regular file",
       [](const TempDir& dir, const std::filesystem::path&) { dir.write("home/Library", "x"); }},
  };
  for (const auto& setup : setups) {
    // A fresh home for each case keeps the file written for "unreadable" from being found by
    // "missing".
    TempDir dir;
    env_.set("HOME", (dir.path() / "home").string());
    const auto db =
        dir.path() / "home" / "Library" / "Application Support" / "com.apple.TCC" / "TCC.db";
    setup.prepare(dir, db);
    // Without this, the error line logged for the first case would satisfy the check in the later
    // ones.
    sink_->text.clear();
    auto& log = capture_logger();
    EXPECT_FALSE(is_full_disk_access_available(log)) << setup.what;
    EXPECT_NE(sink_->text.find("ERROR    Error while accessing the full disk path."),
              std::string::npos)
        << setup.what << ": " << sink_->text;
  }
}

TEST_F(DarwinHost, SystemPreferencesOpenAtFullDiskAccess) {
  // The script writes each argument on a line of its own, into the folder above the tools. One
  // line in open.args therefore shows that the address, with its "?", arrived as a single
  // argument.
  tool("open", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../open.args\"\n");
  open_system_pref();
  EXPECT_EQ(commands_run(),
            "open x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles\n");
  EXPECT_EQ(TempDir::read(dir_.path() / "open.args"),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles\n");
}

TEST_F(DarwinHost, SystemPreferencesFailureIsIgnored) {
  // The program starts but reports failure; opening the settings is a convenience, so the caller
  // must not see an exception.
  tool("open", "exit 1\n");
  EXPECT_NO_THROW(open_system_pref());
  env_.set("QUILLON_STANDIN_TOOLS_DIR", "");
  EXPECT_NO_THROW(open_system_pref());
}

// What system_profiler prints on a Mac, cut short.
constexpr const char* kHardwareOverview =
    "Hardware:\n\n    Hardware Overview:\n\n      Model Name: MacBook Pro\n"
    "      Serial Number (system): C02XK0AAJGH6\n"
    "      Hardware UUID: 5A1C7E2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D\n"
    "      Provisioning UDID: 5A1C7E2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D\n";

TEST_F(DarwinHost, DeviceIdIsTheHardwareUuidWithItsLineBreak) {
  // The script answers only when asked for SPHardwareDataType. Of its output, awk's /UUID/ matches
  // just the "Hardware UUID:" line, as "Provisioning UDID" spells it differently, and the third
  // word there is the id.
  tool("system_profiler", "[ \"$1\" = SPHardwareDataType ] || exit 2\nprintf '" +
                              std::string(kHardwareOverview) + "'\n");
  EXPECT_EQ(get_device_unique_id(std::chrono::seconds(30)),
            "5A1C7E2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D\n");
  EXPECT_EQ(commands_run(), "system_profiler SPHardwareDataType | awk '/UUID/ { print $3; }'\n");
}

TEST_F(DarwinHost, DeviceIdThatIsNoTextIsAnError) {
  // The shell's printf turns \377 into the byte 0xFF, which cannot occur in valid UTF-8. It stands
  // as the third word of a matching line, so awk passes it on and the failure comes from reading
  // the result as text.
  tool("system_profiler", "printf 'Hardware UUID: \\377\\n'\n");
  EXPECT_THROW(get_device_unique_id(std::chrono::seconds(30)), std::runtime_error);
}

}  // namespace
}  // namespace quillon
