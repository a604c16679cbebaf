#include <exception>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "app/program_entry.h"
#include "common_lib/base/exit_request.h"
#include "common_lib/fips/program_start.h"

int main(int argc, char** argv) {
#if defined(__linux__)
  // Before anything holds a secret (the proxy password, the tokens): no core
  // file, also not through a core_pattern pipe handler, which ignores
  // RLIMIT_CORE, and no ptrace or /proc/<pid>/mem by other processes of the
  // same user. Cannot fail with these arguments.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  // The last guard: whatever a program did not handle ends it with status 1
  // and one line, never by a signal; an exit request that reached it ends it
  // with its own status, its reason already reported where it arose.
  try {
    return quillon::program_main(quillon::start_program(argc, argv));
  } catch (const quillon::ExitRequest& exit) {
    return exit.status;
  } catch (const std::exception& failure) {
    quillon::report_startup_failure(failure.what());
  } catch (...) {
    quillon::report_startup_failure({});
  }
  return 1;
}
