#include "common_lib/cloud_trust.h"

namespace quillon {

// The system's CA bundle, as libcurl was built to find it.
CloudTrust cloud_trust() {
  return CloudTrust{false, std::nullopt};
}

}  // namespace quillon
