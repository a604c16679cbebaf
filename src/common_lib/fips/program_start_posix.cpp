/*
 * Starts OpenSSL first, then copies the arguments into strings, byte for byte without re-encoding.
 */
#include "common_lib/fips/program_start.h"

namespace quillon {

namespace detail {
void start_openssl();
}  // namespace detail

std::vector<std::string> start_program(int argc, char** argv) {
  detail::start_openssl();
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace quillon
