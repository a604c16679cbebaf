#include "platform/platform.h"

namespace quillon {

std::filesystem::path system_root() {
  return "/";
}

}  // namespace quillon
