#include "common_lib/fips/program_start.h"

#include "common_lib/base/program_start_guard.h"
#include "common_lib/fips/openssl_fips.h"

namespace quillon::detail {

// The shared part of every start_program overload.
void start_openssl() {
  openssl_fips::init_without_config();
  g_program_started.store(true);
}

}  // namespace quillon::detail
