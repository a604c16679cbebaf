// FIPS mode of OpenSSL 3 for the whole process, in the shape of the older
// FIPS_mode_set / FIPS_mode calls. OpenSSL 3 reaches FIPS mode by loading the
// "fips" provider (fips.so / fips.dll with the fipsmodule.cnf that
// `openssl fipsinstall` wrote on this machine) and making "fips=yes" the
// default property of every algorithm fetch.
//
// The module folder comes with the platform library the binary links
// (built_in_module_dir): the product's is empty, meaning the folder of the
// running executable, as in the Windows package; the development stand-ins
// name the build tree's module folder (the build setting
// QUILLON_FIPS_MODULE_DIR), so no build path reaches a product binary. An
// environment variable of that name, when set and not empty, takes its
// place: tests use it to point at other folders.
#pragma once

#include <filesystem>

namespace quillon::openssl_fips {

inline constexpr const char* MODULE_DIR_ENV = "QUILLON_FIPS_MODULE_DIR";

// The folder searched for the FIPS provider and its fipsmodule.cnf.
std::filesystem::path module_dir();

// The module folder the binary was built with (empty: beside the executable).
// Supplied by the platform library.
std::filesystem::path built_in_module_dir();

// 1: loads the provider (once) and enables the FIPS default properties.
// 0: disables the FIPS default properties. Failures show in fips_mode.
void fips_mode_set(int onoff);

// 1 when the provider is loaded, the FIPS default properties are enabled and
// a fetched SHA-256 really comes from the "fips" provider; 0 otherwise.
int fips_mode();

}  // namespace quillon::openssl_fips
