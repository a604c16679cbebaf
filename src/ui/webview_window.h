// The embedded browser window platform: a window that shows one web page and
// lets that page's script call the operations of a bridge object. One file
// per platform implements it (webview_window_gtk.cpp with WebKitGTK,
// webview_window_win.cpp with WebView2, webview_window_mac.mm with
// WKWebView).
//
// Trust: the bridge belongs to the origin (scheme, host and port) of the
// address the window was created with. Every platform refuses navigation of
// the main frame or of a subframe to any other origin, opens no new windows,
// and answers a call only while the main frame shows that origin; a refused
// call gets no result and leaves one log line.
//
// The page's side (the same names on every platform): before any script of
// the page runs, the top frame of the window's own origin gets the frozen
// object window.quillon.api with one function per operation, e.g.
//   const token = await window.quillon.api.get_token();
//   const sealed = await window.quillon.api.encrypt_data(42);
// Each function takes the operation's arguments and returns a Promise.
// Arguments travel as JSON (JSON.stringify): text, numbers, booleans, null,
// arrays and plain objects keep their JSON form; undefined becomes null. The
// Promise resolves with the operation's result as a JSON value (null for an
// operation that gives none: open_full_disk_system_pref,
// mark_dont_show_full_disk). When the operation failed, or the call was
// refused, the Promise is rejected with an Error whose message is "no result"
// (NO_RESULT_MESSAGE): the page can tell it from a null result, and learns
// nothing of the failure itself (that is in the front-end log).
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::ui::webview {

inline constexpr std::string_view NO_RESULT_MESSAGE = "no result";

// The operations a page may call. call() runs on a thread of the platform's
// choosing, possibly several at a time.
class JsApi {
 public:
  virtual ~JsApi() = default;
  // The names the page's script calls, in order.
  virtual std::vector<std::string> operation_names() const = 0;
  // The operation's result (JSON null when it gives none), or nothing when it
  // failed: the page then receives no result.
  virtual std::optional<nlohmann::ordered_json> call(std::string_view operation,
                                                     const nlohmann::ordered_json& args) = 0;
};

struct WindowSettings {
  std::string title;
  std::string url;
  bool resizable = false;
  int width = 0;
  int height = 0;
};

// A window created on the platform. It appears when start() runs.
class Window {
 public:
  Window(WindowSettings settings, JsApi* js_api)
      : settings_(std::move(settings)), js_api_(js_api) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const WindowSettings& settings() const { return settings_; }
  JsApi* js_api() const { return js_api_; }
  // The origin whose page may call the bridge: "scheme://host:port" of the
  // address, or "" when the address has none (then nothing may call).
  std::string trusted_origin() const;

  // Closes the window from any thread; does nothing once it is closed or
  // before start() has shown it.
  void destroy();

  // The platform's state while the window is shown (platform files only).
  std::shared_ptr<void> native() const;
  void set_native(std::shared_ptr<void> state);

 private:
  WindowSettings settings_;
  JsApi* js_api_;
  mutable std::mutex mutex_;  // guards native_
  std::shared_ptr<void> native_;
};

// Creates a window with a title, an address, a resizable flag, a width and
// a height, whose page may call js_api (which must outlive the window loop;
// null for none). The window is not shown yet.
std::shared_ptr<Window> create_window(const std::string& title, const std::string& url,
                                      JsApi* js_api, bool resizable, int width, int height);

// Shows the created windows and runs the window loop until all of them have
// been closed. gui names a renderer (nothing: the platform's default; a name
// the platform does not have is ignored); debug lets the page be inspected
// with the browser's developer tools. Fails (std::runtime_error) when no
// window can be shown, e.g. without a display.
void start(std::optional<std::string_view> gui = std::nullopt, bool debug = false);

// --- shared by the platform files ---------------------------------------------

// "scheme://host[:port]" of an absolute http or https address, lower-cased,
// with the scheme's default port left out; "" for anything else (about:,
// data:, blob:, an address with user information, ...).
std::string origin_of(std::string_view url);

// Whether a frame may navigate to url when the window trusts trusted_origin:
// that origin, or the empty documents about:blank and about:srcdoc that take
// the origin of the page that made them.
bool navigation_allowed(std::string_view url, std::string_view trusted_origin);

// Whether a bridge call is answered while the main frame shows
// main_frame_url.
bool call_allowed(std::string_view main_frame_url, std::string_view trusted_origin);

// The script injected at document start: defines window.quillon.api with one
// function per operation. post_expression is the platform's JavaScript
// expression of a function that takes the request's JSON text and returns a
// Promise of the reply's value.
std::string bridge_script(const std::vector<std::string>& operation_names,
                          std::string_view trusted_origin, std::string_view post_expression);

// A request from the page: {"operation": name, "args": [...]}. Fails
// (std::invalid_argument) on anything else.
struct BridgeRequest {
  std::string operation;
  nlohmann::ordered_json args;
};
BridgeRequest parse_bridge_request(std::string_view json_text);

// The windows created and not yet shown, handed to start() once.
std::vector<std::shared_ptr<Window>> take_created_windows();

// Runs one request against js_api (null: nothing answers), checking the
// operation's name; logs and answers nothing on a refused or unknown call.
std::optional<nlohmann::ordered_json> answer_request(JsApi* js_api, const BridgeRequest& request);

}  // namespace quillon::ui::webview
