// The device identifier: wmic's hardware values on Windows, the hardware
// UUID from system_profiler on macOS.
#include <stdexcept>

#include "common_lib/base/exit_request.h"
#include "common_lib/fips/digest.h"
#include "common_lib/host/mac_host.h"
#include "common_lib/text/pytext.h"
#include "common_lib/utils/common_utils_host.h"
#include "platform/platform.h"

namespace quillon {

std::string device_id_part(const std::vector<std::string>& argv, process::Timeout timeout) {
  try {
    const process::Result first = process::run(argv, timeout);
    if (first.status == 0) {
      if (auto value = wmic_value(first.output)) return *value;
    }
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception&) {
    // Reduced below from a second run, which fails loudly.
  }
  return digest::sha256_hex(process::check_output(argv, timeout));
}

std::optional<std::string> get_device_unique_id(process::Timeout timeout) {
  const Platform os = current_platform();
  if (os == Platform::windows) {
    // Manufacturers do not fill all three, so all three are taken.
    const std::string uuid = device_id_part({"wmic", "csproduct", "get", "uuid"}, timeout);
    const std::string bios = device_id_part({"wmic", "bios", "get", "serialnumber"}, timeout);
    const std::string board = device_id_part({"wmic", "baseboard", "get", "serialnumber"}, timeout);
    return uuid + "__" + bios + "__" + board;
  }
  if (os == Platform::macos) {
    // The line break after the UUID is part of the identifier.
    process::Result result = mac_host::run_shell(std::string(MAC_HARDWARE_UUID_COMMAND), timeout);
    if (!pytext::is_utf8(result.output)) {
      throw std::runtime_error("the hardware UUID is not UTF-8 text");
    }
    return std::move(result.output);
  }
  return std::nullopt;
}

}  // namespace quillon
