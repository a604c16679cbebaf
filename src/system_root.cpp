/*
 * Anchors system paths at the real file system root, unconditionally.
 */
#include "qx_client_params.h"

namespace quillon {

std::filesystem::path system_root() {
  return "/";
}

}  // namespace quillon
