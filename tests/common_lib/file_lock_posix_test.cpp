// The flock lock file: created empty when missing, kept as it is when it
// exists, only absolute paths.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common_lib/host/file_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;

// Neither "a" nor "b" exists beforehand, so the directories must be created as well. Unlocking
// takes over the handle and leaves the file in place.
TEST(FileLockPosix, MissingLockFileIsCreatedEmpty) {
  TempDir dir;
  const auto path = dir.path() / "a" / "b" / "ui.lock";
  auto [handle, taken] = file_lock(path.string(), true);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0U);
  file_unlock(std::move(*handle));
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Opening must not truncate: the lock needs only the file, and what it holds has to survive both
// locking and unlocking.
TEST(FileLockPosix, ExistingLockFileKeepsItsContent) {
  TempDir dir;
  const auto path = dir.write("ui.lock", "pid 4242\n");
  auto [handle, taken] = file_lock(path.string(), true);
  ASSERT_TRUE(taken);
  file_unlock(std::move(*handle));
  EXPECT_EQ(TempDir::read(path), "pid 4242\n");
}

// The empty path counts as relative too. The exact message is part of the contract checked here.
TEST(FileLockPosix, RelativePathIsRefused) {
  for (const std::string path : {"ui.lock", "", "./ui.lock"}) {
    try {
      file_lock(path, true);
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Only abs path supported.") << path;
    }
  }
}

// A flock lock belongs to the open file, so a copy of the descriptor in a started program would
// keep it held after this process closes its own. FD_CLOEXEC closes that copy at exec.
TEST(FileLockPosix, HandleIsNotInheritedByChildProcesses) {
  TempDir dir;
  const auto path = (dir.path() / "ui.lock").string();
  auto [handle, taken] = file_lock(path, true);
  ASSERT_TRUE(taken);
  // Read before file_unlock, which takes the handle away.
  const int fd = static_cast<int>(handle->native_handle());
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  file_unlock(std::move(*handle));
}

}  // namespace
}  // namespace quillon
