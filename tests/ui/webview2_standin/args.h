// The stand-in's COM objects: the window's reference-counted IUnknown
// (ui/com_object_win.h) over each interface's base of not_implemented.h, and the event arguments
// the page hands the window's handlers.
#pragma once

#include <wrl/client.h>

#include <string>

#include "standin.h"
#include "ui/com_object_win.h"

namespace standin {

// Base is NotImplemented<Interface>: the window's own IUnknown over it.
template <class Interface, class Base>
using Object = quillon::ui::webview::ComObject<Interface, Base>;

// A new object; the pointer holds its only reference.
template <class T, class... Args>
Microsoft::WRL::ComPtr<T> make(Args&&... args) {
  return quillon::ui::webview::make_com<T>(std::forward<Args>(args)...);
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
