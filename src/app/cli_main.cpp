// QuillonCLI: the operator's tool. Start-up order, the top-level guard, and
// nothing else; the commands live in the front end's controller.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "common_lib/base/exit_request.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/config/load_library.h"
#include "common_lib/fips/fips_compliance.h"
#include "common_lib/logging/logger.h"
#include "ui/cli_args.h"
#include "ui/console_output.h"
#include "ui/ui_controller.h"
#include "ui/ui_msg.h"
#include "ui/ui_params.h"

namespace {

using namespace quillon;

// Start-up steps 5 to 7, inside the top-level guard.
int run(const std::vector<std::string>& argv) {
  auto& log = ui::ui_logger();
  try {
    log.info("%s", fips_provider_line());
    log.info("Started the cli main thread.");
    const ui::ParseOutcome parsed = ui::parse_cli_args(argv, ui::terminal_columns());
    if (parsed.kind != ui::ParseOutcome::Kind::Parsed) {
      ui::write_stdout(parsed.out);
      ui::write_stderr(parsed.err);
      return parsed.exit_status;
    }
    const std::string port = config::InternalConfigParser().get_port();
    log.debug("Using cli as action was provided.");
    ui::CLI_Controller(parsed.args, port).main();
    return 0;
  } catch (const ExitRequest&) {
    throw;
  } catch (...) {
    // A failure must not look like success to whoever ran the program.
    log.exception("Error while running cli main");
    ui::CLI_MSG_CONSTANTS::ER_INTERNAL_ERROR.print_and_exit(1);
  }
  return 1;
}

int start(const std::vector<std::string>& argv) {
  set_fips_mode();
  ui::init_ui_params();
  load_library();
  logging::setup_rotating_logger(ui::UI_LOG_NAME(), ui::UI_LOG_NAME(), ui::UI_LOG_PATH(),
                                 logging::default_level(), false);
  return run(argv);
}

}  // namespace

std::string_view quillon::program_name() {
  return CLIENT_CLI_NAME;
}

// The command line arrives as UTF-8 on every platform (program_entry.h).
int quillon::program_main(const std::vector<std::string>& args) {
  try {
    return start(args);
  } catch (const ExitRequest& exit) {
    std::cout.flush();
    return exit.status;
  } catch (const std::exception& failure) {
    // Before the front-end log exists there is nowhere else to say it.
    ui::write_stderr(std::string(program_name()) + ": start-up failed: " + failure.what() + "\n");
    return 1;
  } catch (...) {
    ui::write_stderr(std::string(program_name()) + ": start-up failed\n");
    return 1;
  }
}
