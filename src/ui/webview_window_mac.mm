// The window platform on macOS: an NSWindow hosting WKWebView (WebKit
// framework, macOS 11 or later for script message handlers with reply).
// Not built on the Linux machine of this project.
//
// The bridge is a script message handler with reply, like WebKitGTK's; here
// each message names its frame, so a call is answered only from the main
// frame whose security origin is the window's own, and only while the web
// view shows that origin. Navigation of any frame to another origin is
// cancelled and no new window opens.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <memory>
#include <stdexcept>

#include "common_lib/logging/logger.h"
#include "ui/ui_params.h"
#include "ui/webview_window.h"

using Json = nlohmann::ordered_json;
using quillon::ui::ui_logger;
namespace wv = quillon::ui::webview;

namespace {

constexpr std::string_view POST_EXPRESSION =
    "((handler) => (request) => handler.postMessage(request))"
    "(window.webkit.messageHandlers.quillon)";

int open_windows = 0;

std::string text(NSString* s) {
  return s ? std::string([s UTF8String]) : std::string();
}

NSString* ns(std::string_view s) {
  return [[NSString alloc] initWithBytes:s.data() length:s.size() encoding:NSUTF8StringEncoding];
}

// "scheme://host[:port]" of a frame's security origin, in the form origin_of
// gives.
std::string origin_text(WKSecurityOrigin* origin) {
  std::string url = text(origin.protocol) + "://" + text(origin.host);
  if (origin.port != 0) url += ":" + std::to_string(origin.port);
  return wv::origin_of(url + "/");
}

}  // namespace

@interface QuillonBridge : NSObject <WKScriptMessageHandlerWithReply,
                                     WKNavigationDelegate,
                                     WKUIDelegate,
                                     NSWindowDelegate> {
 @public
  std::shared_ptr<wv::Window> window;
  std::string trusted;
  WKWebView* view;
  NSWindow* nsWindow;
  BOOL closed;
}
@end

@implementation QuillonBridge

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable, NSString* _Nullable))replyHandler {
  (void)controller;
  const std::string from = origin_text(message.frameInfo.securityOrigin);
  const std::string shown = text(view.URL.absoluteString);
  if (!message.frameInfo.isMainFrame || from != trusted || !wv::call_allowed(shown, trusted)) {
    ui_logger().warning("Refused a page bridge call from another origin.Origin=%s", from);
    replyHandler(nil, ns(wv::NO_RESULT_MESSAGE));
    return;
  }
  wv::BridgeRequest request;
  try {
    if (![message.body isKindOfClass:[NSString class]]) throw std::invalid_argument("not text");
    request = wv::parse_bridge_request(text(message.body));
  } catch (const std::exception&) {
    ui_logger().error("A page sent a malformed bridge request.");
    replyHandler(nil, ns(wv::NO_RESULT_MESSAGE));
    return;
  }
  wv::JsApi* api = window->js_api();
  void (^reply)(id _Nullable, NSString* _Nullable) = [replyHandler copy];
  QuillonBridge* bridge = self;
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
    const std::optional<Json> result = wv::answer_request(api, request);
    const std::string json =
        result ? result->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string();
    dispatch_async(dispatch_get_main_queue(), ^{
      if (!result || bridge->closed) {
        reply(nil, ns(wv::NO_RESULT_MESSAGE));
        return;
      }
      NSData* data = [ns(json) dataUsingEncoding:NSUTF8StringEncoding];
      id value = [NSJSONSerialization JSONObjectWithData:data
                                                 options:NSJSONReadingFragmentsAllowed
                                                   error:nil];
      reply(value ?: [NSNull null], nil);
    });
  });
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  const std::string target = text(action.request.URL.absoluteString);
  if (wv::navigation_allowed(target, trusted)) {
    decisionHandler(WKNavigationActionPolicyAllow);
    return;
  }
  ui_logger().warning("Refused navigation to another origin.Origin=%s", wv::origin_of(target));
  decisionHandler(WKNavigationActionPolicyCancel);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  (void)webView;
  (void)configuration;
  (void)action;
  (void)features;
  ui_logger().warning("Refused to open a new window.");
  return nil;
}

- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  closed = YES;
  window->set_native(nullptr);
  if (--open_windows == 0) {
    [NSApp stop:nil];
    // stop: takes effect after the next event.
    [NSApp postEvent:[NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                        location:NSZeroPoint
                                   modifierFlags:0
                                       timestamp:0
                                    windowNumber:0
                                         context:nil
                                         subtype:0
                                           data1:0
                                           data2:0]
             atStart:YES];
  }
}

@end

namespace quillon::ui::webview {
namespace {

// Keeps the Objective-C bridge alive while the window is shown.
struct Shown {
  QuillonBridge* bridge;
};

void show(const std::shared_ptr<Window>& window, bool debug) {
  const WindowSettings& wanted = window->settings();
  QuillonBridge* bridge = [[QuillonBridge alloc] init];
  bridge->window = window;
  bridge->trusted = window->trusted_origin();

  WKWebViewConfiguration* config = [[WKWebViewConfiguration alloc] init];
  WKUserContentController* content = [[WKUserContentController alloc] init];
  if (JsApi* api = window->js_api()) {
    [content addScriptMessageHandlerWithReply:bridge
                                 contentWorld:[WKContentWorld pageWorld]
                                         name:@"quillon"];
    const std::string source =
        bridge_script(api->operation_names(), bridge->trusted, POST_EXPRESSION);
    WKUserScript* script =
        [[WKUserScript alloc] initWithSource:ns(source)
                               injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                            forMainFrameOnly:YES];
    [content addUserScript:script];
  }
  config.userContentController = content;
  config.preferences.javaScriptCanOpenWindowsAutomatically = NO;
  if (debug) [config.preferences setValue:@YES forKey:@"developerExtrasEnabled"];

  NSWindowStyleMask style =
      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
  if (wanted.resizable) style |= NSWindowStyleMaskResizable;
  NSWindow* ns_window =
      [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, wanted.width, wanted.height)
                                  styleMask:style
                                    backing:NSBackingStoreBuffered
                                      defer:NO];
  ns_window.title = ns(wanted.title);
  ns_window.releasedWhenClosed = NO;
  ns_window.delegate = bridge;

  WKWebView* view = [[WKWebView alloc] initWithFrame:NSMakeRect(0, 0, wanted.width, wanted.height)
                                       configuration:config];
  view.navigationDelegate = bridge;
  view.UIDelegate = bridge;
  view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  ns_window.contentView = view;
  bridge->view = view;
  bridge->nsWindow = ns_window;

  window->set_native(std::make_shared<Shown>(Shown{bridge}));
  [view loadRequest:[NSURLRequest requestWithURL:[NSURL URLWithString:ns(wanted.url)]]];
  [ns_window center];
  [ns_window makeKeyAndOrderFront:nil];
  ++open_windows;
}

}  // namespace

void Window::destroy() {
  auto state = std::static_pointer_cast<Shown>(native());
  if (!state) return;
  QuillonBridge* bridge = state->bridge;
  dispatch_async(dispatch_get_main_queue(), ^{
    if (!bridge->closed) [bridge->nsWindow close];
  });
}

void start(std::optional<std::string_view> gui, bool debug) {
  // WKWebView is this platform's only renderer.
  (void)gui;
  const auto windows = take_created_windows();
  if (windows.empty()) return;
  @autoreleasepool {
    [NSApplication sharedApplication];
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
    for (const auto& window : windows) show(window, debug);
    [NSApp activateIgnoringOtherApps:YES];
    [NSApp run];
  }
}

}  // namespace quillon::ui::webview
