// The named mutex behind the lock: no file at the lock path, the name kept
// apart by its slashes, an abandoned mutex counted as taken, no handle left
// behind by a failed attempt, and the mutex's security: every account may
// wait on it, only its maker may change it, and a mutex another account made
// is waited on with the little access it grants.
#include <gtest/gtest.h>
#include <windows.h>
// aclapi.h needs windows.h first.
#include <aclapi.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/host/file_lock.h"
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

// The SID of this process's user.
std::vector<unsigned char> current_user() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
  ::CloseHandle(token);
  return user;
}

PSID sid_of(std::vector<unsigned char>& token_user) {
  return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

TEST(FileLockWin, EveryAccountMayWaitButOnlyThisUserMayChangeTheSecurity) {
  TempDir dir;
  const std::string path = backslashed(dir.path() / "ui.lock");
  auto [handle, taken] = file_lock(path, true);
  ASSERT_TRUE(taken);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      ::GetSecurityInfo(reinterpret_cast<HANDLE>(handle->native_handle()), SE_KERNEL_OBJECT,
                        DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor),
      static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a null DACL would let any account rewrite it";
  auto user = current_user();
  SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
  PSID world = nullptr;
  ASSERT_TRUE(::AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0,
                                         0, &world));
  ACCESS_MASK user_rights = 0;
  ACCESS_MASK world_rights = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &allowed->SidStart;
    if (::EqualSid(sid, sid_of(user))) user_rights |= allowed->Mask;
    if (::EqualSid(sid, world)) world_rights |= allowed->Mask;
  }
  ::FreeSid(world);
  ::LocalFree(descriptor);
  EXPECT_EQ(user_rights & MUTEX_ALL_ACCESS, static_cast<ACCESS_MASK>(MUTEX_ALL_ACCESS));
  EXPECT_EQ(world_rights, static_cast<ACCESS_MASK>(SYNCHRONIZE | MUTEX_MODIFY_STATE));
  file_unlock(std::move(*handle));
}

TEST(FileLockWin, AMutexThatRefusesFullAccessIsWaitedOnAllTheSame) {
  // Another account's window made the mutex: this account may only wait on
  // it. Its DACL here grants this user SYNCHRONIZE alone.
  TempDir dir;
  const std::string path = backslashed(dir.path() / "ui.lock");
  auto user = current_user();
  const DWORD acl_size =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid_of(user));
  std::vector<unsigned char> acl_bytes(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(::InitializeAcl(acl, acl_size, ACL_REVISION));
  ASSERT_TRUE(::AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, sid_of(user)));
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const std::wstring name = mutex_name(path);

  // The other "account" is another thread: a mutex is recursive for the
  // thread that owns it, so a holder must be some other thread.
  std::promise<bool> made;
  std::promise<void> release;
  std::thread holder([&] {
    HANDLE other = ::CreateMutexW(&attributes, TRUE, name.c_str());
    made.set_value(other != nullptr);
    if (other == nullptr) return;
    release.get_future().wait();
    ::ReleaseMutex(other);
    ::CloseHandle(other);
  });
  const bool holding = made.get_future().get();
  auto finish = [&] {
    if (holding) release.set_value();
    holder.join();
  };
  if (!holding) {
    finish();
    FAIL() << "cannot make the mutex of the other account";
  }
  // The refusal the lock's fallback is for: full access to the existing mutex.
  HANDLE full = ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  const DWORD refused = ::GetLastError();
  if (full != nullptr) {
    ::CloseHandle(full);
    finish();
    GTEST_SKIP() << "this system grants full access against the mutex's DACL";
  }
  EXPECT_EQ(refused, static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // While the other holds it, the attempt fails without an error...
  auto [busy, busy_taken] = file_lock(path, true);
  EXPECT_FALSE(busy_taken);
  EXPECT_FALSE(busy.has_value());
  // ...and a waiting attempt takes it once the other lets go.
  std::thread let_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  auto [handle, taken] = file_lock(path, false);
  let_go.join();
  holder.join();
  ASSERT_TRUE(taken);
  ASSERT_TRUE(handle.has_value());
  file_unlock(std::move(*handle));
}

}  // namespace
}  // namespace quillon
