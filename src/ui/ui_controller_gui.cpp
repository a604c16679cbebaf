// The desktop classes of the front end's controller: the window and its page
// bridge.
#include <stdexcept>

#include "common_lib/base/exit_request.h"
#include "common_lib/config/common_params.h"
#include "common_lib/host/file_lock.h"
#include "common_lib/logging/logger.h"
#include "common_lib/protect/common_utils_protect.h"
#include "common_lib/text/pytext.h"
#include "common_lib/utils/common_utils_host.h"
#include "platform/platform.h"
#include "ui/ui_controller.h"
#include "ui/ui_msg.h"

namespace quillon::ui {
namespace {

using Json = nlohmann::ordered_json;

// These texts are the contract with the page: operation_names() publishes them, call() dispatches
// on them and try_except() logs them. The page's script calls the operations by the same names.
constexpr std::string_view ENCRYPT_DATA = "encrypt_data";
constexpr std::string_view GET_TOKEN = "get_token";
constexpr std::string_view CAN_SHOW_FULL_DISK_PROMPT = "can_show_full_disk_prompt";
constexpr std::string_view OPEN_FULL_DISK_SYSTEM_PREF = "open_full_disk_system_pref";
constexpr std::string_view MARK_DONT_SHOW_FULL_DISK = "mark_dont_show_full_disk";

// A value that is not an array is counted as one argument in the message: a bare string sent to an
// operation without arguments gives "takes 0 argument(s), 1 given".
void expect_arguments(const Json& args, std::size_t count) {
  if (!args.is_array() || args.size() != count) {
    throw std::invalid_argument("takes " + std::to_string(count) + " argument(s), " +
                                std::to_string(args.is_array() ? args.size() : 1) + " given");
  }
}

}  // namespace

// Unlike run_command(), this also swallows ExitRequest, so an exit thrown by a body does not close
// the window. An empty optional means failure; a body with nothing to return gives JSON null
// instead.
std::optional<Json> try_except(std::string_view operation, const std::function<Json()>& body) {
  try {
    return body();
  } catch (...) {
    ui_logger().exception("Exception in page bridge operation.Operation=%s", operation);
    return std::nullopt;
  }
}

InterDomainAPI::InterDomainAPI(const std::string& port) : flasklib_(parse_port_number(port)) {}

std::optional<Json> InterDomainAPI::encrypt_data(const Json& raw_data) {
  return try_except(ENCRYPT_DATA, [&]() -> Json {
    // The quillon:: qualifier is needed: inside this class the plain name finds the member
    // function, not the free one.
    const auto sealed = quillon::encrypt_data(pytext::str(raw_data));
    if (!sealed) throw std::runtime_error("This platform has no protection of secrets.");
    return *sealed;
  });
}

std::optional<Json> InterDomainAPI::get_token() {
  return try_except(GET_TOKEN, []() -> Json { return FlaskRestLib::get_token(); });
}

std::optional<Json> InterDomainAPI::can_show_full_disk_prompt() {
  return try_except(CAN_SHOW_FULL_DISK_PROMPT, [this]() -> Json {
    if (current_platform() != Platform::macos) return false;
    return is_mac_osx_greater_then_req(MAC_OS_VERSION_MOJAVE) &&
           !is_full_disk_access_available(ui_logger()) &&
           internal_config_.get_show_full_disk_access();
  });
}

std::optional<Json> InterDomainAPI::open_full_disk_system_pref() {
  return try_except(OPEN_FULL_DISK_SYSTEM_PREF, []() -> Json {
    open_system_pref();
    return nullptr;
  });
}

std::optional<Json> InterDomainAPI::mark_dont_show_full_disk() {
  return try_except(MARK_DONT_SHOW_FULL_DISK, [this]() -> Json {
    const HttpResponse resp = flasklib_.patch_internal_config(std::string(FULL_DISK), "False");
    // Thrown so that try_except() logs the status and the page gets no result instead of the null
    // that stands for success.
    if (resp.status_code != 200) {
      throw std::runtime_error(
          logging::fill_placeholders("Error while updating the full disk access flag.Resp=%s",
                                     {"<Response [" + std::to_string(resp.status_code) + "]>"}));
    }
    return nullptr;
  });
}

std::vector<std::string> InterDomainAPI::operation_names() const {
  return {std::string(ENCRYPT_DATA), std::string(GET_TOKEN), std::string(CAN_SHOW_FULL_DISK_PROMPT),
          std::string(OPEN_FULL_DISK_SYSTEM_PREF), std::string(MARK_DONT_SHOW_FULL_DISK)};
}

std::optional<Json> InterDomainAPI::call(std::string_view operation, const Json& args) {
  // A wrong number of arguments fails inside the operation's wrapper, as a
  // failure of that operation.
  const auto checked = [&](std::size_t count, auto run) -> std::optional<Json> {
    // Testing the count before run() is what keeps args.at(0) in range for encrypt_data.
    if (!args.is_array() || args.size() != count) {
      return try_except(operation, [&]() -> Json {
        // The condition above has already failed, so this call throws; the return after it only
        // satisfies the lambda's type.
        expect_arguments(args, count);
        return nullptr;
      });
    }
    return run();
  };
  // Each operation brings its own try_except(), so run() is not wrapped a second time.
  if (operation == ENCRYPT_DATA) return checked(1, [&] { return encrypt_data(args.at(0)); });
  if (operation == GET_TOKEN) return checked(0, [&] { return get_token(); });
  if (operation == CAN_SHOW_FULL_DISK_PROMPT) {
    return checked(0, [&] { return can_show_full_disk_prompt(); });
  }
  if (operation == OPEN_FULL_DISK_SYSTEM_PREF) {
    return checked(0, [&] { return open_full_disk_system_pref(); });
  }
  if (operation == MARK_DONT_SHOW_FULL_DISK) {
    return checked(0, [&] { return mark_dont_show_full_disk(); });
  }
  // An unknown name is treated like a failed operation: logged, with no result for the page.
  return try_except(operation, []() -> Json { throw std::invalid_argument("unknown operation"); });
}

// port is copied into the base, not moved, because InterDomainAPI reads it again below. The
// members are built in declaration order: the window needs title, the sizes and the bridge to
// exist first. On destruction the order reverses, so this object's hold on the window is dropped
// before the bridge whose raw pointer the window was given.
GUI_Controller::GUI_Controller(std::string port, int width, int height, bool resizable,
                               std::string host, std::string window_title)
    : Controller((ui_logger().debug("GUI init called."), port), std::move(host)),
      window_width(width),
      window_height(height),
      resizable(resizable),
      title(std::move(window_title)),
      interdomain_api_(std::make_unique<InterDomainAPI>(port)),
      window_(webview::create_window(title, get_url(), interdomain_api_.get(), resizable,
                                     window_width, window_height)) {
  ui_logger().debug("GUI init done.");
}

void GUI_Controller::start_render(bool debug) {
  auto& log = ui_logger();
  log.info("Started the rendering.");
  auto [handle, taken] = file_lock((UI_LOCK_PATH() / UI_LOCK_FILE).string(), true);
  if (!taken || !handle) {
    log.debug("One instance is already running.Closing this instance.");
    throw ExitRequest(1, "One instance is already running.Closing this instance.");
  }
  // The lock is held while the window is open and released when rendering
  // ends (or with the process).
  struct Release {
    std::optional<LockHandle>& handle;
    ~Release() {
      try {
        file_unlock(std::move(*handle));
      } catch (...) {
        ui_logger().exception("Error while releasing the single-instance lock.");
      }
    }
  } release{handle};
  webview::start(GUI_ENGINE(), debug);
}

}  // namespace quillon::ui
