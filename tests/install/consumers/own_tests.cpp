// A component's own test program on the installed test hooks
// (Quillon::testing, with the development platform): each hook reaches the
// library's state. Prints one line a hook, "<hook>: <what it saw>".
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "common_lib/cloud/auth_lib.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/fips/program_start.h"
#include "testing/test_hooks.h"

namespace {

int g_pauses = 0;

void count_pause() {
  ++g_pauses;
}

// A directory service that answers without the network.
class FixedDirectory : public quillon::IDirectoryServiceConnector {
 public:
  std::pair<std::string, quillon::GatewayPort> get_gateway_url_and_port() override {
    return {"https://gateway.invalid", std::int64_t{443}};
  }
  std::string get_discovery_service_base_url() const override {
    return "https://discovery.invalid";
  }
};

}  // namespace

int main(int argc, char** argv) {
  quillon::start_program(argc, argv);

  const quillon::config::ExternalConfigParser made;  // client.cfg with its defaults
  quillon::testing::set_config_read_pause(&count_pause);
  const quillon::config::ExternalConfigParser config;  // reads it, with a pause
  std::cout << "config read pause: " << (g_pauses > 0 ? "counted" : "not counted") << "\n";
  quillon::testing::set_config_read_pause(nullptr);

  const std::filesystem::path before = quillon::APPLICATION_DATA_SAVE_PATH();
  std::filesystem::create_directories("elsewhere");
  std::filesystem::current_path("elsewhere");
  const bool kept = quillon::APPLICATION_DATA_SAVE_PATH() == before;
  quillon::testing::reset_app_paths();
  const bool moved = quillon::APPLICATION_DATA_SAVE_PATH() != before;
  std::cout << "app paths: " << (kept && moved ? "computed again" : "unchanged") << "\n";

  auto& requests = quillon::RequestLib::instance();
  requests.init("id", "password", std::nullopt, std::nullopt, std::nullopt, false,
                std::make_shared<const quillon::UrlManager>(std::make_shared<FixedDirectory>()));
  const bool was_init = requests.init_done();
  quillon::testing::reset_request_lib();
  std::cout << "request layer: "
            << (was_init && !requests.init_done() && !requests.url_man() ? "reset" : "not reset")
            << "\n";
  return 0;
}
