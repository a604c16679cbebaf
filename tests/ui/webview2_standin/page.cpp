/*
 * Runs a list of JSON steps as a small state machine on the window's thread. The first navigate
 * posts work that decides the navigation and then calls play, which goes on until a step has to
 * wait. From there the timer handled in view_proc, or an answer from the window, calls play again.
 * next_step_, wait_ and closed_ carry the state between these entries, and closed_ stops further
 * steps. Handlers run inside a step and may call back into the page, so the handler maps are
 * copied before the calls.
 */
#include "page.h"

#include <cstdio>

#include "args.h"

namespace standin {
namespace {

using Microsoft::WRL::ComPtr;

constexpr wchar_t VIEW_CLASS[] = L"QuillonWebView2StandinView";
constexpr UINT_PTR WAIT_TIMER = 1;
constexpr UINT WAIT_TICK_MS = 50;

// Registers once per process, since registering the same name again would fail. The module handle
// must match the one given to CreateWindowExW, which looks the class up by both.
void register_view_class(WNDPROC proc) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = VIEW_CLASS;
  RegisterClassExW(&wc);
}

}  // namespace

Page::Page(HWND parent, ICoreWebView2* view) : parent_(parent), view_(view) {
  register_view_class(view_proc);
  RECT client{};
  GetClientRect(parent, &client);
  drawn_ = CreateWindowExW(0, VIEW_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                           client.bottom, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Messages sent during creation arrive before this line and find no page, which is why view_proc
  // tests for null.
  if (drawn_) SetWindowLongPtrW(drawn_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  show("WebView2 stand-in engine (tests only): the page is played from a script.");
  steps_ = script()["steps"];
}

void Page::navigate(const std::string& uri) {
  auto self = shared_from_this();
  post([self, uri] {
    // Close may come between the post and this work; self keeps the page alive until then.
    if (self->closed_) return;
    self->navigation(uri, false);
    // Only the first navigation starts the script, and it does so even when a handler cancelled
    // it.
    if (!self->started_) {
      self->started_ = true;
      self->play();
    }
  });
}

// Raises the navigation's event; whether the window let it go on.
bool Page::navigation(const std::string& uri, bool frame) {
  auto args = make_navigation_args(uri);
  auto& handlers = frame ? frame_navigation_starting : navigation_starting;
  // A copy: a handler may add or remove handlers.
  const auto called = handlers;
  // The copy holds references as well, so a handler removed by an earlier one in this loop is
  // still called.
  for (const auto& [token, handler] : called) {
    const HRESULT hr = handler->Invoke(view_, args.Get());
    if (FAILED(hr)) record({{"event", "handler failed"}, {"hresult", static_cast<long>(hr)}});
  }
  const bool cancelled = navigation_cancelled(args.Get());
  record({{"event", "navigation"},
          {"uri", uri},
          {"frame", frame},
          {"handlers", called.size()},
          {"cancelled", cancelled}});
  show(std::string(frame ? "Frame" : "Main frame") + " navigation to " + uri +
       (cancelled ? ": cancelled" : ": went on"));
  // A frame's navigation leaves document_ alone, so later messages without a source still come
  // from the main frame's document.
  if (!cancelled && !frame) {
    document_ = uri;
    // The scripts injected at document creation run in the new document.
    record({{"event", "document"}, {"uri", uri}, {"scripts_run", injected.size()}});
  }
  return !cancelled;
}

void Page::message(const std::string& text, const std::string& source, const Json& id,
                   const std::string& what) {
  record({{"event", "message"}, {"id", id}, {"source", source}, {"text", text}});
  show(what + " from " + source);
  auto args = make_message_args(text, source);
  const auto called = web_message_received;
  for (const auto& [token, handler] : called) {
    const HRESULT hr = handler->Invoke(view_, args.Get());
    if (FAILED(hr)) record({{"event", "handler failed"}, {"hresult", static_cast<long>(hr)}});
  }
}

void Page::answer(const std::string& json) {
  ++answers_;
  const Json reply = Json::parse(json, nullptr, false);
  record({{"event", "answer"}, {"json", reply.is_discarded() ? Json(json) : reply}});
  // Values are not drawn: a token may be among them.
  std::string line = "Answer";
  if (reply.is_object()) {
    line += " #" + reply.value("id", Json(nullptr)).dump() + ": " +
            (reply.value("ok", false) ? "a result" : "no result");
  }
  show(line);
  // An answer may arrive while a handler called from a step is still running. wait_ is null then,
  // so the script is not played from within itself; only a waiting script goes on here.
  if (wait_ != nullptr) play();
}

void Page::set_bounds(RECT bounds) {
  if (drawn_) {
    MoveWindow(drawn_, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, TRUE);
  }
}

void Page::close() {
  closed_ = true;
  if (drawn_) {
    KillTimer(drawn_, WAIT_TIMER);
    // Cleared before DestroyWindow, so messages sent during the destruction find no page.
    SetWindowLongPtrW(drawn_, GWLP_USERDATA, 0);
    DestroyWindow(drawn_);
    drawn_ = nullptr;
  }
}

// Plays steps until one waits (then the timer or an answer goes on).
void Page::play() {
  // It runs from the window's own calls and from a window procedure: a
  // script that does not fit its steps ends the run, written down.
  try {
    play_steps();
  } catch (const std::exception& e) {
    record({{"event", "bad step"}, {"step", next_step_}, {"what", e.what()}});
    // One past the normal end, 4 for a script of 3 steps, so neither the loop nor the "script
    // played" line can run afterwards.
    next_step_ = steps_.size() + 1;
    wait_ = nullptr;
    if (drawn_) KillTimer(drawn_, WAIT_TIMER);
    PostMessageW(parent_, WM_CLOSE, 0, 0);
  }
}

void Page::play_steps() {
  if (closed_) return;
  if (wait_ != nullptr) {
    // The condition is tested before the deadline, so a wait met late still counts if no check
    // came in between. next_step_ still names the waiting step, hence the increment below.
    if (!waiting_done()) {
      if (GetTickCount64() > wait_until_) fail_wait();
      return;
    }
    wait_ = nullptr;
    if (drawn_) KillTimer(drawn_, WAIT_TIMER);
    ++next_step_;
  }
  while (!closed_ && next_step_ < steps_.size()) {
    const Json& s = steps_[next_step_];
    if (!step(s)) {
      wait_ = &s;
      const double seconds = s.value("seconds", 60.0);
      // 1.5 seconds become 1500 ms. The deadline is only looked at on a timer tick or an answer,
      // so the wait ends slightly after it.
      wait_until_ = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
      if (drawn_) SetTimer(drawn_, WAIT_TIMER, WAIT_TICK_MS, nullptr);
      return;
    }
    ++next_step_;
  }
  if (next_step_ == steps_.size() && !steps_.empty()) {
    ++next_step_;
    record({{"event", "script played"}});
  }
}

// One step; false when it waits.
bool Page::step(const Json& s) {
  if (s.contains("call")) {
    // Numbers run 1, 2, 3 over the calls alone. The request is dumped to text first, so it travels
    // as a string inside the envelope and is parsed separately.
    const Json id = ++next_id_;
    const Json request = {{"operation", s["call"]}, {"args", s.value("args", Json::array())}};
    const Json envelope = {{"id", id}, {"request", request.dump()}};
    message(envelope.dump(), s.value("source", document_), id,
            "Call #" + id.dump() + " " + s["call"].get<std::string>());
  } else if (s.contains("post")) {
    message(s["post"].get<std::string>(), s.value("source", document_), nullptr,
            "A message that is no call");
  } else if (s.contains("navigate")) {
    navigation(s["navigate"].get<std::string>(), s.value("frame", false));
  } else if (s.contains("new_window")) {
    const std::string uri = s["new_window"].get<std::string>();
    auto args = make_new_window_args(uri);
    const auto called = new_window_requested;
    for (const auto& [token, handler] : called) handler->Invoke(view_, args.Get());
    // Handled without a window counts as refused; handled with a window given, or not handled at
    // all, counts as opened.
    const bool handled = new_window_handled(args.Get());
    const bool given = new_window_given(args.Get());
    // Not handled, the engine opens a window of its own for it.
    const bool opened = !handled || given;
    record({{"event", "new window"},
            {"uri", uri},
            {"handlers", called.size()},
            {"handled", handled},
            {"window_given", given},
            {"opened", opened}});
    show("New window for " + uri + (opened ? ": opened" : ": refused"));
  } else if (s.contains("await_replies") || s.contains("await_file")) {
    // Lent to waiting_done, which reads the step through wait_, and taken back so that play_steps
    // sets the wait and its deadline together. A condition already met needs no timer.
    wait_ = &s;
    const bool done = waiting_done();
    wait_ = nullptr;
    return done;
  } else if (s.contains("close")) {
    record({{"event", "the user closes the window"}});
    // Posted, not sent, so the steps after this one go on playing before the window sees the
    // message.
    PostMessageW(parent_, WM_CLOSE, 0, 0);
  } else {
    record({{"event", "unknown step"}, {"step", s}});
  }
  return true;
}

bool Page::waiting_done() {
  if (wait_->contains("await_replies")) {
    // answers_ counts from the page's start, not from the start of the wait: after await_replies
    // 2, waiting for one more answer takes 3.
    return answers_ >= (*wait_)["await_replies"].get<std::size_t>();
  }
  const std::wstring path = wide((*wait_)["await_file"].get<std::string>());
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Page::fail_wait() {
  record({{"event", "wait ran out"}, {"step", *wait_}, {"answers", answers_}});
  wait_ = nullptr;
  next_step_ = steps_.size() + 1;
  if (drawn_) KillTimer(drawn_, WAIT_TIMER);
  PostMessageW(parent_, WM_CLOSE, 0, 0);
}

void Page::show(std::string line) {
  lines_.push_back(wide(line));
  if (drawn_) InvalidateRect(drawn_, nullptr, TRUE);
}

LRESULT CALLBACK Page::view_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* page = reinterpret_cast<Page*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_TIMER && wparam == WAIT_TIMER && page != nullptr) {
    page->play();
    return 0;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (page != nullptr) {
      SetBkMode(dc, TRANSPARENT);
      SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      int y = 16;
      for (const auto& line : page->lines_) {
        TextOutW(dc, 16, y, line.c_str(), static_cast<int>(line.size()));
        y += 20;
      }
    }
    // Needed even when there is no page: without the BeginPaint and EndPaint pair the area stays
    // invalid and WM_PAINT keeps coming.
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace standin
