// The POSIX side of the process facility: the fixed program folders, the
// null device on standard input and error, the shell, and a signal the
// system refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "common_lib/host/internal/process.h"
#include "common_lib/utils/common_utils_host.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::ChildProcess;
using quillon::testing::TempDir;
using quillon::testing::test_child_program;

constexpr std::chrono::seconds kBound(30);

TEST(ProcessPosix, ProgramsComeFromTheSystemFoldersWhateverPathSays) {
  TempDir dir;
  const auto planted = dir.write("env", "#!/bin/sh\necho planted\n");
  std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  const auto bare = process::run({"env"}, kBound);
  const auto shell = process::run_shell("env", kBound);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(bare.output.find("planted"), std::string::npos);
  EXPECT_NE(bare.output.find("\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos)
      << bare.output;
  EXPECT_EQ(shell.output.find("planted"), std::string::npos);
}

TEST(ProcessPosix, StandardInputAndErrorAreTheNullDevice) {
  // cat ends at once on the null device instead of waiting for input.
  const auto result = process::run_shell("cat; echo err >&2; echo out; exit 4", kBound);
  EXPECT_EQ(result.output, "out\n");
  EXPECT_EQ(result.status, 4);
}

TEST(ProcessPosix, ShellPipelineKeepsItsLineBreak) {
  const auto result = process::run_shell(
      "printf 'Hardware:\\n  Hardware UUID: 0A1B-2C\\n' | awk '/UUID/ { print $3; }'", kBound);
  EXPECT_EQ(result.output, "0A1B-2C\n");
}

TEST(ProcessPosix, SignalledCommandReportsTheNegatedSignal) {
  EXPECT_EQ(process::run_shell("kill -9 $$", kBound).status, -9);
}

TEST(KillSubprocessPosix, ProcessThatHasEndedIsAnError) {
  std::int64_t gone = 0;
  {
    ChildProcess child({test_child_program().string(), "sleep", "0"});
    gone = child.pid();
    child.wait();
  }
  EXPECT_THROW(kill_subprocess(gone), std::system_error);
}

TEST(KillSubprocessPosix, ProcessThatMayNotBeSignalledIsAnError) {
  // The refusal comes from a child without rights; as root it targets this
  // (root) process, otherwise init.
  const std::int64_t target = ::getuid() == 0 ? ::getpid() : 1;
  ChildProcess child({test_child_program().string(), "kill-as-other", std::to_string(target)});
  EXPECT_EQ(child.read_line(), "refused " + std::to_string(EPERM));
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace quillon
