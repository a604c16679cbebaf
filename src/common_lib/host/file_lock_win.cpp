// The lock as a named kernel mutex. The path only names the mutex: no file
// is made. A holder that dies leaves the mutex abandoned, and the next waiter
// takes it.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common_lib/host/file_lock.h"

namespace quillon {

namespace {

[[noreturn]] void throw_last_error(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Each backslash of the path becomes "//"; nothing else changes, so
// C:/data/ui.lock and C:\data\ui.lock name two different mutexes.
std::wstring mutex_name(const std::string& fname) {
  const std::wstring path =
      std::filesystem::path(std::u8string(fname.begin(), fname.end())).native();
  std::wstring name;
  name.reserve(path.size() * 2);
  for (const wchar_t c : path) {
    if (c == L'\\') {
      name += L"//";
    } else {
      name += c;
    }
  }
  return name;
}

// Security of the mutex: every account may wait on it (and release it while
// it owns it), so that a second account's window sees the lock; only this
// user may change its security. A null DACL would also hand every account
// the right to rewrite the DACL and lock all others out.
class MutexSecurity {
 public:
  MutexSecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      throw_last_error("cannot read the process token");
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const BOOL got = ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    const DWORD error = ::GetLastError();
    ::CloseHandle(token);
    if (!got)
      throw std::system_error(static_cast<int>(error), std::system_category(),
                              "cannot read the user");
    PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;

    SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
    PSID world = nullptr;
    if (!::AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                    &world)) {
      throw_last_error("cannot make the world SID");
    }
    world_.reset(world);

    const DWORD acl_size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                           ::GetLengthSid(user) + ::GetLengthSid(world);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, user) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | MUTEX_MODIFY_STATE, world) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
      throw_last_error("cannot build the mutex security");
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  MutexSecurity(const MutexSecurity&) = delete;
  MutexSecurity& operator=(const MutexSecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  struct FreeSid {
    void operator()(void* sid) const { ::FreeSid(sid); }
  };
  std::vector<unsigned char> user_;
  std::unique_ptr<void, FreeSid> world_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

namespace file_lock_detail {

std::pair<std::optional<LockHandle>, bool> lock(const std::string& fname, bool nb) {
  const std::wstring name = mutex_name(fname);
  MutexSecurity security;
  HANDLE mutex = ::CreateMutexW(security.attributes(), FALSE, name.c_str());
  if (mutex == nullptr) {
    // The mutex exists and this account may not open it fully: waiting on
    // it is all the lock needs.
    if (::GetLastError() != ERROR_ACCESS_DENIED) throw_last_error("cannot create the lock mutex");
    mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex == nullptr) throw_last_error("cannot open the lock mutex");
  }
  const DWORD waited = ::WaitForSingleObject(mutex, nb ? 0 : INFINITE);
  if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) {
    ::CloseHandle(mutex);
    return {std::nullopt, false};
  }
  // WAIT_ABANDONED counts as taken: the earlier holder ended without
  // releasing, and the mutex now belongs to this thread.
  return {LockHandle(reinterpret_cast<LockHandle::native_handle_type>(mutex)), true};
}

}  // namespace file_lock_detail

void file_unlock(LockHandle handle) {
  if (handle.native_handle() == LockHandle::kNone) {
    throw std::invalid_argument("file_unlock needs a handle from file_lock");
  }
  auto* mutex = reinterpret_cast<HANDLE>(handle.native_handle());
  const BOOL released = ::ReleaseMutex(mutex);
  const DWORD error = ::GetLastError();
  const BOOL closed = ::CloseHandle(mutex);
  if (!released)
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot release the lock");
  if (!closed) throw_last_error("cannot close the lock");
}

}  // namespace quillon
