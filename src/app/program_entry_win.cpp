// wmain (linked with -municode): the arguments as the system holds them, in
// UTF-16. A narrow main would get them converted to the ANSI code page, where
// "ö" is one byte that is not UTF-8 and "中" becomes "?".
#include <exception>

#include "app/program_entry.h"
#include "common_lib/base/exit_request.h"
#include "common_lib/fips/program_start.h"

extern "C" int wmain(int argc, wchar_t** argv) {
  // The last guard: whatever a program did not handle ends it with status 1
  // and one line, never by a crash; an exit request that reached it ends it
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
