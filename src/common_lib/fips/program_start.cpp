#include "common_lib/fips/program_start.h"

#include <atomic>
#include <stdexcept>

#include "common_lib/fips/openssl_fips.h"

namespace quillon {

namespace {
std::atomic<bool> g_started{false};
}  // namespace

namespace detail {
// The shared part of every start_program overload.
void start_openssl() {
  openssl_fips::init_without_config();
  g_started.store(true);
}
}  // namespace detail

bool program_started() {
  return g_started.load();
}

void require_program_start() {
  if (!program_started()) {
    throw std::logic_error(
        "the Quillon library was used before quillon::start_program(argc, argv): call it first "
        "in main() (common_lib/fips/program_start.h)");
  }
}

}  // namespace quillon
