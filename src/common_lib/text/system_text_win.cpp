// Windows keeps text files in the ANSI code page (CP_ACP), converted through
// UTF-16 with the system's own tables.
#include <windows.h>

#include <climits>

#include "common_lib/text/system_text.h"

namespace quillon::system_text {
namespace {

std::optional<std::wstring> widen(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  if (bytes.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(bytes.size());
  const int wide_size =
      MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(),
                          wide_size) != wide_size) {
    return std::nullopt;
  }
  return wide;
}

// strict: refuse characters the code page has no place for instead of
// writing a replacement (UTF-8 has a place for every one).
std::optional<std::string> narrow(UINT code_page, const std::wstring& wide, bool strict) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL used_default = FALSE;
  BOOL* check = strict ? &used_default : nullptr;
  const int narrow_size =
      WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, check);
  if (narrow_size <= 0 || used_default) return std::nullopt;
  std::string out(static_cast<std::size_t>(narrow_size), '\0');
  if (WideCharToMultiByte(code_page, flags, wide.data(), size, out.data(), narrow_size, nullptr,
                          check) != narrow_size ||
      used_default) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> to_utf8(std::string_view bytes) {
  const auto wide = widen(CP_ACP, bytes);
  if (!wide) return std::nullopt;
  return narrow(CP_UTF8, *wide, false);
}

std::optional<std::string> from_utf8(std::string_view text) {
  const auto wide = widen(CP_UTF8, text);
  if (!wide) return std::nullopt;
  return narrow(CP_ACP, *wide, true);
}

}  // namespace quillon::system_text
