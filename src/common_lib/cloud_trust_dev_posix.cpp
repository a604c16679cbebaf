// Development and test builds only: the system's bundle plus a test CA named
// by QUILLON_DEV_CLOUD_CA_FILE, so that tests reach a cloud stand-in over
// verified TLS. Product builds never contain this file.
#include <cstdlib>

#include "common_lib/cloud_trust.h"

namespace quillon {

CloudTrust cloud_trust() {
  CloudTrust trust;
  if (const char* file = std::getenv("QUILLON_DEV_CLOUD_CA_FILE"); file && *file) {
    trust.extra_ca_file = file;
  }
  return trust;
}

}  // namespace quillon
