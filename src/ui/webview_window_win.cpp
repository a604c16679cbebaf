// The window platform on Windows: a Win32 window hosting WebView2 (the Edge
// Chromium engine), built with MinGW-w64 against the WebView2 SDK's header
// (webview2_mingw.h says what MinGW lacks for it).
//
// The SDK's loader, WebView2Loader.dll, ships beside the program and is
// loaded from there by its full path, its own dependencies searched only in
// its folder and System32: never from the current folder or PATH. The loader
// finds the Microsoft Edge WebView2 Runtime that the machine has installed.
// Without one (or when it cannot start) the program logs why in the front
// end's log, says in a dialog that the runtime is needed, closes the windows
// it made, and start() fails.
//
// WebView2 messages carry no reply, so the page's side numbers its requests
// and the answers come back as messages with the same number. The message
// event names the document that sent it (only top-level documents have
// window.chrome.webview), which the origin check reads; navigation of the
// main frame and of frames to another origin is cancelled, and new windows
// are refused. Operations run on a fixed number of worker threads
// (bridge_workers.h); their replies are posted to the window's thread.
//
// Everything the engine or the system calls here (the handlers, the window
// procedure) runs inside a c_boundary guard: com_handler_win.h guards every
// handler, window_proc its own work.
#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common_lib/host/host_info.h"
#include "common_lib/host/win_system.h"
#include "common_lib/logging/logger.h"
#include "ui/bridge_workers.h"
#include "ui/com_handler_win.h"
#include "ui/ui_params.h"
#include "ui/webview_window.h"

namespace quillon::ui::webview {
namespace {

using Json = nlohmann::ordered_json;
using Microsoft::WRL::ComPtr;

constexpr UINT WM_BRIDGE_REPLY = WM_APP + 1;
constexpr wchar_t WINDOW_CLASS[] = L"QuillonWebviewWindow";
constexpr wchar_t LOADER_DLL[] = L"WebView2Loader.dll";
constexpr char RUNTIME_NEEDED[] =
    "This program needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
    "computer or cannot start.\n\nAsk your administrator to install the Microsoft Edge WebView2 "
    "Runtime, then start the program again.";
constexpr char INSTALL_BROKEN[] =
    "This program's installation is incomplete: WebView2Loader.dll cannot be loaded from its "
    "folder.\n\nInstall the program again.";

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);

// Numbers each request and parks its Promise in a map until a message with the same number comes
// back. The first call posts id 1 with its request; the answer {id: 1, ok: true, value: 5}
// resolves it with 5, and ok false rejects it. An answer whose number is not waiting is ignored.
// The request is JSON text inside a JSON envelope, so the native side parses twice.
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
  return win_system::to_wide(text);
}

// Takes a string that WebView2 allocated.
std::string take(LPWSTR text) {
  std::string out = text ? win_system::to_utf8(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

// State of one shown window. The window procedure, the engine's callbacks and the workers hold it
// through shared pointers, so it can outlive the window itself. Other threads read only hwnd,
// which is set before they can reach this object; the remaining fields are used on the window's
// thread.
struct Shown {
  std::shared_ptr<Window> window;
  std::string trusted;
  HWND hwnd = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // Set in WM_DESTROY; late replies and engine callbacks test it and stop.
  bool closed = false;
};

// The id is the page's own number, echoed back unchanged. An empty result means failure, while a
// result holding JSON null is a success.
struct Reply {
  std::shared_ptr<Shown> shown;
  Json id;
  std::optional<Json> result;
};

// The window loop's state while start() runs; the window thread's only.
struct Loop {
  int open_windows = 0;
  std::vector<std::shared_ptr<Shown>> shown;
  // Why the engine could not be had (the first failure), once it failed;
  // loader_missing when it failed for want of the program's own loader.
  std::optional<std::string> engine_failure;
  bool loader_missing = false;
  BridgeWorkers workers;
};

Loop* current_loop = nullptr;

// Takes ownership of the reply and frees it on every path. It must run on the window's thread,
// because WebView2 objects belong to the thread that created them. Once the window is closed the
// answer is dropped.
void send_reply(Reply* reply) {
  const std::unique_ptr<Reply> r(reply);
  if (!r->shown->closed && r->shown->view) {
    Json message = {{"id", r->id}, {"ok", r->result.has_value()}};
    // A result of JSON null sends ok true with value null; a failure sends ok false and no value,
    // which the page's side turns into a rejection.
    if (r->result) message["value"] = *r->result;
    const std::wstring json = wide(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    r->shown->view->PostWebMessageAsJson(json.c_str());
  }
}

void refuse(const std::shared_ptr<Shown>& shown, const Json& id) {
  send_reply(new Reply{shown, id, std::nullopt});
}

// A worker's job: the operation, then the reply posted to the window's
// thread, whatever the operation did.
void answer_on_worker(const std::shared_ptr<Shown>& shown, JsApi* api, const Json& id,
                      const BridgeRequest& request) noexcept {
  std::optional<Json> result =
      c_boundary::guard(ui_logger, "a bridge worker", std::optional<Json>{},
                        [&] { return answer_request(api, request); });
  c_boundary::guard(ui_logger, "a bridge worker", [&] {
    auto r = std::make_unique<Reply>(Reply{shown, id, std::move(result)});
    // A closed window takes no message: the reply goes with it.
    if (PostMessageW(shown->hwnd, WM_BRIDGE_REPLY, 0, reinterpret_cast<LPARAM>(r.get()))) {
      r.release();
    }
  });
}

void on_message(const std::shared_ptr<Shown>& shown,
                ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source))) source = nullptr;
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
  const bool queued = current_loop->workers.submit([shown, api, id, request = std::move(request)] {
    answer_on_worker(shown, api, id, request);
  });
  if (!queued) {
    ui_logger().warning("Refused a page bridge call: too many calls are waiting.");
    refuse(shown, id);
  }
}

// Returns true when the navigation must be cancelled, and frees uri_text, which the caller must
// not use again.
bool refuse_navigation(const std::shared_ptr<Shown>& shown, LPWSTR uri_text) {
  const std::string uri = take(uri_text);
  if (navigation_allowed(uri, shown->trusted)) return false;
  ui_logger().warning("Refused navigation to another origin.Origin=%s", origin_of(uri));
  return true;
}

HRESULT on_navigation_starting(const std::shared_ptr<Shown>& shown,
                               ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) uri = nullptr;
  // A check that fails refuses.
  if (c_boundary::guard(ui_logger, "the navigation policy", true,
                        [&] { return refuse_navigation(shown, uri); })) {
    args->put_Cancel(TRUE);
  }
  return S_OK;
}

void set_up_view(const std::shared_ptr<Shown>& shown, bool debug) {
  ICoreWebView2* view = shown->view.Get();
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(&settings))) throw std::runtime_error("get_Settings failed");
  settings->put_AreDevToolsEnabled(debug ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(debug ? TRUE : FALSE);
  settings->put_IsWebMessageEnabled(TRUE);

  EventRegistrationToken token{};
  const auto navigation = [shown](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    return on_navigation_starting(shown, args);
  };
  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>("the navigation policy", navigation)
          .Get(),
      &token);
  view->add_FrameNavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>("the navigation policy", navigation)
          .Get(),
      &token);
  view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          "the new-window policy",
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            ui_logger().warning("Refused to open a new window.");
            return S_OK;
          })
          .Get(),
      &token);
  if (JsApi* api = shown->window->js_api()) {
    view->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            "the bridge's message handler",
            [shown](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              on_message(shown, args);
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

// The engine could not be had: remembers the first reason and closes every
// window, which ends the loop; start() then tells the user.
void engine_failed(const std::string& reason) {
  if (!current_loop->engine_failure) current_loop->engine_failure = reason;
  for (const auto& shown : current_loop->shown) {
    if (!shown->closed) DestroyWindow(shown->hwnd);
  }
}

HRESULT on_controller(const std::shared_ptr<Shown>& shown, bool debug, HRESULT done,
                      ICoreWebView2Controller* controller) {
  if (shown->closed) return S_OK;
  if (FAILED(done) || controller == nullptr) {
    engine_failed("CreateCoreWebView2Controller: " + hresult_text(done));
    return S_OK;
  }
  shown->controller = controller;
  if (FAILED(controller->get_CoreWebView2(&shown->view)) || !shown->view) {
    engine_failed("get_CoreWebView2 failed");
    return S_OK;
  }
  RECT bounds{};
  GetClientRect(shown->hwnd, &bounds);
  controller->put_Bounds(bounds);
  set_up_view(shown, debug);
  return S_OK;
}

HRESULT on_environment(bool debug, HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    engine_failed("CreateCoreWebView2EnvironmentWithOptions completed with " +
                  hresult_text(result));
    return S_OK;
  }
  for (const auto& shown : current_loop->shown) {
    if (shown->closed) continue;
    const HRESULT hr = environment->CreateCoreWebView2Controller(
        shown->hwnd, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                         "the view's set-up",
                         [shown, debug](HRESULT done, ICoreWebView2Controller* controller) {
                           return on_controller(shown, debug, done, controller);
                         })
                         .Get());
    if (FAILED(hr)) {
      engine_failed("CreateCoreWebView2Controller: " + hresult_text(hr));
      break;
    }
  }
  return S_OK;
}

void on_destroy(HWND hwnd) {
  auto* shown = reinterpret_cast<std::shared_ptr<Shown>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (shown == nullptr) return;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  const std::unique_ptr<std::shared_ptr<Shown>> owned(shown);
  (*shown)->closed = true;
  if ((*shown)->controller) (*shown)->controller->Close();
  (*shown)->window->set_native(nullptr);
  if (current_loop) --current_loop->open_windows;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The window procedure is called from the system's C frames.
  switch (msg) {
    case WM_SIZE:
      c_boundary::guard(ui_logger, "the window's resize", [hwnd] {
        auto* shown =
            reinterpret_cast<std::shared_ptr<Shown>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (shown && (*shown)->controller) {
          RECT bounds{};
          GetClientRect(hwnd, &bounds);
          (*shown)->controller->put_Bounds(bounds);
        }
      });
      return 0;
    case WM_BRIDGE_REPLY:
      c_boundary::guard(ui_logger, "the bridge's reply",
                        [lparam] { send_reply(reinterpret_cast<Reply*>(lparam)); });
      return 0;
    case WM_DESTROY:
      c_boundary::guard(ui_logger, "the window's close", [hwnd] { on_destroy(hwnd); });
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

// The loader's entry point, from WebView2Loader.dll in the program's own
// folder; nothing when it cannot be loaded from there (logged).
CreateEnvironment load_loader() {
  const std::filesystem::path path = host::executable_dir() / LOADER_DLL;
  // A full path, and the loader's own dependencies searched in its folder
  // and System32 only: the current folder and PATH are never searched.
  HMODULE loader = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) {
    ui_logger().error("Cannot load the WebView2 loader.Path=%s Error=%s",
                      win_system::to_utf8(path.native()),
                      win_system::system_message(GetLastError()));
    return nullptr;
  }
  // Kept loaded for the process's life: the engine calls into it.
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    ui_logger().error("The WebView2 loader has no CreateCoreWebView2EnvironmentWithOptions.");
  }
  return create;
}

// The loader takes the browser it starts, its command line, its data folder
// and its debugging pipe from these variables before anything the program
// passes. An environment is no configuration of ours: each is removed from
// the process before the loader runs, so the engine is the installed runtime
// with the program's own settings (an administrator sets the runtime by
// policy, which the loader still reads).
void clear_engine_overrides() {
  static constexpr const wchar_t* kOverrides[] = {
      L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",    L"WEBVIEW2_USER_DATA_FOLDER",
      L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
      L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",     L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"};
  for (const wchar_t* name : kOverrides) {
    if (GetEnvironmentVariableW(name, nullptr, 0) == 0) continue;
    SetEnvironmentVariableW(name, nullptr);
    ui_logger().warning("Ignored the environment's %s.", win_system::to_utf8(name));
  }
}

// The engine's data folder (its cache, cookies): the user's own local
// application data, since the program's folder is not writable.
std::wstring user_data_folder() {
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
    CoTaskMemFree(local);
    throw std::runtime_error("The user's local application data folder is not known.");
  }
  std::filesystem::path folder(local);
  CoTaskMemFree(local);
  folder /= L"Nimbrel";
  folder /= L"Quillon";
  folder /= L"WebView2";
  return folder.native();
}

void show(const std::shared_ptr<Window>& window) {
  auto shown = std::make_shared<Shown>();
  shown->window = window;
  shown->trusted = window->trusted_origin();
  const WindowSettings& wanted = window->settings();
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!wanted.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  // The size asked for is the page's: the frame goes around it.
  RECT frame{0, 0, wanted.width, wanted.height};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  shown->hwnd = CreateWindowExW(0, WINDOW_CLASS, wide(wanted.title).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (shown->hwnd == nullptr) throw std::runtime_error("Cannot create the window.");
  auto owned = std::make_unique<std::shared_ptr<Shown>>(shown);
  SetWindowLongPtrW(shown->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owned.release()));
  current_loop->shown.push_back(shown);
  ++current_loop->open_windows;
  window->set_native(shown);
  ShowWindow(shown->hwnd, SW_SHOW);
}

// Tells the user, in a dialog of the window's title, why no window shows.
void tell_user(const std::string& title, const char* text) {
  MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR);
}

void run_loop(const std::vector<std::shared_ptr<Window>>& windows, bool debug) {
  for (const auto& window : windows) show(window);
  const CreateEnvironment create = load_loader();
  if (create == nullptr) {
    current_loop->loader_missing = true;
    engine_failed("no WebView2 loader");
  } else {
    const std::wstring data = user_data_folder();
    clear_engine_overrides();
    const HRESULT hr = create(nullptr, data.c_str(), nullptr,
                              handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                  "the engine's start",
                                  [debug](HRESULT result, ICoreWebView2Environment* environment) {
                                    return on_environment(debug, result, environment);
                                  })
                                  .Get());
    if (FAILED(hr)) engine_failed("CreateCoreWebView2EnvironmentWithOptions: " + hresult_text(hr));
  }
  MSG msg;
  // Until the last window is gone. No WM_QUIT: one left in the queue would
  // end the dialog that start() may show next at once.
  while (current_loop->open_windows > 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_BRIDGE_REPLY && !IsWindow(msg.hwnd)) {
      delete reinterpret_cast<Reply*>(msg.lParam);  // its window is gone
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

void Window::destroy() {
  auto state = std::static_pointer_cast<Shown>(native());
  // Posting moves the work to the window's own thread, which is what lets any thread call this.
  // The default handling of WM_CLOSE destroys the window and so leads to WM_DESTROY. Before show()
  // and after closing, native() is null and nothing happens.
  if (state && state->hwnd) PostMessageW(state->hwnd, WM_CLOSE, 0, 0);
}

void start(std::optional<std::string_view> gui, bool debug) {
  // Edge Chromium ("edgechromium") is this platform's only renderer.
  (void)gui;
  const auto windows = take_created_windows();
  if (windows.empty()) return;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    throw std::runtime_error("CoInitializeEx failed");
  }
  struct Uninitialize {
    ~Uninitialize() { CoUninitialize(); }
  } uninitialize;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  // IDC_ARROW is a resource number in the narrow type without UNICODE.
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&wc);

  Loop loop;
  current_loop = &loop;
  struct Leave {
    Loop& loop;
    ~Leave() {
      // Windows left open by a failure on the way.
      for (const auto& shown : loop.shown) {
        if (!shown->closed) DestroyWindow(shown->hwnd);
      }
      // Operations still running answer into closed windows: wait for them,
      // then drop their replies.
      loop.workers.finish();
      MSG msg;
      while (PeekMessageW(&msg, nullptr, WM_BRIDGE_REPLY, WM_BRIDGE_REPLY, PM_REMOVE)) {
        delete reinterpret_cast<Reply*>(msg.lParam);
      }
      current_loop = nullptr;
    }
  } leave{loop};
  run_loop(windows, debug);
  if (loop.engine_failure) {
    const bool no_loader = loop.loader_missing;
    if (!no_loader) {
      ui_logger().error(
          "The Microsoft Edge WebView2 Runtime is not installed or cannot start.Reason=%s",
          *loop.engine_failure);
    }
    tell_user(windows.front()->settings().title, no_loader ? INSTALL_BROKEN : RUNTIME_NEEDED);
    throw std::runtime_error(no_loader ? "The WebView2 loader cannot be loaded."
                                       : "The Microsoft Edge WebView2 Runtime is needed.");
  }
}

}  // namespace quillon::ui::webview
