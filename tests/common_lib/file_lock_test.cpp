// The single-instance lock between real processes: the same cases on every
// platform (flock here, the named mutex under Wine).
#include "common_lib/host/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using testing::ChildProcess;
using testing::test_child_program;

class FileLock : public ::testing::Test {
 protected:
  // Taking the lock creates its parent folder: two levels that do not exist.
  std::string lock_path() const { return (dir_.path() / "home" / ".Quillon" / "ui.lock").string(); }

  // Runs the test child on the same lock path. In "hold-lock" mode it answers "taken" or "busy" at
  // once; "wait-lock" is for a lock that may still be held when the child starts.
  ChildProcess holder(const char* mode = "hold-lock") const {
    return ChildProcess({test_child_program().string(), mode, lock_path()});
  }

  quillon::testing::TempDir dir_;
};

TEST_F(FileLock, NonBlockingAttemptFailsWhileAnotherProcessHolds) {
  ChildProcess other = holder();
  ASSERT_EQ(other.read_line(), "taken");
  auto [handle, taken] = file_lock(lock_path(), true);
  EXPECT_FALSE(taken);
  EXPECT_FALSE(handle.has_value());

  other.write_line("unlock");
  // The next attempt does not wait, so the child must first confirm that it has let go.
  ASSERT_EQ(other.read_line(), "unlocked");
  auto [mine, now_taken] = file_lock(lock_path(), true);
  ASSERT_TRUE(now_taken);
  ASSERT_TRUE(mine.has_value());
  ChildProcess third = holder();
  EXPECT_EQ(third.read_line(), "busy");
  file_unlock(std::move(*mine));
}

TEST_F(FileLock, HolderKilledWithoutUnlockingFreesTheLock) {
  ChildProcess other = holder();
  ASSERT_EQ(other.read_line(), "taken");
  other.kill_hard();
  // The kill must be complete before the attempt below, which gives up at once if the dying child
  // still holds the lock.
  other.wait();
  auto [handle, taken] = file_lock(lock_path(), true);
  ASSERT_TRUE(taken);
  file_unlock(std::move(*handle));
}

TEST_F(FileLock, WaitingAttemptTakesTheLockOnceReleased) {
  auto [mine, taken] = file_lock(lock_path(), true);
  ASSERT_TRUE(taken);
  ChildProcess waiter = holder("wait-lock");
  file_unlock(std::move(*mine));
  // The answer arrives once the child owns the lock, so the non-blocking attempt below has to find
  // it held.
  EXPECT_EQ(waiter.read_line(), "taken");
  auto [again, taken_again] = file_lock(lock_path(), true);
  EXPECT_FALSE(taken_again);
}

TEST_F(FileLock, ReleasedLockCanBeTakenAgainInTheSameProcess) {
  for (int round = 0; round < 3; ++round) {
    // Passing false asks for the waiting form, so each later round depends on the unlock of the
    // round before.
    auto [handle, taken] = file_lock(lock_path(), false);
    ASSERT_TRUE(taken) << round;
    file_unlock(std::move(*handle));
  }
}

TEST_F(FileLock, FolderThatCannotBeMadeIsAnOperatingSystemError) {
  // A regular file where a folder of the path should be: refused even to root.
  const auto blocker = dir_.write("blocker", "a file");
  const std::string below = (blocker / "sub" / "ui.lock").string();
  EXPECT_THROW(file_lock(below, true), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(blocker / "sub"));
}

TEST_F(FileLock, MovedFromHandleIsRefusedByUnlock) {
  auto [handle, taken] = file_lock(lock_path(), true);
  ASSERT_TRUE(taken);
  LockHandle kept = std::move(*handle);
  // Moving out of *handle leaves the optional engaged around an emptied LockHandle, so it can
  // still be passed on. The refusal must not disturb the lock itself, which kept owns and gives
  // back below.
  EXPECT_THROW(file_unlock(std::move(*handle)), std::invalid_argument);
  file_unlock(std::move(kept));
}

}  // namespace
}  // namespace quillon
