#include <windows.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "common_lib/host/win_system.h"
#include "ui/console_output.h"

namespace quillon::ui {

namespace {

// WriteConsoleW takes a limited amount per call; a piece never ends between
// the two halves of a surrogate pair.
constexpr std::size_t kPiece = 8192;

bool write_console(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return false;  // a pipe or a file
  }
  const std::wstring wide = win_system::to_wide(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t size = std::min(rest.size(), kPiece);
    if (size < rest.size() && IS_HIGH_SURROGATE(rest[size - 1])) --size;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(size), &written, nullptr) ||
        written == 0) {
      return true;  // the console is gone; there is nowhere else to say it
    }
    rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
  }
  return true;
}

void write(std::ostream& stream, DWORD which, std::string_view text) {
  // The console shows what the streams already hold first.
  std::cout.flush();
  std::cerr.flush();
  if (!write_console(which, text)) stream << text << std::flush;
}

}  // namespace

void write_stdout(std::string_view text) {
  write(std::cout, STD_OUTPUT_HANDLE, text);
}

void write_stderr(std::string_view text) {
  write(std::cerr, STD_ERROR_HANDLE, text);
}

}  // namespace quillon::ui
