// The stand-in's page: what a real engine would show in the window, played
// from the test's script. It raises the view's events (navigations, new
// windows, messages from the page), counts the answers the window posts,
// and draws a plain client area listing what happened.
//
// The script (QUILLON_WEBVIEW2_STANDIN_SCRIPT) is {"steps": [...]}, played
// in order on the window's thread once the window's first navigation has
// been decided; each step is one object:
//   {"call": OP, "args": [...], "source": URI}
//        what the window's injected script posts for window.quillon.api.OP:
//        {"id": <next number>, "request": "{\"operation\":OP,\"args\":[...]}"}
//        as text, from the document at URI (default: the main frame's
//        document)
//   {"post": TEXT, "source": URI}    any other text the page posts
//   {"navigate": URI, "frame": BOOL} a navigation of the main frame, or of
//        a frame, starts (NavigationStarting, FrameNavigationStarting)
//   {"new_window": URI}              the page asks for a new window
//   {"await_replies": N, "seconds": S}  waits until N answers have come
//   {"await_file": PATH, "seconds": S}  waits until the file PATH exists
//   {"close": true}                  the user closes the window (WM_CLOSE)
// A wait that runs out is written down and closes the window.
// Beside the steps, "environment" and "controller" may name a failure
// (an HRESULT in hex, "0x80004005") that the engine's completion handlers
// then get, later, as the real engine reports a runtime that cannot start.
#pragma once

#include <wrl/client.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin.h"

namespace standin {

template <class Handler>
using Handlers = std::map<std::int64_t, Microsoft::WRL::ComPtr<Handler>>;

class Page : public std::enable_shared_from_this<Page> {
 public:
  Page(HWND parent, ICoreWebView2* view);

  // The view's handlers, by their tokens.
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
  std::int64_t next_token = 1;
  std::vector<std::string> injected;

  const std::string& document() const { return document_; }
  // The window's own calls.
  void navigate(const std::string& uri);
  void answer(const std::string& json);
  void set_bounds(RECT bounds);
  void close();

 private:
  bool navigation(const std::string& uri, bool frame);
  void play();
  void play_steps();
  bool step(const Json& s);
  bool waiting_done();
  void fail_wait();
  // what: the line drawn for it.
  void message(const std::string& text, const std::string& source, const Json& id,
               const std::string& what);
  void show(std::string line);
  static LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  HWND parent_;
  HWND drawn_ = nullptr;
  ICoreWebView2* view_;
  bool closed_ = false;
  bool started_ = false;
  std::string document_;
  Json steps_ = Json::array();
  std::size_t next_step_ = 0;
  long long next_id_ = 0;
  std::size_t answers_ = 0;
  // The wait under way: its step and when it runs out.
  const Json* wait_ = nullptr;
  ULONGLONG wait_until_ = 0;
  std::vector<std::wstring> lines_;
};

}  // namespace standin
