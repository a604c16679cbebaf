// Host utilities that depend on the build rather than the platform.
#include "common_lib/utils/common_utils_host.h"

#include "common_lib/base/qx_client_params.h"

namespace quillon {

bool check_frozen_build() {
  return IS_PACKAGED_BUILD;
}

void kill_subprocess(std::int64_t pid) {
  process::terminate(pid);
}

}  // namespace quillon
