// quillon_dialog_presser TITLE SECONDS: a test's hand on a Windows dialog.
// Waits up to SECONDS for a dialog box titled TITLE (a message box: class
// "#32770"), prints what it says and whether a window of the desktop program
// is still open, presses its OK button, and waits for it to go:
//
//   text=<the dialog's text, its lines joined by "|">
//   program_window=open|none
//
// Ends with 0 when the dialog was found and went after OK, 2 when none
// appeared in time, 3 when it stayed.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t PROGRAM_WINDOW_CLASS[] = L"QuillonWebviewWindow";

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

BOOL CALLBACK collect_static_text(HWND child, LPARAM data) {
  wchar_t kind[32] = {};
  GetClassNameW(child, kind, 32);
  if (_wcsicmp(kind, L"Static") != 0) return TRUE;
  wchar_t text[4096] = {};
  GetWindowTextW(child, text, 4096);
  auto& all = *reinterpret_cast<std::wstring*>(data);
  if (text[0] != L'\0') all += text;
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: quillon_dialog_presser TITLE SECONDS\n", stderr);
    return 64;
  }
  const wchar_t* title = argv[1];
  const DWORD limit = static_cast<DWORD>(_wtoi(argv[2])) * 1000;
  const DWORD start = GetTickCount();
  HWND dialog = nullptr;
  while ((dialog = FindWindowW(L"#32770", title)) == nullptr) {
    if (GetTickCount() - start > limit) {
      std::puts("text=");
      return 2;
    }
    Sleep(100);
  }
  std::wstring text;
  EnumChildWindows(dialog, collect_static_text, reinterpret_cast<LPARAM>(&text));
  for (auto& c : text) {
    if (c == L'\r' || c == L'\n') c = L'|';
  }
  std::printf("text=%s\n", utf8(text).c_str());
  std::printf("program_window=%s\n", FindWindowW(PROGRAM_WINDOW_CLASS, nullptr) ? "open" : "none");
  std::fflush(stdout);
  // OK, as its button sends it.
  HWND ok = GetDlgItem(dialog, IDOK);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  while (IsWindow(dialog)) {
    if (GetTickCount() - start > limit) return 3;
    Sleep(100);
  }
  return 0;
}
