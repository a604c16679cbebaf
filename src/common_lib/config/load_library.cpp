#include "common_lib/config/load_library.h"

#include "common_lib/base/run_once.h"
#include "common_lib/config/common_params.h"
#include "common_lib/config/config_parser.h"
#include "common_lib/logging/logger.h"

namespace quillon {

void load_library() {
  // Each step may fail (a folder that cannot be made, a configuration that
  // ends the program): OnceFlag, not std::call_once (run_once.h).
  static OnceFlag loaded;
  loaded.run([] {
    const auto& paths = app_paths();
    make_dirs(paths.application_data_save_path, true);
    make_dirs(paths.log_path, true);
    internal_token();
    // Logging learns its level from the configuration, not the reverse.
    logging::set_default_level(config::get_log_level());
  });
}

}  // namespace quillon
