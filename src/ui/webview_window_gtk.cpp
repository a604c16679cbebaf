// The window platform on Linux: GTK 3 with WebKitGTK 4.1.
//
// The bridge is a script message handler with reply ("quillon") in the
// page's script world; postMessage() returns a Promise that the reply
// settles. Its messages do not say which frame sent them, so the engine's
// navigation policy keeps every frame on the window's own origin, no new
// window opens, and each call is answered only while the main frame shows
// that origin. Operations run on worker threads, so a slow local service
// never freezes the window (a fixed number of them, bridge_workers.h); replies
// go back on the GTK thread.
//
// Every function here that GLib, GTK or WebKit calls, and every worker's
// entry, runs its C++ work inside a c_boundary guard: an exception never
// unwinds into the engine's C frames or out of a thread. A failure becomes
// the engine's own answer (a refused call, an ignored navigation).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <stdexcept>

#include "common_lib/logging/c_boundary_guard.h"
#include "common_lib/logging/logger.h"
#include "ui/bridge_workers.h"
#include "ui/ui_params.h"
#include "ui/webview_window.h"

namespace quillon::ui::webview {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* HANDLER_NAME = "quillon";

// The page's side of the transport: the handler, captured before any script
// of the page runs, so the page cannot swap it.
constexpr std::string_view POST_EXPRESSION =
    "((handler) => (request) => handler.postMessage(request))"
    "(window.webkit.messageHandlers.quillon)";

// One shown window; lives on the GTK thread.
struct Shown {
  std::shared_ptr<Window> window;
  std::string trusted;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  bool closed = false;
};

// The window loop's state while start() runs.
struct Loop {
  int open_windows = 0;
  BridgeWorkers workers;
};

Loop* current_loop = nullptr;  // set while start() runs; GTK thread only

// An answer on its way back to the page; owns its references to the
// engine's reply and script context.
struct Reply {
  Reply(std::shared_ptr<Shown> to, WebKitScriptMessageReply* engine_reply, JSCValue* value)
      : shown(std::move(to)),
        reply(webkit_script_message_reply_ref(engine_reply)),
        context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  std::shared_ptr<Shown> shown;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::optional<Json> result;
};

void refuse(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_return_error_message(reply, NO_RESULT_MESSAGE.data());
}

// Settles the page's Promise. Only the text's making may throw, before the
// engine has been answered.
void send_reply(const Reply& r) {
  if (!r.result || r.shown->closed) return refuse(r.reply);
  const std::string json = r.result->dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_from_json(r.context, json.c_str());
  webkit_script_message_reply_return_value(r.reply, value);
  g_object_unref(value);
}

gboolean reply_on_gtk_thread(gpointer data) {
  const std::unique_ptr<Reply> r(static_cast<Reply*>(data));
  const bool sent = c_boundary::guard(ui_logger, "the bridge's reply", false, [&r] {
    send_reply(*r);
    return true;
  });
  if (!sent) refuse(r->reply);
  return G_SOURCE_REMOVE;
}

// A worker's job: the operation, then the reply handed to the GTK thread,
// whatever the operation did.
void answer_on_worker(Reply* r, JsApi* api, const BridgeRequest& request) noexcept {
  c_boundary::guard(ui_logger, "a bridge worker",
                    [&] { r->result = answer_request(api, request); });
  g_main_context_invoke(nullptr, reply_on_gtk_thread, r);
}

// Answers a bridge call, or hands it to a worker that will; returns whether
// the engine's reply is taken care of.
bool take_message(const std::shared_ptr<Shown>& shown, JSCValue* value,
                  WebKitScriptMessageReply* reply) {
  const char* uri = webkit_web_view_get_uri(shown->view);
  const std::string main_frame = uri ? uri : "";
  if (!call_allowed(main_frame, shown->trusted)) {
    ui_logger().warning("Refused a page bridge call from another origin.Origin=%s",
                        origin_of(main_frame));
    return false;
  }
  BridgeRequest request;
  try {
    if (!jsc_value_is_string(value)) throw std::invalid_argument("not text");
    char* text = jsc_value_to_string(value);
    const std::string json = text ? text : "";
    g_free(text);
    request = parse_bridge_request(json);
  } catch (const std::exception&) {
    ui_logger().error("A page sent a malformed bridge request.");
    return false;
  }
  auto r = std::make_unique<Reply>(shown, reply, value);
  JsApi* api = shown->window->js_api();
  const bool queued = current_loop->workers.submit(
      [r = r.get(), api, request = std::move(request)] { answer_on_worker(r, api, request); });
  if (!queued) {
    ui_logger().warning("Refused a page bridge call: too many calls are waiting.");
    return false;
  }
  r.release();  // the job's now; the GTK thread deletes it after replying
  return true;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto& shown = *static_cast<std::shared_ptr<Shown>*>(data);
  const bool taken = c_boundary::guard(ui_logger, "the bridge's message handler", false,
                                       [&] { return take_message(shown, value, reply); });
  if (!taken) refuse(reply);
  return TRUE;
}

// Whether the engine may go on with what it asks about; logs a refusal.
bool policy_allows(const Shown& shown, WebKitPolicyDecision* decision,
                   WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    ui_logger().warning("Refused to open a new window.");
    return false;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return true;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (navigation_allowed(target, shown.trusted)) return true;
  ui_logger().warning("Refused navigation to another origin.Origin=%s", origin_of(target));
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& shown = *static_cast<std::shared_ptr<Shown>*>(data);
  // A check that fails refuses.
  const bool allowed = c_boundary::guard(ui_logger, "the navigation policy", false,
                                         [&] { return policy_allows(*shown, decision, type); });
  if (allowed) return FALSE;  // the engine's own handling
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  const auto& shown = *static_cast<std::shared_ptr<Shown>*>(data);
  shown->closed = true;
  c_boundary::guard(ui_logger, "the window's close", [&] { shown->window->set_native(nullptr); });
  if (current_loop && --current_loop->open_windows == 0) gtk_main_quit();
}

void free_shown(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<Shown>*>(data);
}

// Connects a signal whose handler receives its own reference to the window.
template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler,
             const std::shared_ptr<Shown>& shown) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new std::shared_ptr<Shown>(shown),
                        free_shown, GConnectFlags{});
}

std::shared_ptr<Shown> show(const std::shared_ptr<Window>& window, bool debug) {
  auto shown = std::make_shared<Shown>();
  shown->window = window;
  shown->trusted = window->trusted_origin();
  const WindowSettings& wanted = window->settings();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (window->js_api() != nullptr) {
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, HANDLER_NAME, nullptr)) {
      g_object_unref(content);
      throw std::runtime_error("Cannot register the page bridge.");
    }
    connect(content, "script-message-with-reply-received::quillon", on_message, shown);
    const std::string source =
        bridge_script(window->js_api()->operation_names(), shown->trusted, POST_EXPRESSION);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, debug ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  shown->view = WEBKIT_WEB_VIEW(view);
  connect(view, "decide-policy", on_decide_policy, shown);

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shown->gtk_window = top;
  gtk_window_set_title(GTK_WINDOW(top), wanted.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(top), wanted.width, wanted.height);
  if (!wanted.resizable) gtk_widget_set_size_request(top, wanted.width, wanted.height);
  gtk_window_set_resizable(GTK_WINDOW(top), wanted.resizable ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(top), view);
  connect(top, "destroy", on_destroy, shown);

  window->set_native(shown);
  webkit_web_view_load_uri(shown->view, wanted.url.c_str());
  gtk_widget_show_all(top);
  return shown;
}

gboolean destroy_on_gtk_thread(gpointer data) {
  auto* shown = static_cast<std::shared_ptr<Shown>*>(data);
  if (!(*shown)->closed) gtk_widget_destroy((*shown)->gtk_window);
  delete shown;
  return G_SOURCE_REMOVE;
}

}  // namespace

void Window::destroy() {
  auto state = std::static_pointer_cast<Shown>(native());
  if (!state) return;
  g_main_context_invoke(nullptr, destroy_on_gtk_thread, new std::shared_ptr<Shown>(state));
}

void start(std::optional<std::string_view> gui, bool debug) {
  // WebKitGTK has one renderer; a renderer name (e.g. "edgechromium") has
  // no meaning here.
  (void)gui;
  const auto windows = take_created_windows();
  if (windows.empty()) return;
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("Cannot open the display for the window.");
  }
  Loop loop;
  current_loop = &loop;
  for (const auto& window : windows) {
    show(window, debug);
    ++loop.open_windows;
  }
  gtk_main();
  // Operations still running answer into closed windows: wait for them, then
  // let their replies (and any pending close) run.
  loop.workers.finish();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  current_loop = nullptr;
}

}  // namespace quillon::ui::webview
