#include <cstdio>
#include <exception>

#include "fips_compliance/openssl_fips.h"
#include "program_entry.h"

int main(int argc, char** argv) {
  try {
    quillon::openssl_fips::init_without_config();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return quillon::program_main(std::vector<std::string>(argv, argv + argc));
}
