// A component of the client built against the installed library: loads it,
// reads the configuration, logs, and asks the local service for the
// registered client. Prints what it did, one line each, and ends with 0 when
// every step worked.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_entry.h"
#include "common_lib/base/qx_client_params.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/config/load_library.h"
#include "common_lib/local_service/flask_rest_lib.h"
#include "common_lib/logging/logger.h"
#include "platform/platform.h"

// The name a start-up failure is reported under.
std::string_view quillon::program_name() {
  return "sdk_consumer";
}

int quillon::program_main(const std::vector<std::string>& args) {
  try {
    load_library();  // data folder, logs folder, client.cfg
    std::cout << "version: " << QX_CLIENT_VERSION << " on " << platform() << "\n";
    std::cout << "data folder: " << APPLICATION_DATA_SAVE_PATH().string() << "\n";

    const config::ExternalConfigParser client_config;
    std::cout << "worker_count: " << client_config.get_worker_count() << "\n";
    const std::string port = config::InternalConfigParser().get_port();
    std::cout << "local service port: " << port << "\n";

    logging::setup_rotating_logger("sdk_consumer", "sdk_consumer.log", LOG_PATH(),
                                   logging::default_level(), false);
    logging::get_logger("sdk_consumer").info("Started %s.", args.front());
    std::cout << "log: " << (LOG_PATH() / "sdk_consumer.log").string() << "\n";

    const HttpResponse info = FlaskRestLib().get_info();
    std::cout << "info: " << info.status_code << " " << info.json().dump() << "\n";
    return info.status_code == 200 ? 0 : 1;
  } catch (const std::exception& failure) {
    std::cerr << "sdk_consumer: " << failure.what() << "\n";
    return 1;
  }
}
