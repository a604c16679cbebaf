#include <windows.h>

#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace quillon::testing {

// CreateDirectoryW fails on a name that exists, so a fresh name is tried until
// one is created: the folder is this test's alone.
TempDir::TempDir() {
  const auto base = std::filesystem::temp_directory_path();
  static LONG counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto name = L"quillon-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(InterlockedIncrement(&counter)) + L"-" +
                      std::to_wstring(GetTickCount64());
    const auto candidate = base / name;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

}  // namespace quillon::testing
