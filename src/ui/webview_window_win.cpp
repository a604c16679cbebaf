// The window platform on Windows: a Win32 window hosting WebView2 (the Edge
// Chromium engine). Written against the WebView2 SDK (WebView2.h,
// WebView2LoaderStatic.lib) and the Windows SDK's WRL; not built on the
// Linux machine of this project, whose cross-compiler has neither.
//
// WebView2 messages carry no reply, so the page's side numbers its requests
// and the answers come back as messages with the same number. The message
// event names the document that sent it (only top-level documents have
// window.chrome.webview), which the origin check reads; navigation of the
// main frame and of frames to another origin is cancelled, and new windows
// are refused.
#include <WebView2.h>
#include <windows.h>
#include <wrl.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common_lib/logging/c_boundary_guard.h"
#include "common_lib/logging/logger.h"
#include "ui/ui_params.h"
#include "ui/webview_window.h"

namespace quillon::ui::webview {
namespace {

using Json = nlohmann::ordered_json;
using Microsoft::WRL::Callback;
using Microsoft::WRL::ComPtr;

constexpr UINT WM_BRIDGE_REPLY = WM_APP + 1;
constexpr wchar_t WINDOW_CLASS[] = L"QuillonWebviewWindow";

constexpr std::string_view POST_EXPRESSION =
    "((webview) => {"
    "  const pending = new Map(); let next = 0;"
    "  webview.addEventListener('message', (event) => {"
    "    const m = event.data; const p = m && pending.get(m.id);"
    "    if (!p) return; pending.delete(m.id);"
    "    if (m.ok) p.resolve(m.value); else p.reject(new Error('no result'));"
    "  });"
    "  return (request) => new Promise((resolve, reject) => {"
    "    const id = ++next; pending.set(id, {resolve, reject});"
    "    webview.postMessage(JSON.stringify({id: id, request: request}));"
    "  });"
    "})(window.chrome.webview)";

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

// Takes a string that WebView2 allocated.
std::string take(LPWSTR text) {
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw std::runtime_error(std::string(what) + " failed");
}

struct Shown {
  std::shared_ptr<Window> window;
  std::string trusted;
  HWND hwnd = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool closed = false;
};

struct Reply {
  std::shared_ptr<Shown> shown;
  Json id;
  std::optional<Json> result;
};

struct Loop {
  int open_windows = 0;
  std::vector<std::thread> workers;
};

Loop* current_loop = nullptr;

void send_reply(Reply* reply) {
  const std::unique_ptr<Reply> r(reply);
  if (!r->shown->closed && r->shown->view) {
    Json message = {{"id", r->id}, {"ok", r->result.has_value()}};
    if (r->result) message["value"] = *r->result;
    const std::wstring json = wide(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    r->shown->view->PostWebMessageAsJson(json.c_str());
  }
}

void refuse(const std::shared_ptr<Shown>& shown, const Json& id) {
  send_reply(new Reply{shown, id, std::nullopt});
}

void on_message(const std::shared_ptr<Shown>& shown,
                ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  const std::string from = take(source);
  LPWSTR raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw))) return;
  const Json envelope = Json::parse(take(raw), nullptr, false);
  const Json id = envelope.is_object() ? envelope.value("id", Json(nullptr)) : Json(nullptr);
  if (!call_allowed(from, shown->trusted)) {
    ui_logger().warning("Refused a page bridge call from another origin.Origin=%s",
                        origin_of(from));
    refuse(shown, id);
    return;
  }
  BridgeRequest request;
  try {
    if (!envelope.is_object() || !envelope.contains("request") ||
        !envelope["request"].is_string()) {
      throw std::invalid_argument("not a request");
    }
    request = parse_bridge_request(envelope["request"].get<std::string>());
  } catch (const std::exception&) {
    ui_logger().error("A page sent a malformed bridge request.");
    refuse(shown, id);
    return;
  }
  JsApi* api = shown->window->js_api();
  current_loop->workers.emplace_back([shown, api, id, request = std::move(request)] {
    // A thread's entry: nothing leaves it; a failed operation is answered
    // as no result.
    std::optional<Json> result =
        c_boundary::guard(ui_logger, "a bridge worker", std::optional<Json>{},
                          [&] { return answer_request(api, request); });
    c_boundary::guard(ui_logger, "a bridge worker", [&] {
      auto* r = new Reply{shown, id, std::move(result)};
      if (!PostMessageW(shown->hwnd, WM_BRIDGE_REPLY, 0, reinterpret_cast<LPARAM>(r))) delete r;
    });
  });
}

bool refuse_navigation(const std::shared_ptr<Shown>& shown, LPWSTR uri_text) {
  const std::string uri = take(uri_text);
  if (navigation_allowed(uri, shown->trusted)) return false;
  ui_logger().warning("Refused navigation to another origin.Origin=%s", origin_of(uri));
  return true;
}

void set_up_view(const std::shared_ptr<Shown>& shown, bool debug) {
  ICoreWebView2* view = shown->view.Get();
  ComPtr<ICoreWebView2Settings> settings;
  check(view->get_Settings(&settings), "get_Settings");
  settings->put_AreDevToolsEnabled(debug ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(debug ? TRUE : FALSE);
  settings->put_IsWebMessageEnabled(TRUE);

  EventRegistrationToken token{};
  view->add_NavigationStarting(
      Callback<ICoreWebView2NavigationStartingEventHandler>(
          [shown](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            // A check that fails refuses.
            if (c_boundary::guard(ui_logger, "the navigation policy", true,
                                  [&] { return refuse_navigation(shown, uri); })) {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .Get(),
      &token);
  view->add_FrameNavigationStarting(
      Callback<ICoreWebView2NavigationStartingEventHandler>(
          [shown](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            // A check that fails refuses.
            if (c_boundary::guard(ui_logger, "the navigation policy", true,
                                  [&] { return refuse_navigation(shown, uri); })) {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .Get(),
      &token);
  view->add_NewWindowRequested(
      Callback<ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            c_boundary::guard(ui_logger, "the new-window policy",
                              [] { ui_logger().warning("Refused to open a new window."); });
            return S_OK;
          })
          .Get(),
      &token);
  if (JsApi* api = shown->window->js_api()) {
    view->add_WebMessageReceived(
        Callback<ICoreWebView2WebMessageReceivedEventHandler>(
            [shown](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              c_boundary::guard(ui_logger, "the bridge's message handler",
                                [&] { on_message(shown, args); });
              return S_OK;
            })
            .Get(),
        &token);
    const std::wstring script =
        wide(bridge_script(api->operation_names(), shown->trusted, POST_EXPRESSION));
    view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
  }
  view->Navigate(wide(shown->window->settings().url).c_str());
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* shown = reinterpret_cast<std::shared_ptr<Shown>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_SIZE:
      if (shown && (*shown)->controller) {
        RECT bounds{};
        GetClientRect(hwnd, &bounds);
        (*shown)->controller->put_Bounds(bounds);
      }
      return 0;
    case WM_BRIDGE_REPLY:
      // The window procedure is called from the system's C frames.
      c_boundary::guard(ui_logger, "the bridge's reply",
                        [lparam] { send_reply(reinterpret_cast<Reply*>(lparam)); });
      return 0;
    case WM_DESTROY:
      if (shown) {
        (*shown)->closed = true;
        if ((*shown)->controller) (*shown)->controller->Close();
        c_boundary::guard(ui_logger, "the window's close",
                          [shown] { (*shown)->window->set_native(nullptr); });
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete shown;
      }
      if (current_loop && --current_loop->open_windows == 0) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

void show(const std::shared_ptr<Window>& window, bool debug) {
  auto shown = std::make_shared<Shown>();
  shown->window = window;
  shown->trusted = window->trusted_origin();
  const WindowSettings& wanted = window->settings();
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!wanted.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  shown->hwnd = CreateWindowExW(0, WINDOW_CLASS, wide(wanted.title).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, wanted.width, wanted.height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (shown->hwnd == nullptr) throw std::runtime_error("Cannot create the window.");
  SetWindowLongPtrW(shown->hwnd, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(new std::shared_ptr<Shown>(shown)));
  window->set_native(shown);
  ShowWindow(shown->hwnd, SW_SHOW);

  check(CreateCoreWebView2EnvironmentWithOptions(
            nullptr, nullptr, nullptr,
            Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                [shown, debug](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
                  if (FAILED(result) || shown->closed) return result;
                  return env->CreateCoreWebView2Controller(
                      shown->hwnd,
                      Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                          [shown, debug](HRESULT done, ICoreWebView2Controller* controller) {
                            if (FAILED(done) || shown->closed) return done;
                            // The engine's callback: a failure is its HRESULT.
                            return c_boundary::guard(ui_logger, "the view's set-up", E_FAIL, [&] {
                              shown->controller = controller;
                              controller->get_CoreWebView2(&shown->view);
                              RECT bounds{};
                              GetClientRect(shown->hwnd, &bounds);
                              controller->put_Bounds(bounds);
                              set_up_view(shown, debug);
                              return HRESULT{S_OK};
                            });
                          })
                          .Get());
                })
                .Get()),
        "CreateCoreWebView2EnvironmentWithOptions");
}

}  // namespace

void Window::destroy() {
  auto state = std::static_pointer_cast<Shown>(native());
  if (state && state->hwnd) PostMessageW(state->hwnd, WM_CLOSE, 0, 0);
}

void start(std::optional<std::string_view> gui, bool debug) {
  // Edge Chromium ("edgechromium") is this platform's only renderer.
  (void)gui;
  const auto windows = take_created_windows();
  if (windows.empty()) return;
  check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&wc);

  Loop loop;
  current_loop = &loop;
  for (const auto& window : windows) {
    show(window, debug);
    ++loop.open_windows;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  for (auto& w : loop.workers) w.join();
  // Replies posted to windows that are gone.
  while (PeekMessageW(&msg, nullptr, WM_BRIDGE_REPLY, WM_BRIDGE_REPLY, PM_REMOVE)) {
    delete reinterpret_cast<Reply*>(msg.lParam);
  }
  current_loop = nullptr;
  CoUninitialize();
}

}  // namespace quillon::ui::webview
