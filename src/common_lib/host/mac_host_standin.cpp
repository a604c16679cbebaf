// A development stand-in for the macOS host services on machines that are
// not macOS, steered through the environment so that tests and development
// programs can choose what "macOS" looks like:
//
// - QUILLON_STANDIN_KERNEL_RELEASE: the kernel release (default "18.7.0").
// - The home folder is the user's home folder as usual (HOME).
// - A file is readable as the system's permissions say, and in addition is
//   refused when its owner has no read right: tests run as root, whom the
//   system never refuses, and still need an unreadable privacy database.
// - QUILLON_STANDIN_COMMAND_LOG: a file that receives every shell command
//   line asked for, one per line, whether it runs or not.
// - QUILLON_STANDIN_TOOLS_DIR: a folder of stand-in macOS programs
//   (system_profiler, open, ...) searched before the system folders. Without
//   it no command runs: the shell is not asked, and the result is status 127
//   with no output, as for a program the shell cannot find.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common_lib/host/host_info.h"
#include "common_lib/host/mac_host.h"

namespace quillon::mac_host {

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The text as one single-quoted word of the shell.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void record(const std::string& command) {
  const std::string log = env_or("QUILLON_STANDIN_COMMAND_LOG", "");
  if (log.empty()) return;
  std::ofstream out(log, std::ios::app | std::ios::binary);
  out << command << '\n';
  if (!out) throw std::runtime_error("cannot write the stand-in command log " + log);
}

}  // namespace

std::string kernel_release() {
  return env_or("QUILLON_STANDIN_KERNEL_RELEASE", "18.7.0");
}

std::filesystem::path home_dir() {
  return host::home_dir();
}

void check_readable(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
  struct stat info {};
  const bool owner_may_read = ::fstat(fd, &info) == 0 && (info.st_mode & S_IRUSR) != 0;
  ::close(fd);
  if (!owner_may_read) {
    throw std::system_error(EACCES, std::generic_category(), "cannot read " + file.string());
  }
}

process::Result run_shell(const std::string& command, process::Timeout timeout) {
  record(command);
  const std::string tools = env_or("QUILLON_STANDIN_TOOLS_DIR", "");
  if (tools.empty()) return process::Result{"", 127};
  return process::run_shell("PATH=" + shell_quote(tools) + ":\"$PATH\"; export PATH; " + command,
                            timeout);
}

}  // namespace quillon::mac_host
