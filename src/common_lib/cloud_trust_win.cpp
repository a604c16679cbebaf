#include "common_lib/cloud_trust.h"

namespace quillon {

// libcurl on Windows brings no CA bundle: the system's store is the trust.
CloudTrust cloud_trust() {
  return CloudTrust{true, std::nullopt};
}

}  // namespace quillon
