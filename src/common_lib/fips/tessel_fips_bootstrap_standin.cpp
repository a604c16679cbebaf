// Stand-in for the macOS bootstrap component on development machines. It
// keeps the FIPS mode in the process and behaves as the environment variable
// QUILLON_TESSEL_FIPS_STANDIN says:
//   "already-on"    FIPS mode is on from the start
//   "switch-works"  off at first; fips_mode_set(1) turns it on (the default)
//   "switch-fails"  off at first; fips_mode_set returns 0 and nothing changes
#include <cstdlib>
#include <string_view>

#include "common_lib/fips/tessel_fips_bootstrap.h"

namespace quillon::tessel_fips_bootstrap {

namespace {

std::string_view behaviour() {
  const char* value = std::getenv("QUILLON_TESSEL_FIPS_STANDIN");
  return value != nullptr ? value : "switch-works";
}

int& current_mode() {
  static int mode = behaviour() == "already-on" ? 1 : 0;
  return mode;
}

}  // namespace

int get_fips_mode() {
  return current_mode();
}

int fips_mode_set(int mode) {
  if (behaviour() == "switch-fails" || (mode != 0 && mode != 1)) return 0;
  current_mode() = mode;
  return 1;
}

}  // namespace quillon::tessel_fips_bootstrap
