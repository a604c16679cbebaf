/*
 * Implements the event arguments that are handed to the window's handlers. A make function builds
 * an object from plain strings, a handler reads it through the getters and answers through the put
 * methods, and the functions at the end read that answer back from the same object. Each COM
 * method first names itself to the window-thread check, and a getter given a null pointer returns
 * E_POINTER. Methods not overridden here come from the NotImplemented base.
 */
#include "args.h"

namespace standin {
namespace {

using Microsoft::WRL::ComPtr;

// Carries the address of a navigation and the handler's verdict on it. The navigation counts as
// allowed until put_Cancel says otherwise.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs,
                                           NotImplementedICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri) : uri_(std::move(uri)) {}
  // Makes a new string on each call, as by COM convention the caller owns the one it receives.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    if (uri == nullptr) return E_POINTER;
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
    if (cancel == nullptr) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    // Every call is recorded, also one with FALSE. BOOL is an integer type, so the comparison
    // makes the entry a JSON true or false instead of a number.
    record({{"call", "ICoreWebView2NavigationStartingEventArgs::put_Cancel"},
            {"cancel", cancel != FALSE}});
    // The last call decides: a handler that cancels and then puts FALSE lets the navigation go on.
    cancel_ = cancel;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  BOOL cancel_ = FALSE;
};

// Keeps two separate answers: whether the handler marked the request as handled, and whether it
// supplied a window. Neither implies the other.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs,
                                          NotImplementedICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
    if (uri == nullptr) return E_POINTER;
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    record({{"call", "ICoreWebView2NewWindowRequestedEventArgs::put_Handled"},
            {"handled", handled != FALSE}});
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
    if (handled == nullptr) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow");
    record({{"call", "ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow"},
            {"window", window != nullptr}});
    // Only the fact that a window was given is kept, not the pointer, so no reference has to be
    // taken. A later call with null sets it back to false.
    given_ = window != nullptr;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }
  bool given() const { return given_; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
  bool given_ = false;
};

// A message the page posted, with the address it came from. Both are fixed when the object is
// built; a handler can only read them.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs,
                                        NotImplementedICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string text, std::string source)
      : text_(std::move(text)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
    if (source == nullptr) return E_POINTER;
    *source = co_string(source_);
    return S_OK;
  }
  // The page posted text (postMessage of a string): its JSON form.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
    // The JSON form is quoted and escaped: the text a"b is given as "a\"b", while
    // TryGetWebMessageAsString gives it unchanged.
    if (json == nullptr) return E_POINTER;
    *json = co_string(Json(text_).dump());
    return S_OK;
  }
  // The message here is text in every case, so this succeeds for any non-null pointer.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    STANDIN_ON_WINDOW_THREAD("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    if (text == nullptr) return E_POINTER;
    *text = co_string(text_);
    return S_OK;
  }

 private:
  std::string text_;
  std::string source_;
};

}  // namespace

// The returned pointer holds the only reference, so the caller must keep it until the handlers
// have run and the verdict has been read.
ComPtr<ICoreWebView2NavigationStartingEventArgs> make_navigation_args(const std::string& uri) {
  return make<NavigationArgs>(uri);
}

bool navigation_cancelled(ICoreWebView2NavigationStartingEventArgs* args) {
  // The cast is unchecked: args must be an object from make_navigation_args, as any other
  // implementation of the interface would be read as the wrong type.
  return static_cast<NavigationArgs*>(args)->cancelled();
}

ComPtr<ICoreWebView2NewWindowRequestedEventArgs> make_new_window_args(const std::string& uri) {
  return make<NewWindowArgs>(uri);
}

bool new_window_handled(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Needs an object from make_new_window_args, for the same unchecked cast; so does
  // new_window_given.
  return static_cast<NewWindowArgs*>(args)->handled();
}

bool new_window_given(ICoreWebView2NewWindowRequestedEventArgs* args) {
  return static_cast<NewWindowArgs*>(args)->given();
}

ComPtr<ICoreWebView2WebMessageReceivedEventArgs> make_message_args(const std::string& text,
                                                                   const std::string& source) {
  return make<MessageArgs>(text, source);
}

}  // namespace standin
