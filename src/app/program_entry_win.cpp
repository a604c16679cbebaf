// wmain (linked with -municode): the arguments as the system holds them, in
// UTF-16. A narrow main would get them converted to the ANSI code page, where
// "ö" is one byte that is not UTF-8 and "中" becomes "?".
#include <exception>

#include "app/program_entry.h"
#include "common_lib/fips/openssl_fips.h"
#include "common_lib/host/win_system.h"

extern "C" int wmain(int argc, wchar_t** argv) {
  // The last guard: whatever a program did not handle ends it with status 1
  // and one line, never by a crash.
  try {
    quillon::openssl_fips::init_without_config();
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(quillon::win_system::to_utf8(argv[i]));
    return quillon::program_main(args);
  } catch (const std::exception& failure) {
    quillon::report_startup_failure(failure.what());
  } catch (...) {
    quillon::report_startup_failure({});
  }
  return 1;
}
