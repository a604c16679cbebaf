#include "common_lib/config_parser.h"
#include "common_lib/logger.h"

namespace quillon::logging {

Level get_log_level() {
  const config::ExternalConfigParser parser;
  return parser.get_debug_log() ? Level::Debug : Level::Info;
}

Level default_level() {
  // Fixed at the first call: a later change of client.cfg affects only
  // processes that start after it.
  static const Level level = get_log_level();
  return level;
}

}  // namespace quillon::logging
