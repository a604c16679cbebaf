#include "common_lib/host/file_modes.h"

namespace quillon::host {

bool create_folders(const std::filesystem::path& dir, std::error_code& ec) {
  std::filesystem::create_directories(dir, ec);
  return !ec;
}

}  // namespace quillon::host
