#include "common_lib/cloud/internal/cloud_trust.h"

namespace quillon {

// libcurl on Windows brings no CA bundle: the system's store is the trust.
CloudTrust cloud_trust() {
  return CloudTrust{
      .native_ca = true, .extra_ca_file = std::nullopt, .plain_http_to_loopback = false};
}

}  // namespace quillon
