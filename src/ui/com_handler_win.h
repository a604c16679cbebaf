// A COM object that implements one WebView2 handler interface (IUnknown,
// com_object_win.h, and its Invoke) by a C++ function, in place of WRL's Callback<>, which
// MinGW-w64 does not have. The engine calls Invoke from its own frames: the
// function runs inside a c_boundary guard, and an exception that leaves it
// is logged and answered as E_FAIL.
#pragma once

#include <wrl/client.h>

#include <functional>
#include <utility>

#include "common_lib/logging/c_boundary_guard.h"
#include "ui/com_object_win.h"
#include "ui/ui_params.h"
#include "ui/webview2_mingw.h"

namespace quillon::ui::webview {

template <class Interface, class Method = decltype(&Interface::Invoke)>
class ComHandler;

template <class Interface, class... Args>
class ComHandler<Interface, HRESULT (Interface::*)(Args...)> final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // A new handler; the pointer holds its only reference. where names it in
  // the log (a literal).
  static Microsoft::WRL::ComPtr<Interface> make(const char* where, Function function) {
    Microsoft::WRL::ComPtr<Interface> handler;
    handler.Attach(new ComHandler(where, std::move(function)));
    return handler;
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    return c_boundary::guard(ui_logger, where_, HRESULT{E_FAIL},
                             [&] { return function_(args...); });
  }

 private:
  ComHandler(const char* where, Function function)
      : where_(where), function_(std::move(function)) {}
  ~ComHandler() override = default;

  const char* where_;
  Function function_;
};

// handler<I>(where, function): the handler of interface I.
template <class Interface, class Function>
Microsoft::WRL::ComPtr<Interface> handler(const char* where, Function&& function) {
  return ComHandler<Interface>::make(where, std::forward<Function>(function));
}

}  // namespace quillon::ui::webview
