// A stand-in for the WebView2 engine, for tests of the Windows window under
// Wine, where no Microsoft Edge WebView2 Runtime can be had. It is a DLL
// that a test copies over WebView2Loader.dll in its own copy of the
// program's folder; it is never packaged, signed or installed.
//
// It offers the loader's entry point and the objects the window uses, built
// from the interfaces WebView2.h declares (every method it does not have
// answers E_NOTIMPL: not_implemented.h, written from the header). Like the
// engine, it calls the window's handlers on the window's thread, from
// messages posted to a message-only window of its own, and answers a call
// from any other thread with RPC_E_WRONG_THREAD.
//
// Two files, named by the environment (only this DLL reads these variables):
//   QUILLON_WEBVIEW2_STANDIN_SCRIPT      a JSON script of the page's side
//                                        (page.cpp says what it holds)
//   QUILLON_WEBVIEW2_STANDIN_TRANSCRIPT  JSON lines: every call the window
//                                        made, every answer it posted, what
//                                        became of each navigation and new
//                                        window, the script it injected
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "not_implemented.h"

namespace standin {

using Json = nlohmann::ordered_json;

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as the engine's strings are.
LPWSTR co_string(const std::string& text);
// The value of an environment variable ("" when unset).
std::wstring environment(const wchar_t* name);

// The script, {"steps": [...]} and what the engine answers (page.h).
const Json& script();
// What the script has the engine answer for key ("environment",
// "controller"): a failure's HRESULT in hex ("0x80004005"), or S_OK.
HRESULT scripted_result(const char* key);

// Appends one line to the transcript (when one is named), with its number.
void record(Json line);

// The window's thread: the one that asked for the environment.
void set_window_thread();
bool on_window_thread();
// A method called on another thread: written down, RPC_E_WRONG_THREAD.
HRESULT wrong_thread(const char* method);

// The first line of each method the stand-in has: the engine's objects
// answer only on the window's thread.
#define STANDIN_ON_WINDOW_THREAD(method) \
  if (!::standin::on_window_thread()) return ::standin::wrong_thread(method)

// Runs work later on the window's thread, as the engine's events arrive.
void post(std::function<void()> work);

}  // namespace standin
