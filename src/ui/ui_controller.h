// Controllers of the front end. CLI_Controller checks the operator's
// arguments and runs one command against the local service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common_lib/flask_rest_lib.h"
#include "ui/cli_args.h"
#include "ui/ui_params.h"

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

}  // namespace quillon::ui
