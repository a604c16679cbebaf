// FIPS mode of OpenSSL 3 for the whole process, in the shape of the older
// FIPS_mode_set / FIPS_mode calls. OpenSSL 3 reaches FIPS mode by loading the
// "fips" provider (fips.so / fips.dll with the fipsmodule.cnf that
// `openssl fipsinstall` wrote on this machine) and making "fips=yes" the
// default property of every algorithm fetch.
//
// A packaged build loads the module only from the folder of its executable,
// where an ordinary user cannot plant one. A development build (see
// is_development_build) takes the module folder of its platform library
// (built_in_module_dir: the development stand-ins name the build tree's
// module folder, the build setting QUILLON_FIPS_MODULE_DIR, so no build path
// reaches a product binary; empty means the executable's folder), or the
// environment variable of the same name when it is set and not empty: tests
// use it to point at other folders.
#pragma once

#include <filesystem>
#include <string>

namespace quillon::openssl_fips {

inline constexpr const char* MODULE_DIR_ENV = "QUILLON_FIPS_MODULE_DIR";

// Starts OpenSSL without its configuration file, for the rest of the
// process: neither the openssl.cnf below the folder compiled into the library
// (on Windows a folder any user may create) nor one that OPENSSL_CONF names
// is ever read, so no such file can load a provider or engine into the
// program; libcurl's later request to load it does nothing. The FIPS
// provider's own configuration is applied by fips_mode_set alone. Runs first
// in every program, before anything else touches OpenSSL; calling it again
// does nothing. std::runtime_error when OpenSSL cannot start.
void init_without_config();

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

// Name and version of the loaded FIPS provider as it reports them (e.g.
// "OpenSSL FIPS Provider 3.0.20"); empty when none is loaded.
std::string provider_version();

}  // namespace quillon::openssl_fips
