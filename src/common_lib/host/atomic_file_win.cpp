#include <windows.h>

#include <string>
#include <system_error>

#include "common_lib/host/atomic_file.h"
#include "common_lib/host/win_system.h"

namespace quillon::fsutil::detail {

namespace {

[[noreturn]] void fail(DWORD error, const char* what, const std::filesystem::path& file) {
  throw std::system_error(static_cast<int>(error), win_system::system_error_category(),
                          std::string(what) + " " + win_system::to_utf8(file.wstring()));
}

bool write_all(HANDLE handle, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk =
        content.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!WriteFile(handle, content.data(), chunk, &written, nullptr)) return false;
    content.remove_prefix(written);
  }
  return true;
}

}  // namespace

unsigned long current_process_id() {
  return static_cast<unsigned long>(GetCurrentProcessId());
}

void write_synced(const std::filesystem::path& file, std::string_view content) {
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail(GetLastError(), "cannot create", file);
  if (!write_all(handle, content) || !FlushFileBuffers(handle)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    DeleteFileW(file.c_str());
    fail(error, "cannot write", file);
  }
  if (!CloseHandle(handle)) {
    const DWORD error = GetLastError();
    DeleteFileW(file.c_str());
    fail(error, "cannot write", file);
  }
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A reader that has the target open without delete sharing (the C runtime
  // opens files so) blocks the replacement for the moment of its read; the
  // files are tiny, so a few short waits outlast it.
  constexpr int kAttempts = 50;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return;
    }
    const DWORD error = GetLastError();
    const bool in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!in_use || attempt == kAttempts) fail(error, "cannot replace", to);
    Sleep(10);
  }
}

}  // namespace quillon::fsutil::detail
