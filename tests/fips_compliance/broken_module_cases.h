// Module folders with which FIPS mode cannot be reached: no module, a module
// without its configuration, a configuration without its module, and the
// configuration of another module (its MAC changed). Shared by the switch
// tests of every platform; module_file is the provider's file name there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillon::testing {

struct BrokenModuleCase {
  const char* name;
  bool with_module;
  std::string cnf;  // empty: no fipsmodule.cnf
};

// The cases, built from a working module folder.
inline std::vector<BrokenModuleCase> broken_module_cases(const std::filesystem::path& module_dir) {
  const std::string cnf = TempDir::read(module_dir / "fipsmodule.cnf");
  std::string tampered = cnf;
  const auto mac = tampered.find("module-mac = ");
  if (mac != std::string::npos) {
    char& digit = tampered[mac + 13];
    digit = digit == '0' ? '1' : '0';
  }
  return {{"empty folder", false, ""},
          {"module without its cnf", true, ""},
          {"cnf without its module", false, cnf},
          {"cnf of another module", true, tampered}};
}

// Lays one case out in dir.
inline void lay_out(const BrokenModuleCase& c, const std::filesystem::path& module_dir,
                    const std::string& module_file, const TempDir& dir) {
  if (c.with_module) std::filesystem::copy_file(module_dir / module_file, dir.path() / module_file);
  if (!c.cnf.empty()) dir.write("fipsmodule.cnf", c.cnf);
}

// An OpenSSL configuration file that would change what the program gets if
// it were read: every algorithm fetch would ask for a provider that does not
// exist, so FIPS mode could never be confirmed. Programs start without
// OpenSSL's configuration, so naming it in OPENSSL_CONF must change nothing.
inline constexpr const char* PLANTED_OPENSSL_CNF =
    "openssl_conf = planted_init\n"
    "[planted_init]\n"
    "alg_section = planted_algorithms\n"
    "[planted_algorithms]\n"
    "default_properties = provider=planted\n";

}  // namespace quillon::testing
