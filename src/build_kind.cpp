#include "platform.h"
#include "qx_client_params.h"

namespace quillon {

bool is_development_build() {
  return !IS_PACKAGED_BUILD;
}

}  // namespace quillon
