#include <exception>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "app/program_entry.h"
#include "common_lib/fips/openssl_fips.h"

int main(int argc, char** argv) {
#if defined(__linux__)
  // Before anything holds a secret (the proxy password, the tokens): no core
  // file, also not through a core_pattern pipe handler, which ignores
  // RLIMIT_CORE, and no ptrace or /proc/<pid>/mem by other processes of the
  // same user. Cannot fail with these arguments.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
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
