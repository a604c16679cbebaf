#include "common_lib/cloud/internal/cloud_trust.h"

namespace quillon {

// The system's CA bundle, as libcurl was built to find it.
CloudTrust cloud_trust() {
  return CloudTrust{
      .native_ca = false, .extra_ca_file = std::nullopt, .plain_http_to_loopback = false};
}

}  // namespace quillon
