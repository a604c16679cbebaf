// Development and test builds only: the system's store plus a test CA named
// by QUILLON_DEV_CLOUD_CA_FILE, so that tests under the emulator reach a
// cloud stand-in over verified TLS; and plain http:// to loopback when
// QUILLON_DEV_CLOUD_PLAIN_HTTP is 1. Product builds never contain this file.
#include <cstdlib>

#include "common_lib/cloud/internal/cloud_trust.h"

namespace quillon {

CloudTrust cloud_trust() {
  CloudTrust trust;
  trust.native_ca = true;
  if (const char* file = std::getenv("QUILLON_DEV_CLOUD_CA_FILE"); file && *file) {
    trust.extra_ca_file = file;
  }
  // Only for a benchmark or a test that serves the cloud's routes without TLS.
  if (const char* plain = std::getenv("QUILLON_DEV_CLOUD_PLAIN_HTTP"); plain && *plain == '1') {
    trust.plain_http_to_loopback = true;
  }
  return trust;
}

}  // namespace quillon
