// quillon_window_query SECONDS: a test's eyes on the desktop program's
// window. Waits up to SECONDS for a visible top-level window of the
// program's class and prints what the user sees of it:
//
//   title=<its title>
//   client=<width>x<height>   (its client area, GetClientRect)
//   resizable=yes|no          (a sizing border)
//
// Ends with 0 when the window was found, 2 when none appeared in time.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t PROGRAM_WINDOW_CLASS[] = L"QuillonWebviewWindow";

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: quillon_window_query SECONDS\n", stderr);
    return 64;
  }
  const DWORD limit = static_cast<DWORD>(_wtoi(argv[1])) * 1000;
  const DWORD start = GetTickCount();
  HWND window = nullptr;
  while ((window = FindWindowW(PROGRAM_WINDOW_CLASS, nullptr)) == nullptr ||
         !IsWindowVisible(window)) {
    if (GetTickCount() - start > limit) return 2;
    Sleep(100);
  }
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  RECT client{};
  GetClientRect(window, &client);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  std::printf("title=%s\n", utf8(title).c_str());
  std::printf("client=%ldx%ld\n", client.right - client.left, client.bottom - client.top);
  std::printf("resizable=%s\n", (style & WS_THICKFRAME) ? "yes" : "no");
  return 0;
}
