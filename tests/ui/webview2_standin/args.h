// The stand-in's COM objects: a reference-counted IUnknown over each
// interface's base of not_implemented.h, and the event arguments the page
// hands the window's handlers.
#pragma once

#include <wrl/client.h>

#include <atomic>
#include <string>

#include "standin.h"

namespace standin {

// Base is NotImplemented<Interface>.
template <class Interface, class Base>
class Object : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(Interface))) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// A new object; the pointer holds its only reference.
template <class T, class... Args>
Microsoft::WRL::ComPtr<T> make(Args&&... args) {
  Microsoft::WRL::ComPtr<T> object;
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

Microsoft::WRL::ComPtr<ICoreWebView2NavigationStartingEventArgs> make_navigation_args(
    const std::string& uri);
bool navigation_cancelled(ICoreWebView2NavigationStartingEventArgs* args);

Microsoft::WRL::ComPtr<ICoreWebView2NewWindowRequestedEventArgs> make_new_window_args(
    const std::string& uri);
bool new_window_handled(ICoreWebView2NewWindowRequestedEventArgs* args);
bool new_window_given(ICoreWebView2NewWindowRequestedEventArgs* args);

Microsoft::WRL::ComPtr<ICoreWebView2WebMessageReceivedEventArgs> make_message_args(
    const std::string& text, const std::string& source);

}  // namespace standin
