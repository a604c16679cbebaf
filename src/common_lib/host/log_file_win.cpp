// The shared log file on Windows: opened with every sharing mode, so that
// another writer may rename it while it is open here; a named mutex derived
// from the full path (no file) serialises roll-overs and every append, since
// appends from several processes are not whole under Wine; a file's identity
// is its volume serial number and file index.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <string>

#include "common_lib/host/log_file.h"
#include "common_lib/host/win_system.h"

namespace quillon::host {

namespace {

[[noreturn]] void throw_error(DWORD code, const std::string& what,
                              const std::filesystem::path& file) {
  throw std::system_error(static_cast<int>(code), win_system::system_error_category(),
                          what + " " + win_system::to_utf8(file.native()));
}

[[noreturn]] void throw_last_error(const std::string& what, const std::filesystem::path& file) {
  throw_error(::GetLastError(), what, file);
}

// The mutex of a path: the full path in capitals (Windows names are
// case-blind, and "/" and "\" both separate), hashed, because a mutex name
// may neither hold a backslash nor be longer than MAX_PATH.
std::wstring mutex_name(const std::filesystem::path& file) {
  std::error_code ec;
  std::wstring full = std::filesystem::absolute(file, ec).lexically_normal().native();
  if (ec) full = file.lexically_normal().native();
  for (auto& c : full) {
    if (c == L'/') c = L'\\';
  }
  if (!full.empty()) ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
  for (const wchar_t c : full) {
    hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"quillon-log-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const Identity&) const = default;
};

bool identity_of(HANDLE file, Identity& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

struct LogFile::Native {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mutex = nullptr;  // made on the first lock()
};

LogFile::LogFile(std::filesystem::path file)
    : path_(std::move(file)), native_(std::make_unique<Native>()) {}

LogFile::~LogFile() {
  close();
  if (native_->mutex != nullptr) ::CloseHandle(native_->mutex);
}

void LogFile::open() {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
  HANDLE file = ::CreateFileW(path_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error("Cannot open log file", path_);
  close();
  native_->file = file;
}

void LogFile::close() {
  if (native_->file != INVALID_HANDLE_VALUE) ::CloseHandle(native_->file);
  native_->file = INVALID_HANDLE_VALUE;
}

bool LogFile::is_open() const {
  return native_->file != INVALID_HANDLE_VALUE;
}

std::uintmax_t LogFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(native_->file, &size)) {
    throw_last_error("Cannot read the size of log file", path_);
  }
  return static_cast<std::uintmax_t>(size.QuadPart);
}

void LogFile::append(std::string_view text) {
  lock();
  DWORD error = ERROR_SUCCESS;
  while (!text.empty() && error == ERROR_SUCCESS) {
    constexpr std::size_t kMaxChunk = 1u << 30;
    const DWORD chunk = static_cast<DWORD>(text.size() < kMaxChunk ? text.size() : kMaxChunk);
    DWORD written = 0;
    if (!::WriteFile(native_->file, text.data(), chunk, &written, nullptr)) {
      error = ::GetLastError();
    } else if (written == 0) {
      error = ERROR_WRITE_FAULT;
    }
    text.remove_prefix(written);
  }
  unlock();
  if (error != ERROR_SUCCESS) throw_error(error, "Cannot write to log file", path_);
}

bool LogFile::at_path() const {
  Identity held;
  if (!identity_of(native_->file, held)) return false;
  HANDLE named = ::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  Identity now;
  const bool known = identity_of(named, now);
  ::CloseHandle(named);
  return known && held == now;
}

void LogFile::lock() {
  if (native_->mutex == nullptr) {
    native_->mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(path_).c_str());
    if (native_->mutex == nullptr) throw_last_error("Cannot make the lock of log file", path_);
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLockWait).count();
  switch (::WaitForSingleObject(native_->mutex, static_cast<DWORD>(wait))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without releasing: now ours
      return;
    case WAIT_TIMEOUT:
      throw_error(ERROR_TIMEOUT, "Cannot lock log file", path_);
    default:
      throw_last_error("Cannot lock log file", path_);
  }
}

void LogFile::unlock() {
  if (native_->mutex != nullptr) ::ReleaseMutex(native_->mutex);
}

void remove_log_backup(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  // A name no other writer picks: this process and a count of its own.
  static std::atomic<unsigned> count{0};
  auto doomed = file;
  doomed += L".deleted-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(count.fetch_add(1));
  if (!::MoveFileExW(file.c_str(), doomed.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      ec.assign(static_cast<int>(error), win_system::system_error_category());
    }
    return;
  }
  // Gone once the last writer that holds it closes it.
  if (!::DeleteFileW(doomed.c_str())) {
    ec.assign(static_cast<int>(::GetLastError()), win_system::system_error_category());
  }
}

}  // namespace quillon::host
