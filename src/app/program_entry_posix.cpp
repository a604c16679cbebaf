#include <exception>

#include "app/program_entry.h"
#include "common_lib/fips/openssl_fips.h"

int main(int argc, char** argv) {
  // The last guard: whatever a program did not handle ends it with status 1
  // and one line, never by a signal.
  try {
    quillon::openssl_fips::init_without_config();
    return quillon::program_main(std::vector<std::string>(argv, argv + argc));
  } catch (const std::exception& failure) {
    quillon::report_startup_failure(failure.what());
  } catch (...) {
    quillon::report_startup_failure({});
  }
  return 1;
}
