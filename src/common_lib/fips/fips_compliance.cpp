/*
 * Switches the process into FIPS mode by the route of its platform and reports progress on
 * standard output. set_fips_mode checks its argument and prints the platform, then Windows goes
 * through OpenSSL and monkey_patch_libs, macOS through the bootstrap component. Either route ends
 * in fail_to_set when the mode is not reached, which prints the error line and throws ExitRequest.
 */
#include "common_lib/fips/fips_compliance.h"

#include <iostream>
#include <string_view>
#include <utility>

#include "common_lib/base/exit_request.h"
#include "common_lib/fips/digest.h"
#include "common_lib/fips/fips_random.h"
#include "common_lib/fips/openssl_fips.h"
#include "common_lib/fips/process_random.h"
#include "common_lib/fips/tessel_fips_bootstrap.h"
#include "platform/platform.h"

namespace quillon {

namespace {

constexpr std::string_view kCannotSet =
    "Error while setting the fips mode,cannot set it to 1.Exiting.";

// Flushed at once: the process may end right after.
void print_line(std::string_view text) {
  std::cout << text << '\n' << std::flush;
}

[[noreturn]] void fail_to_set() {
  print_line(kCannotSet);
  throw ExitRequest(1, std::string(kCannotSet));
}

// FIPS mode is first turned off so that the switch below always runs and
// always reports its value; only FIPS_mode's answer counts, never the
// results of the set calls.
void set_openssl_fips_mode() {
  openssl_fips::fips_mode_set(0);
  if (openssl_fips::fips_mode() != 1) {
    openssl_fips::fips_mode_set(1);
    print_line("Open ssl version set.FIPS mode val=" + std::to_string(openssl_fips::fips_mode()));
  }
  if (openssl_fips::fips_mode() != 1) fail_to_set();
  monkey_patch_libs();
}

void set_bootstrap_fips_mode() {
  // When the mode is already on, nothing is set and no value line is printed.
  if (tessel_fips_bootstrap::get_fips_mode() != 0) return;
  // Here the setter's own result decides, unlike the OpenSSL route, which asks fips_mode again.
  if (tessel_fips_bootstrap::fips_mode_set(1) != 1) fail_to_set();
  print_line("FIPS mode val=" + std::to_string(tessel_fips_bootstrap::get_fips_mode()));
}

}  // namespace

// The base is initialised before message and copies the text, so the later move cannot empty what
// what() returns.
FipsNotSupportedException::FipsNotSupportedException(std::string text)
    : std::runtime_error(text), message(std::move(text)) {}

void set_fips_mode(int mode) {
  if (mode != 0 && mode != 1) throw std::invalid_argument("Mode can only be 1 or 0");
  print_line(platform());
  const Platform os = current_platform();
  if (os == Platform::windows) {
    set_openssl_fips_mode();
  } else if (os == Platform::macos) {
    set_bootstrap_fips_mode();
  }
}

void monkey_patch_libs() {
  // Obtained first because creating the generator seeds it and may throw; at that point nothing
  // has been withdrawn or replaced yet.
  TesselRandom& source = tessel_random();
  digest::refuse_non_approved();
  process_random::use_tessel_system_random();
  process_random::install_default_generator(source);
}

std::string fips_provider_line() {
  std::string provider = "none";
  const Platform os = current_platform();
  if (os == Platform::windows) {
    // The text is empty when no provider was loaded or when it reported neither name nor version.
    provider = openssl_fips::provider_version();
    if (provider.empty()) provider = "not loaded";
  } else if (os == Platform::macos) {
    provider = "TesselFIPSBootstrap";
  }
  return "FIPS provider=" + provider;
}

}  // namespace quillon
