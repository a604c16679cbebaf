// QuillonClient: the desktop application. The start-up order of the
// command-line program, then the window on the local service's page.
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
#include "ui/ui_controller.h"
#include "ui/ui_params.h"

namespace {

using namespace quillon;

int start() {
  set_fips_mode();
  ui::init_ui_params();
  load_library();
  logging::setup_rotating_logger(ui::UI_LOG_NAME(), ui::UI_LOG_NAME(), ui::UI_LOG_PATH(),
                                 logging::default_level(), false);
  auto& log = ui::ui_logger();
  try {
    log.info("%s", fips_provider_line());
    log.info("Started the desktop application.");
    const std::string port = config::InternalConfigParser().get_port();
    ui::GUI_Controller(port).start_render();
    return 0;
  } catch (const ExitRequest&) {
    throw;
  } catch (...) {
    log.exception("Error while running the desktop application");
    return 1;
  }
}

}  // namespace

std::string_view quillon::program_name() {
  return QX_CLIENT_APP_NAME;
}

int quillon::program_main(const std::vector<std::string>& /*args*/) {
  try {
    return start();
  } catch (const ExitRequest& exit) {
    std::cout.flush();
    return exit.status;
  } catch (const std::exception& failure) {
    // Before the front-end log exists there is nowhere else to say it.
    report_startup_failure(failure.what());
    return 1;
  } catch (...) {
    report_startup_failure({});
    return 1;
  }
}
