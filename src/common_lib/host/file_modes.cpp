#include "common_lib/host/file_modes.h"

namespace quillon::host {

void create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!create_folders(dir, ec))
    throw std::filesystem::filesystem_error("cannot create folder", dir, ec);
}

}  // namespace quillon::host
