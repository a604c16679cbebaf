/*
 * Returns the module folder fixed at build time; compilation stops if the macro is undefined.
 */
#include "common_lib/fips/openssl_fips.h"

#ifndef QUILLON_FIPS_MODULE_DIR
#error "QUILLON_FIPS_MODULE_DIR must be defined by the build"
#endif

namespace quillon::openssl_fips {

std::filesystem::path built_in_module_dir() {
  return QUILLON_FIPS_MODULE_DIR;
}

}  // namespace quillon::openssl_fips
