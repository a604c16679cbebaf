// Controllers of the front end. CLI_Controller checks the operator's
// arguments and runs one command against the local service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common_lib/config/config_parser.h"
#include "common_lib/local_service/flask_rest_lib.h"
#include "ui/cli_args.h"
#include "ui/ui_params.h"
#include "ui/webview_window.h"

namespace quillon::ui {

class Controller {
 public:
  // port is the text read from the internal configuration file; building
  // fails (std::invalid_argument) when it is not a number.
  explicit Controller(std::string port, std::string host = std::string(HOST));
  virtual ~Controller() = default;

  const std::string& host() const { return host_; }
  const std::string& port() const { return port_; }
  FlaskRestLib& flasklib() { return *flasklib_; }

  // "http://host:port" followed by api_url.
  std::string get_url(std::string_view api_url = {}) const;

 private:
  std::string host_;
  std::string port_;
  std::unique_ptr<FlaskRestLib> flasklib_;
};

class CLI_Controller : public Controller {
 public:
  CLI_Controller(CliArgs args, std::string port, std::string host = std::string(HOST));

  // Checks the arguments, then runs the command. Every path ends the program
  // (ExitRequest).
  void main();
  // Returns only when the arguments pass.
  void check_args();
  void print_info();
  void register_client();

  const CliArgs& args() const { return args_; }

 private:
  void check_proxy_settings();

  CliArgs args_;
};

// Wraps a command: a failure to reach the local service prints
// ER_INTERNAL_CONNECTION_ERROR, any other failure ER_INTERNAL_ERROR, both with
// status 1; an exit requested by printing passes through.
std::function<void()> req_try_except(std::function<void()> operation);

// Runs one command with the failure handling of req_try_except.
void run_command(const std::function<void()>& operation);

// Parses a port text as the controller does, as int() reads it (white space,
// sign, digits of any script, single underscores between digits); fails
// with std::invalid_argument otherwise or beyond 64 bits.
std::int64_t parse_port_number(std::string_view text);

// --- the desktop window ----------------------------------------------------
// Built by the desktop application only (ui_controller_gui.cpp, library
// quillon_gui); the command-line program never links them.

// Runs a page bridge operation: a failure is logged at error level with its
// details, in a line that names the operation, and the page gets no result
// (nothing); the window goes on.
std::optional<nlohmann::ordered_json> try_except(
    std::string_view operation, const std::function<nlohmann::ordered_json()>& body);

// The operations of this process that the desktop page's script may call.
class InterDomainAPI : public webview::JsApi {
 public:
  // port: the text from the internal configuration file (or a number);
  // fails (std::invalid_argument) when it is not a number. Loads the
  // internal configuration once; the bridge answers from that copy.
  explicit InterDomainAPI(const std::string& port);

  // Each runs inside try_except: nothing when it failed.
  // The protected value of raw_data's text form, as text.
  std::optional<nlohmann::ordered_json> encrypt_data(const nlohmann::ordered_json& raw_data);
  // The internal token, read from the internal configuration file now.
  std::optional<nlohmann::ordered_json> get_token();
  // Whether the page should offer the macOS full-disk-access prompt.
  std::optional<nlohmann::ordered_json> can_show_full_disk_prompt();
  // Opens the macOS privacy settings; null.
  std::optional<nlohmann::ordered_json> open_full_disk_system_pref();
  // Asks the local service to store "False" under "show_fd_access"; null.
  std::optional<nlohmann::ordered_json> mark_dont_show_full_disk();

  std::vector<std::string> operation_names() const override;
  // Runs the named operation with the page's arguments; a wrong number of
  // arguments is a failure of the operation.
  std::optional<nlohmann::ordered_json> call(std::string_view operation,
                                             const nlohmann::ordered_json& args) override;

  FlaskRestLib& flasklib() { return flasklib_; }
  const config::InternalConfigParser& internal_config() const { return internal_config_; }

 private:
  FlaskRestLib flasklib_;
  config::InternalConfigParser internal_config_;
};

class GUI_Controller : public Controller {
 public:
  // Creates the window (not shown yet) with the title, the local service's
  // page get_url(), the size and the bridge.
  explicit GUI_Controller(std::string port, int width = WINDOW_WIDTH, int height = WINDOW_HEIGHT,
                          bool resizable = false, std::string host = std::string(HOST),
                          std::string window_title = std::string(WINDOW_TITLE));

  // Takes the single-instance lock without waiting and shows the window
  // until it is closed. Another instance holding the lock ends the program
  // with status 1 (ExitRequest).
  void start_render(bool debug = false);

  int window_width;
  int window_height;
  bool resizable;
  std::string title;

  InterDomainAPI& interdomain_api() { return *interdomain_api_; }
  webview::Window& window() { return *window_; }

 private:
  std::unique_ptr<InterDomainAPI> interdomain_api_;
  std::shared_ptr<webview::Window> window_;
};

}  // namespace quillon::ui
