// WebView2.h, the WebView2 SDK's header (a system header of the Windows
// build), as MinGW-w64 compiles it. What MinGW-w64 10 lacks for it:
//
// - WebView2.h includes "EventToken.h"; MinGW ships that header as
//   eventtoken.h, and this build machine's file names are case-sensitive.
//   src/ui/CMakeLists.txt writes a one-line EventToken.h into the build tree
//   that includes MinGW's.
// - MinGW's MIDL_INTERFACE(x) drops the uuid MSVC attaches to the interface,
//   so __uuidof of a WebView2 interface does not compile without a
//   __CRT_UUID_DECL. Declared below: the handler interfaces this program
//   implements (its handlers answer QueryInterface by them). The ids are the
//   interfaces' own, as WebView2.h's MIDL_INTERFACE lines give them; a COM
//   interface's id never changes.
// - WebView2EnvironmentOptions.h needs WRL's RuntimeClass, which MinGW does
//   not have; the window passes no options, so it is not included.
// - WRL's Callback<> (wrl/implements.h) is not in MinGW either: the handlers
//   are com_handler_win.h's.
#pragma once

#include <windows.h>
// After windows.h, which it expects.
#include <WebView2.h>

__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8,
                0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7,
                0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc,
                0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3)
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf,
                0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07,
                0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)
