// Whether the program started as the library needs (quillon::start_program,
// common_lib/fips/program_start.h): OpenSSL without its configuration file.
// The parts of the library that touch OpenSSL first check it, so that a
// program that forgot the call fails clearly instead of running with
// whatever OpenSSL configuration the environment names.
#pragma once

#include <atomic>
#include <stdexcept>

namespace quillon {

namespace detail {
inline std::atomic<bool> g_program_started{false};
}  // namespace detail

// True once start_program ran in this process.
inline bool program_started() {
  return detail::g_program_started.load();
}

// Throws std::logic_error naming start_program when it has not run yet.
inline void require_program_start() {
  if (!program_started()) {
    throw std::logic_error(
        "the Quillon library was used before quillon::start_program(argc, argv): call it first "
        "in main() (common_lib/fips/program_start.h)");
  }
}

}  // namespace quillon
