// The named mutex behind the lock: no file at the lock path, the name kept
// apart by its slashes, an abandoned mutex counted as taken, and no handle
// left behind by a failed attempt.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "common_lib/file_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::ChildProcess;
using quillon::testing::TempDir;
using quillon::testing::test_child_program;

std::wstring widen(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
}

// The mutex of a lock path, as file_lock names it.
std::wstring mutex_name(const std::string& path) {
  std::wstring name;
  for (const wchar_t c : widen(path)) {
    if (c == L'\\') {
      name += L"//";
    } else {
      name += c;
    }
  }
  return name;
}

// Whether a mutex of that name exists now (some handle keeps it alive).
bool mutex_exists(const std::wstring& name) {
  HANDLE handle = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (handle == nullptr) return false;
  ::CloseHandle(handle);
  return true;
}

std::string backslashed(const std::filesystem::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

TEST(FileLockWin, NameReplacesEachBackslashWithTwoSlashes) {
  TempDir dir;
  const std::string path = backslashed(dir.path() / "app" / "ui.lock");
  auto [handle, taken] = file_lock(path, true);
  ASSERT_TRUE(taken);
  std::wstring expected;
  for (const wchar_t c : widen(path))
    expected += c == L'\\' ? std::wstring(L"//") : std::wstring(1, c);
  EXPECT_TRUE(mutex_exists(expected));
  EXPECT_NE(expected.find(L"//app//ui.lock"), std::wstring::npos);
  file_unlock(std::move(*handle));
  EXPECT_FALSE(mutex_exists(expected));
}

TEST(FileLockWin, NoFileAppearsAtTheLockPathOnlyItsFolder) {
  TempDir dir;
  const auto path = dir.path() / "made" / "ui.lock";
  auto [handle, taken] = file_lock(backslashed(path), true);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "made"));
  EXPECT_FALSE(std::filesystem::exists(path));
  file_unlock(std::move(*handle));
}

TEST(FileLockWin, ForwardSlashesAndBackslashesNameTwoMutexes) {
  TempDir dir;
  const std::string back = backslashed(dir.path() / "ui.lock");
  std::string forward = back;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  ChildProcess other({test_child_program().string(), "hold-lock", back});
  ASSERT_EQ(other.read_line(), "taken");
  auto [handle, taken] = file_lock(forward, true);
  ASSERT_TRUE(taken) << "the forward-slash path is a lock of its own";
  auto [second, second_taken] = file_lock(back, true);
  EXPECT_FALSE(second_taken);
  file_unlock(std::move(*handle));
}

TEST(FileLockWin, FailedAttemptLeavesNoHandle) {
  TempDir dir;
  const std::string path = backslashed(dir.path() / "ui.lock");
  ChildProcess other({test_child_program().string(), "hold-lock", path});
  ASSERT_EQ(other.read_line(), "taken");
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto [handle, taken] = file_lock(path, true);
    ASSERT_FALSE(taken);
    EXPECT_FALSE(handle.has_value());
  }
  // Once the only holder is gone, no handle of this process keeps the mutex.
  other.kill_hard();
  other.wait();
  EXPECT_FALSE(mutex_exists(mutex_name(path)));
}

TEST(FileLockWin, AbandonedMutexCountsAsTaken) {
  TempDir dir;
  const std::string path = backslashed(dir.path() / "ui.lock");
  ChildProcess other({test_child_program().string(), "hold-lock", path});
  ASSERT_EQ(other.read_line(), "taken");
  // A handle of our own keeps the mutex alive past its holder, so the next
  // wait sees it abandoned rather than new.
  HANDLE keep = ::OpenMutexW(SYNCHRONIZE, FALSE, mutex_name(path).c_str());
  ASSERT_NE(keep, nullptr);
  other.kill_hard();
  other.wait();
  ASSERT_EQ(::WaitForSingleObject(keep, 0), static_cast<DWORD>(WAIT_ABANDONED));
  ASSERT_TRUE(::ReleaseMutex(keep));
  // The probe above took and released it; let a fresh holder abandon it again.
  ChildProcess second({test_child_program().string(), "hold-lock", path});
  ASSERT_EQ(second.read_line(), "taken");
  second.kill_hard();
  second.wait();
  auto [handle, taken] = file_lock(path, true);
  EXPECT_TRUE(taken);
  ASSERT_TRUE(handle.has_value());
  file_unlock(std::move(*handle));
  ::CloseHandle(keep);
}

}  // namespace
}  // namespace quillon
