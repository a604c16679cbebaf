// The macOS host checks of the desktop window: the kernel release and full
// disk access, and the settings page that grants it. The system is reached
// through mac_host, which the darwin stand-in lets tests steer.
#include <stdexcept>

#include "common_lib/host/mac_host.h"
#include "common_lib/logging/logger.h"
#include "common_lib/text/pytext.h"
#include "common_lib/utils/common_utils_host.h"
#include "platform/platform.h"

namespace quillon {

namespace {

constexpr const char* kUnsupportedOs = "Unsupported OS.Can only be called from mac osx.";

void require_darwin() {
  if (current_platform() != Platform::macos) throw std::runtime_error(kUnsupportedOs);
}

std::int64_t major_release(const std::string& release) {
  const auto major = pytext::to_int64(std::string_view(release).substr(0, release.find('.')));
  if (!major) throw std::runtime_error("unexpected kernel release: " + release);
  return *major;
}

}  // namespace

bool is_mac_osx_greater_then_req(int version) {
  require_darwin();
  return major_release(mac_host::kernel_release()) >= version;
}

bool is_full_disk_access_available(logging::Logger& log) {
  require_darwin();
  try {
    const std::string path =
        mac_host::home_dir().string() + "/" + std::string(MAC_FULL_DISK_ACCESS_PATH);
    log.info("Checking the full disk access at path=%s", path);
    mac_host::check_readable(path);
    return true;
  } catch (const std::exception&) {
    log.exception("Error while accessing the full disk path.");
    return false;
  }
}

void open_system_pref() {
  if (current_platform() != Platform::macos) return;
  try {
    mac_host::run_shell(std::string(MAC_OPEN_FULL_DISK_PREFERENCES), std::nullopt);
  } catch (const std::exception&) {
    // The page is a convenience; the window goes on without it.
  }
}

}  // namespace quillon
