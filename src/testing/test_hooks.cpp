#include "testing/test_hooks.h"

#include <utility>

#include "common_lib/cloud/auth_lib_token.h"
#include "common_lib/config/config_seams.h"

namespace quillon::testing {

// What the singletons keep private for the hooks.
class Access {
 public:
  static RequestLib& request_lib() { return RequestLib::instance(); }
  static AuthTokenLib& token_cache() { return AuthTokenLib::instance(); }

  static void set_transport(std::shared_ptr<HttpTransport> transport) {
    request_lib().set_transport(std::move(transport));
  }
  static void set_sleeper(Sleeper sleeper) { request_lib().set_sleeper(std::move(sleeper)); }
  static void reset_request_lib() { request_lib().reset_for_testing(); }
  static void set_clock(AuthTokenLib::Clock clock) { token_cache().set_clock(std::move(clock)); }
  static void reset_token_cache() { token_cache().reset_for_testing(); }
};

void set_request_transport(std::shared_ptr<HttpTransport> transport) {
  Access::set_transport(std::move(transport));
}

void set_request_sleeper(Sleeper sleeper) {
  Access::set_sleeper(std::move(sleeper));
}

void reset_request_lib() {
  Access::reset_request_lib();
}

void set_token_clock(AuthTokenLib::Clock clock) {
  Access::set_clock(std::move(clock));
}

void reset_token_cache() {
  Access::reset_token_cache();
}

void reset_app_paths() {
  reset_app_paths_for_testing();
}

void set_config_read_pause(ConfigReadPause pause) {
  config::set_read_pause(pause);
}

}  // namespace quillon::testing
