#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <memory>
#include <system_error>

#include "common_lib/fips/program_start.h"
#include "common_lib/host/win_system.h"

namespace quillon {

namespace detail {
void start_openssl();
}  // namespace detail

std::vector<std::string> start_program(int argc, wchar_t** argv) {
  detail::start_openssl();
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(win_system::to_utf8(argv[i]));
  return args;
}

// A narrow main's argv went through the ANSI code page: the system's own
// UTF-16 command line, split as the C runtime splits it, replaces it.
std::vector<std::string> start_program(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    throw std::system_error(static_cast<int>(::GetLastError()), win_system::system_error_category(),
                            "CommandLineToArgvW");
  }
  const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> owned(wide, &::LocalFree);
  return start_program(count, wide);
}

}  // namespace quillon
