// The stand-in's plumbing: text, the transcript, the window's thread.
#include <cstdio>
#include <memory>
#include <mutex>

#include "standin.h"

namespace standin {
namespace {

constexpr UINT WM_STANDIN_WORK = WM_APP + 0x100;
constexpr wchar_t PUMP_CLASS[] = L"QuillonWebView2StandinPump";

std::mutex transcript_mutex;
std::FILE* transcript = nullptr;
bool transcript_opened = false;
long long line_number = 0;
DWORD window_thread = 0;
HWND pump = nullptr;

// Takes ownership of the function that post released, so it is deleted even when it throws.
// Exceptions derived from std::exception are written down here, because they must not unwind
// through the system's message dispatch.
LRESULT CALLBACK pump_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_STANDIN_WORK) {
    const std::unique_ptr<std::function<void()>> work(
        reinterpret_cast<std::function<void()>*>(lparam));
    try {
      (*work)();
    } catch (const std::exception& e) {
      record({{"event", "stand-in failure"}, {"what", e.what()}});
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

Json load_script() {
  const Json none = {{"steps", Json::array()}};
  const std::wstring path = environment(L"QUILLON_WEBVIEW2_STANDIN_SCRIPT");
  if (path.empty()) return none;
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) {
    record({{"event", "no script"}, {"path", utf8(path.c_str())}});
    return none;
  }
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  const Json script = Json::parse(text, nullptr, false);
  // Parsing without exceptions turns broken JSON into a discarded value, which is no object and
  // ends here too. Page's constructor relies on "steps" being present in what is returned.
  if (!script.is_object() || !script.contains("steps") || !script["steps"].is_array()) {
    record({{"event", "bad script"}});
    return none;
  }
  return script;
}

}  // namespace

const Json& script() {
  // Loaded on first use and kept for the life of the process. load_script may call record, so
  // record must not call script, or this initialization would enter itself.
  static const Json loaded = load_script();
  return loaded;
}

HRESULT scripted_result(const char* key) {
  const Json& value = script().value(key, Json("S_OK"));
  if (!value.is_string() || value == "S_OK") return S_OK;
  // "0x80004005" is read as 2147500037 and becomes the negative HRESULT -2147467259, so FAILED
  // holds. Text that is not hex makes stoul throw; in posted work pump_proc records that.
  return static_cast<HRESULT>(std::stoul(value.get<std::string>(), nullptr, 16));
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  // With length -1 the count includes the terminator: "ab" gives 3, so the string is made 2 long
  // and the second call writes its zero onto the string's own terminator.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

LPWSTR co_string(const std::string& text) {
  const std::wstring w = wide(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  std::copy(w.begin(), w.end(), out);
  out[w.size()] = L'\0';
  return out;
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

void record(Json line) {
  const std::lock_guard<std::mutex> lock(transcript_mutex);
  if (!transcript_opened) {
    transcript_opened = true;
    const std::wstring path = environment(L"QUILLON_WEBVIEW2_STANDIN_TRANSCRIPT");
    if (!path.empty()) transcript = _wfopen(path.c_str(), L"ab");
  }
  if (transcript == nullptr) return;
  Json numbered = {{"n", ++line_number}};
  // The number goes in first and the ordered type keeps it at the front of the line.
  numbered.update(line);
  // Indent -1 keeps the object on one line, and the replace handler stops invalid UTF-8 from
  // throwing.
  const std::string text = numbered.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), transcript);
  std::fflush(transcript);
}

HRESULT not_implemented(const char* method) {
  record({{"call", method}, {"answer", "E_NOTIMPL"}});
  return E_NOTIMPL;
}

void set_window_thread() {
  // The first caller's thread stays the window's thread. The pump is created on it because a
  // window's messages are delivered to the thread that created it.
  if (window_thread != 0) return;
  window_thread = GetCurrentThreadId();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = pump_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = PUMP_CLASS;
  RegisterClassExW(&wc);
  pump = CreateWindowExW(0, PUMP_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

bool on_window_thread() {
  return GetCurrentThreadId() == window_thread;
}

HRESULT wrong_thread(const char* method) {
  record({{"call", method}, {"answer", "RPC_E_WRONG_THREAD"}});
  return RPC_E_WRONG_THREAD;
}

void post(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  // Ownership passes to pump_proc only when the message was queued. Otherwise owned deletes the
  // work, which then never runs, and the caller is not told.
  if (pump && PostMessageW(pump, WM_STANDIN_WORK, 0, reinterpret_cast<LPARAM>(owned.get()))) {
    owned.release();
  }
}

}  // namespace standin
