// A stand-in platform runs on a development machine: the system folders it
// would write (such as /Library/Application Support on macOS) go below a
// folder of the developer's choosing instead of the machine's own.
#include <cstdlib>

#include "platform/platform.h"

namespace quillon {

inline constexpr const char* STANDIN_SYSTEM_ROOT_ENV = "QUILLON_STANDIN_SYSTEM_ROOT";

std::filesystem::path system_root() {
  const char* root = std::getenv(STANDIN_SYSTEM_ROOT_ENV);
  if (root != nullptr && *root != '\0') return root;
  return std::filesystem::current_path() / "standin-system-root";
}

}  // namespace quillon
