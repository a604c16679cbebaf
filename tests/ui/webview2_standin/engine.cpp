// The loader's entry point and the engine's objects: environment,
// controller, view and its settings.
#include <memory>

#include "args.h"
#include "page.h"

namespace standin {
namespace {

using Microsoft::WRL::ComPtr;

// Gives the four edges, not a width and height: a RECT of 10, 20, 810, 620 is written as [10, 20,
// 810, 620].
Json rect_json(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

// Adds handler under a new token.
template <class Handler>
HRESULT add(Page& page, Handlers<Handler>& to, const char* method, Handler* handler,
            EventRegistrationToken* token) {
  // The call is recorded before the pointers are checked, so a refused registration still shows in
  // the transcript.
  record({{"call", method}});
  if (handler == nullptr || token == nullptr) return E_POINTER;
  // One counter serves all four handler maps, so a token is unique across the page's events: if a
  // NavigationStarting handler gets 1, a WebMessageReceived handler added next gets 2. Counting
  // starts at 1, so 0 is never given out.
  token->value = page.next_token++;
  // The map's ComPtr takes its own reference, so the handler may outlive the caller's pointer.
  // Tokens rise and the map is sorted by them, so handlers run in the order they were added.
  to[token->value] = handler;
  return S_OK;
}

// An unknown or already removed token erases nothing and still gets S_OK. Erasing drops only the
// map's reference; a copy of the map that Page is looping over at that moment keeps its own.
template <class Handler>
HRESULT remove(Handlers<Handler>& from, const char* method, EventRegistrationToken token) {
  record({{"call", method}});
  from.erase(token.value);
  return S_OK;
}

// Each accessor passes its full interface name to put or get, which do the thread check, so a call
// from the wrong thread is written down under the name of the method that was called.
class Settings final : public Object<ICoreWebView2Settings, NotImplementedICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
    return put("ICoreWebView2Settings::put_AreDevToolsEnabled", on, dev_tools_);
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* on) override {
    return get("ICoreWebView2Settings::get_AreDevToolsEnabled", on, dev_tools_);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
    return put("ICoreWebView2Settings::put_AreDefaultContextMenusEnabled", on, context_menus_);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* on) override {
    return get("ICoreWebView2Settings::get_AreDefaultContextMenusEnabled", on, context_menus_);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override {
    return put("ICoreWebView2Settings::put_IsWebMessageEnabled", on, web_message_);
  }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* on) override {
    return get("ICoreWebView2Settings::get_IsWebMessageEnabled", on, web_message_);
  }
  bool web_message_enabled() const { return web_message_ != FALSE; }

 private:
  // The transcript gets true or false, but the BOOL is stored as given: after a put of 2 the line
  // says true and the matching get hands back 2.
  static HRESULT put(const char* method, BOOL on, BOOL& into) {
    STANDIN_ON_WINDOW_THREAD(method);
    record({{"call", method}, {"value", on != FALSE}});
    into = on;
    return S_OK;
  }
  // Unlike a put, a read from the window's thread leaves no line in the transcript.
  static HRESULT get(const char* method, BOOL* on, BOOL from) {
    STANDIN_ON_WINDOW_THREAD(method);
    if (on == nullptr) return E_POINTER;
    *on = from;
    return S_OK;
  }
  // The engine's defaults.
  BOOL dev_tools_ = TRUE;
  BOOL context_menus_ = TRUE;
  BOOL web_message_ = TRUE;
};

// Each method checks the thread first and then works on settings_ or page_. The view raises no
// events itself: Page does, passing this view to the handlers as the sender.
class View final : public Object<ICoreWebView2, NotImplementedICoreWebView2> {
 public:
  // The page gets this as a plain pointer while the view is still being built, and its constructor
  // only stores it. A counted pointer there would close a cycle, since the view owns the page. The
  // page must live in a shared_ptr because Page::navigate calls shared_from_this.
  explicit View(HWND parent)
      : settings_(make<Settings>()), page_(std::make_shared<Page>(parent, this)) {}

  Page& page() { return *page_; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::get_Settings");
    record({{"call", "ICoreWebView2::get_Settings"}});
    if (settings == nullptr) return E_POINTER;
    // CopyTo adds a reference that the caller has to release. Each call hands out the same
    // settings object.
    return settings_.CopyTo(settings);
  }
  // The answer is empty until a main-frame navigation has gone on. While the handlers of a later
  // navigation run, it is still the previous document.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::get_Source");
    if (uri == nullptr) return E_POINTER;
    *uri = co_string(page_->document());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::Navigate");
    const std::string target = utf8(uri);
    record({{"call", "ICoreWebView2::Navigate"}, {"uri", target}});
    // This only queues the navigation. S_OK goes back before the NavigationStarting handlers have
    // run, so a cancelled navigation cannot be told from this result.
    page_->navigate(target);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    const std::string text = utf8(script);
    record({{"call", "ICoreWebView2::AddScriptToExecuteOnDocumentCreated"}, {"script", text}});
    // The text is kept but not run; Page::navigation writes the size of this list when a new
    // document begins.
    page_->injected.push_back(text);
    if (done != nullptr) {
      ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
      // The id is the script's position, "1" for the first. It is worked out here and not in the
      // posted work, because scripts added in between would change the size.
      const std::string id = std::to_string(page_->injected.size());
      post([handler, id] {
        // The string lives only for the length of the Invoke, so a handler that wants the id later
        // must copy it.
        LPWSTR given = co_string(id);
        handler->Invoke(S_OK, given);
        CoTaskMemFree(given);
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::PostWebMessageAsJson");
    record({{"call", "ICoreWebView2::PostWebMessageAsJson"}});
    if (json == nullptr) return E_INVALIDARG;
    page_->answer(utf8(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::PostWebMessageAsString");
    record({{"call", "ICoreWebView2::PostWebMessageAsString"}});
    if (text == nullptr) return E_INVALIDARG;
    // Quotes and escapes the text so that Page::answer can parse it like the other kind of
    // message. The text hi becomes a JSON string, not an object, so its drawn line is a bare
    // "Answer".
    page_->answer(Json(utf8(text)).dump());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::add_NavigationStarting");
    return add(*page_, page_->navigation_starting, "ICoreWebView2::add_NavigationStarting", handler,
               token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::remove_NavigationStarting");
    return remove(page_->navigation_starting, "ICoreWebView2::remove_NavigationStarting", token);
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                              EventRegistrationToken* token) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::add_FrameNavigationStarting");
    return add(*page_, page_->frame_navigation_starting,
               "ICoreWebView2::add_FrameNavigationStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::remove_FrameNavigationStarting");
    return remove(page_->frame_navigation_starting, "ICoreWebView2::remove_FrameNavigationStarting",
                  token);
  }
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::add_NewWindowRequested");
    return add(*page_, page_->new_window_requested, "ICoreWebView2::add_NewWindowRequested",
               handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::remove_NewWindowRequested");
    return remove(page_->new_window_requested, "ICoreWebView2::remove_NewWindowRequested", token);
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::add_WebMessageReceived");
    return add(*page_, page_->web_message_received, "ICoreWebView2::add_WebMessageReceived",
               handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2::remove_WebMessageReceived");
    return remove(page_->web_message_received, "ICoreWebView2::remove_WebMessageReceived", token);
  }

 private:
  ComPtr<Settings> settings_;
  std::shared_ptr<Page> page_;
};

class Controller final
    : public Object<ICoreWebView2Controller, NotImplementedICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : parent_(parent), view_(make<View>(parent)) {}

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2Controller::get_CoreWebView2");
    record({{"call", "ICoreWebView2Controller::get_CoreWebView2"}});
    if (view == nullptr) return E_POINTER;
    // After Close no view is handed out, but view_ itself is kept, so pointers given out earlier
    // still reach a live view and its closed page.
    if (closed_) return E_UNEXPECTED;
    return view_.CopyTo(view);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2Controller::put_Bounds");
    record({{"call", "ICoreWebView2Controller::put_Bounds"}, {"bounds", rect_json(bounds)}});
    bounds_ = bounds;
    view_->page().set_bounds(bounds);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2Controller::get_Bounds");
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2Controller::put_IsVisible");
    record({{"call", "ICoreWebView2Controller::put_IsVisible"}, {"value", visible != FALSE}});
    // Only remembered for get_IsVisible; the page's child window is neither hidden nor shown.
    visible_ = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2Controller::get_IsVisible");
    if (visible == nullptr) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2Controller::get_ParentWindow");
    if (parent == nullptr) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2Controller::Close");
    record({{"call", "ICoreWebView2Controller::Close"}});
    // A second Close is recorded and answered with S_OK but does not reach the page again.
    if (!closed_) {
      closed_ = true;
      view_->page().close();
    }
    return S_OK;
  }

 private:
  HWND parent_;
  ComPtr<View> view_;
  // All zero until the first put_Bounds, although the page's child window already starts at the
  // size of the parent's client area.
  RECT bounds_{};
  BOOL visible_ = TRUE;
  bool closed_ = false;
};

class Environment final
    : public Object<ICoreWebView2Environment, NotImplementedICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2Environment::CreateCoreWebView2Controller");
    // Cleared first, so a handle that names no window gives an empty title in the record. A longer
    // title is cut to 255 characters and the terminator.
    wchar_t title[256] = {};
    GetWindowTextW(parent, title, 256);
    record({{"call", "ICoreWebView2Environment::CreateCoreWebView2Controller"},
            {"parent_title", utf8(title)}});
    if (done == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    // Holds the handler until the posted work runs, which is after this call has returned and the
    // caller may have released its own pointer.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
    post([handler, parent] {
      // Checked a second time because the window may be destroyed between the request and this
      // work. The handler still gets its one answer, here E_ABORT.
      if (!IsWindow(parent)) {
        handler->Invoke(E_ABORT, nullptr);
        return;
      }
      if (const HRESULT failed = scripted_result("controller"); FAILED(failed)) {
        record({{"event", "controller fails"}, {"hresult", static_cast<long>(failed)}});
        handler->Invoke(failed, nullptr);
        return;
      }
      // The reference held here ends with this work, so a handler that wants to keep the
      // controller must take its own during Invoke.
      auto controller = make<Controller>(parent);
      const HRESULT hr = handler->Invoke(S_OK, controller.Get());
      // Written after Invoke returns, so the calls the handler makes on the new controller stand
      // before this line in the transcript.
      record({{"event", "controller handed over"}, {"handler_result", static_cast<long>(hr)}});
    });
    return S_OK;
  }
};

}  // namespace
}  // namespace standin

namespace standin {
namespace {

// The variables the real loader reads before what its caller passes, as this
// process has them when the loader is called.
Json loader_overrides() {
  Json found = Json::object();
  for (const wchar_t* name :
       {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",
        L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
        L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"}) {
    wchar_t value[512];
    const DWORD n = GetEnvironmentVariableW(name, value, 512);
    // A result of 0 means unset or empty, and 512 or more means the value did not fit; both are
    // left out. The longest value reported has 511 characters.
    if (n > 0 && n < 512) found[utf8(name)] = utf8(value);
  }
  return found;
}

}  // namespace
}  // namespace standin

// The loader's entry point, as WebView2.h declares it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  using namespace standin;
  // This has to come before the post below: it creates the window that post sends to, and it fixes
  // the thread that the objects' methods compare their caller with.
  set_window_thread();
  // A null folder is written as null and an empty one as "", so the transcript tells the two
  // apart.
  record({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
          {"browser_folder", browser_folder ? Json(utf8(browser_folder)) : Json(nullptr)},
          {"user_data_folder", user_data_folder ? Json(utf8(user_data_folder)) : Json(nullptr)},
          {"options", options != nullptr},
          {"overrides", loader_overrides()}});
  if (done == nullptr) return E_POINTER;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
  // The result always comes by way of a posted message, so the handler runs only once the window's
  // thread dispatches messages again, not inside this call.
  post([handler] {
    if (const HRESULT failed = scripted_result("environment"); FAILED(failed)) {
      record({{"event", "environment fails"}, {"hresult", static_cast<long>(failed)}});
      handler->Invoke(failed, nullptr);
      return;
    }
    auto environment = make<Environment>();
    const HRESULT hr = handler->Invoke(S_OK, environment.Get());
    record({{"event", "environment handed over"}, {"handler_result", static_cast<long>(hr)}});
  });
  return S_OK;
}
