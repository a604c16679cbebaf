// The macOS host services from the system itself. POSIX calls only, so the
// file also serves platforms that never take the macOS branch.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common_lib/host/host_info.h"
#include "common_lib/host/mac_host.h"

namespace quillon::mac_host {

std::string kernel_release() {
  return host::os_release();
}

std::filesystem::path home_dir() {
  return host::home_dir();
}

void check_readable(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
  ::close(fd);
}

process::Result run_shell(const std::string& command, process::Timeout timeout) {
  return process::run_shell(command, timeout);
}

}  // namespace quillon::mac_host
