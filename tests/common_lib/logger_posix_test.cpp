// Logging and host facts that need POSIX facilities to set up: time zones,
// a device that refuses writes, child processes with their own environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/config/load_library.h"
#include "common_lib/host/host_info.h"
#include "common_lib/host/process_names.h"
#include "common_lib/logging/logger.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using quillon::testing::TempDir;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is read in the initializer list, before the body changes the variable. A null
  // value removes the variable for the scope, which is different from setting it to "".
  ScopedEnv(const char* name, const char* value) : name_(name), old_(host::get_env(name)) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty old_ means the variable did not exist before, so it is removed again instead of being
  // left behind as an empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, possibly after a later scope has set
  // another one.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a bare pointer, so the name has to outlive the object; the callers here pass literals
  // and a constant.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HostTimezone, StandardOffsetWhateverTheSeason) {
  // POSIX TZ strings count hours west of Greenwich as positive, the reverse of the log's notation:
  // "IST-5:30" lies east and gives +0530, "PST8PDT" lies west and gives -0800.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"UTC0", "+0000"},
      {"IST-5:30", "+0530"},
      {"NST3:30NDT,M3.2.0,M11.1.0", "-0330"},
      {"PST8PDT,M3.2.0,M11.1.0", "-0800"},                // northern summer time ignored
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "+1030"},  // southern summer time ignored
      {"<-03>3<-02>,M9.1.0,M3.5.0", "-0300"},
  };
  for (const auto& [tz, expected] : cases) {
    // Ends with each pass, so TZ has its old value back by the time tzset after the loop makes the
    // C library read it again.
    const ScopedEnv env("TZ", tz);
    EXPECT_EQ(host::timezone_offset(), expected) << tz;
  }
  ::tzset();
}

TEST(HostHome, HomeVariableFirstThenTheUserDatabase) {
  {
    const ScopedEnv home("HOME", "/some/where");
    EXPECT_EQ(host::home_dir(), fs::path("/some/where"));
  }
  // With HOME removed, the path has to come from somewhere else. The test can't know which folder
  // that is on a given machine, so it asks just for an absolute path.
  const ScopedEnv home("HOME", nullptr);
  const fs::path from_database = host::home_dir();
  EXPECT_TRUE(from_database.is_absolute()) << from_database;
}

TEST(HostEnv, SetEmptyAndMissingDiffer) {
  const ScopedEnv set("QUILLON_TEST_VALUE", "x=y");
  EXPECT_EQ(host::get_env("QUILLON_TEST_VALUE"), "x=y");
  const ScopedEnv empty("QUILLON_TEST_EMPTY", "");
  EXPECT_EQ(host::get_env("QUILLON_TEST_EMPTY"), "");
  EXPECT_EQ(host::get_env("QUILLON_TEST_NEVER_SET"), std::nullopt);
}

TEST(LoggerWriteFailure, RecordIsLostWithANoticeAndLoggingGoesOn) {
  TempDir dir;
  const auto good = dir.path() / "good.log";
  auto& log = logging::get_logger("LoggerWriteFailure.full");
  log.set_level(Level::Info);
  // Opening /dev/full succeeds and writes to it fail with ENOSPC, so the failure comes while
  // logging and not while the sink is made. The sink stands before the good one, which shows that
  // a failed write does not keep the record from later destinations.
  log.add_sink(std::make_shared<logging::FileSink>("/dev/full"));
  log.add_sink(std::make_shared<logging::FileSink>(good));

  ::testing::internal::CaptureStderr();
  log.info("first");
  log.info("second");
  const std::string notices = ::testing::internal::GetCapturedStderr();

  const std::string text = TempDir::read(good);
  EXPECT_THAT(text, ::testing::HasSubstr(" INFO     first\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(" INFO     second\n"));
  EXPECT_THAT(notices, ::testing::HasSubstr("--- Logging error ---"));
  EXPECT_THAT(notices, ::testing::HasSubstr("/dev/full"));
  EXPECT_THAT(notices, ::testing::HasSubstr("No space left on device"));
  // One notice for each lost record.
  const auto first = notices.find("--- Logging error ---");
  // Searching from first + 1 steps past the notice already found. A second match and no third one
  // make exactly two notices for the two records.
  const auto second = notices.find("--- Logging error ---", first + 1);
  EXPECT_NE(second, std::string::npos);
  EXPECT_EQ(notices.find("--- Logging error ---", second + 1), std::string::npos);
}

// --- a worker process named by its parent -------------------------------------------

std::string test_binary() {
  // The children run the program logger_test beside the current one, so the child tests below must
  // be linked into that program for their filters to find them.
  return (host::executable_dir() / "logger_test").string();
}

// Runs inside a child started by the test below; skipped in a normal run.
TEST(ProcessNameChild, LogsUnderItsGivenName) {
  const auto out = host::get_env("QUILLON_LOGGER_CHILD_OUT");
  if (!out) GTEST_SKIP() << "runs only as a child process";
  // The name is settled by the process name the child was given, so set-up and the record below
  // work on the same logger.
  logging::Logger& library = logging::get_logger();
  logging::setup_logger(library.name(), "child.log", *out, Level::Info, false);
  library.info("logger=%s process=%s", library.name(), current_process_name());
}

TEST(ProcessName, WorkerTakesItsNameFromTheParent) {
  struct Case {
    std::string env;  // assignments in front of the child's command
    std::string process;
    std::string logger;
  };
  // An empty variable counts as no name at all: the process is then MainProcess and uses the
  // parent's logger, just as when the variable is missing.
  const std::vector<Case> cases = {
      {std::string(PROCESS_NAME_ENV) + "=Worker-3", "Worker-3", "Process.log"},
      {std::string(PROCESS_NAME_ENV) + "=", "MainProcess", "parent_process.log"},
      {"", "MainProcess", "parent_process.log"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // "env -u" first drops a value inherited from this process, then c.env may set a new one.
    // Without it the last case would depend on the environment the tests were started in.
    const std::string command = "env -u " + std::string(PROCESS_NAME_ENV) + " " + c.env +
                                " QUILLON_LOGGER_CHILD_OUT='" + dir.path().string() + "' '" +
                                test_binary() +
                                "' --gtest_filter=ProcessNameChild.* > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string text = TempDir::read(dir.path() / "child.log");
    EXPECT_THAT(text, ::testing::HasSubstr(" " + c.process + " MainThread logger_posix_test "));
    EXPECT_THAT(text, ::testing::HasSubstr("logger=" + c.logger + " process=" + c.process + "\n"));
  }
}

// --- the default level, fixed from client.cfg at load ---------------------------------

// Runs inside a child started by the test below, in a working folder of its
// own (where this platform keeps the data folder).
TEST(DefaultLevelChild, FixedFromClientCfgAtLoad) {
  const auto out = host::get_env("QUILLON_LOGGER_CHILD_OUT");
  if (!out) GTEST_SKIP() << "runs only as a child process";
  load_library();
  // Taken after load_library and before client.cfg is rewritten, so it holds the level that the
  // later checks compare with.
  const Level at_load = logging::default_level();
  // Flip the switch while the process runs: only a fresh reading sees it.
  const std::string flipped = at_load == Level::Debug ? "False" : "True";
  std::ofstream(APPLICATION_DATA_SAVE_PATH() / "client.cfg", std::ios::trunc)
      << "[CONFIG]\ndebug_log = " << flipped << "\n";
  EXPECT_EQ(logging::default_level(), at_load);
  EXPECT_NE(config::get_log_level(), at_load);

  // Without a level of its own the logger gets the default one, so whether the debug record
  // reaches ui.log tells the parent which default the child had.
  logging::setup_rotating_logger("ui", "ui.log", *out, std::nullopt, false);
  logging::get_logger("ui").debug("a debug record");
  logging::get_logger("ui").info("an info record");
}

TEST(DefaultLevel, DebugOnlyWhenClientCfgSaysExactlyTrue) {
  struct Case {
    std::optional<std::string> debug_log;  // nullopt: no client.cfg before start
    bool debug;
  };
  const std::vector<Case> cases = {
      {"True", true}, {"true", false}, {"False", false}, {"1", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.debug_log) {
      dir.write("Nimbrel/Quillon/client.cfg", "[CONFIG]\ndebug_log = " + *c.debug_log + "\n");
    }
    const auto out = dir.path() / "out";
    fs::create_directory(out);
    // The child looks for its data folder under the working folder, so "cd" decides which
    // client.cfg it reads and keeps the cases apart.
    const std::string command = "cd '" + dir.path().string() + "' && QUILLON_LOGGER_CHILD_OUT='" +
                                out.string() + "' '" + test_binary() +
                                "' --gtest_filter=DefaultLevelChild.* > child.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << TempDir::read(dir.path() / "child.txt");
    const std::string log = TempDir::read(out / "ui.log");
    EXPECT_THAT(log, ::testing::HasSubstr(" INFO     an info record\n"));
    EXPECT_EQ(log.find(" DEBUG    a debug record\n") != std::string::npos, c.debug)
        << c.debug_log.value_or("(no file)");
    // With no client.cfg to start from, nothing in this test made the folder, and an ofstream
    // creates none. The file can exist only if the child's calls created the folder first.
    EXPECT_TRUE(fs::exists(dir.path() / "Nimbrel/Quillon/client.cfg"));
  }
}

}  // namespace
}  // namespace quillon
