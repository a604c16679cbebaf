/// The start-up switch into FIPS mode. set_fips_mode runs first thing in the
/// command-line program; it prints the platform identifier (and the platform's
/// FIPS lines) on standard output and ends the process with status 1 when
/// FIPS mode cannot be reached:
///   "win32"  OpenSSL 3's fips provider (see openssl_fips.h), then
///            monkey_patch_libs;
///   "darwin" the TesselFIPSBootstrap component; nothing is replaced;
///   others   the platform line only.
/// @file
/// @brief The start-up switch into FIPS mode.
/// Call set_fips_mode() once, from the program's main thread, before other
/// threads use the library.
#pragma once

#include <stdexcept>
#include <string>

namespace quillon {

/// A non-approved operation requested while FIPS mode is on.
class FipsNotSupportedException : public std::runtime_error {
 public:
  /// Makes one with that text (also in message).
  explicit FipsNotSupportedException(
      std::string text = "Operation not supported when fips mode is set to 1.");

  /// The text it was made with.
  std::string message;
};

/// mode must be 0 or 1 (std::invalid_argument "Mode can only be 1 or 0",
/// before anything is printed). Either value switches FIPS mode on. Throws
/// ExitRequest{1} after the error line when FIPS mode cannot be reached.
/// @throws std::invalid_argument for a mode other than 0 or 1.
/// @throws ExitRequest with status 1 when FIPS mode cannot be reached.
void set_fips_mode(int mode = 1);

/// Takes the non-approved primitives away from the rest of the process: MD5
/// and digests by name are refused, and the process-wide random operations
/// and system-grade generators become TesselRandom. Called by set_fips_mode
/// on Windows once FIPS mode is confirmed.
void monkey_patch_libs();

/// What the front-end log says of the FIPS module after set_fips_mode:
/// "FIPS provider=<name and version>" on Windows (the OpenSSL provider
/// loaded, e.g. "OpenSSL FIPS Provider 3.0.20"), "FIPS provider=
/// TesselFIPSBootstrap" on macOS, "FIPS provider=none" elsewhere.
std::string fips_provider_line();

}  // namespace quillon
