#include "common_lib/base/qx_client_params.h"
#include "platform/platform.h"

namespace quillon {

bool is_development_build() {
  return !IS_PACKAGED_BUILD;
}

}  // namespace quillon
