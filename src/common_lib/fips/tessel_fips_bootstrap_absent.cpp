// Platforms without the bootstrap component: FIPS mode is never on through
// it, and asking for it fails.
#include "common_lib/fips/tessel_fips_bootstrap.h"

namespace quillon::tessel_fips_bootstrap {

int get_fips_mode() {
  return 0;
}

int fips_mode_set(int /*mode*/) {
  return 0;
}

}  // namespace quillon::tessel_fips_bootstrap
