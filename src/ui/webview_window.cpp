#include "ui/webview_window.h"

#include <algorithm>

#include "common_lib/logging/logger.h"
#include "ui/ui_params.h"

namespace quillon::ui::webview {
namespace {

using Json = nlohmann::ordered_json;

std::mutex created_mutex;
std::vector<std::shared_ptr<Window>> created;  // guarded by created_mutex

}  // namespace

std::string Window::trusted_origin() const {
  return origin_of(settings_.url);
}

std::shared_ptr<void> Window::native() const {
  std::lock_guard lock(mutex_);
  return native_;
}

void Window::set_native(std::shared_ptr<void> state) {
  std::lock_guard lock(mutex_);
  native_ = std::move(state);
}

std::shared_ptr<Window> create_window(const std::string& title, const std::string& url,
                                      JsApi* js_api, bool resizable, int width, int height) {
  auto window =
      std::make_shared<Window>(WindowSettings{title, url, resizable, width, height}, js_api);
  std::lock_guard lock(created_mutex);
  created.push_back(window);
  return window;
}

std::vector<std::shared_ptr<Window>> take_created_windows() {
  std::lock_guard lock(created_mutex);
  // Leaves the queue empty, so a second call returns no windows until create_window() adds more.
  return std::exchange(created, {});
}

std::optional<Json> answer_request(JsApi* js_api, const BridgeRequest& request) {
  if (js_api == nullptr) return std::nullopt;
  // The name is checked against the object's own list first, so call() is not reached with a name
  // it did not declare.
  const auto names = js_api->operation_names();
  if (std::find(names.begin(), names.end(), request.operation) == names.end()) {
    // The name comes from the page: it is not repeated in the log.
    ui_logger().error("A page asked for an operation the bridge does not have.");
    return std::nullopt;
  }
  try {
    return js_api->call(request.operation, request.args);
  } catch (...) {
    ui_logger().exception("Page bridge operation failed.Operation=%s", request.operation);
    return std::nullopt;
  }
}

}  // namespace quillon::ui::webview
