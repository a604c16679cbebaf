#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "common_lib/host/file_modes.h"
#include "common_lib/host/host_info.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace quillon::host {

namespace {

utsname uname_or_empty() {
  utsname info{};
  if (::uname(&info) != 0) info = utsname{};
  return info;
}

// The standard offset of the local zone in a year: of January and July, the
// one without daylight saving (January on the northern half, July on the
// southern).
long standard_offset_seconds() {
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm probe = local_time(now);
  long offset = 0;
  bool found = false;
  for (int month : {0, 6}) {
    std::tm day{};
    day.tm_year = probe.tm_year;
    day.tm_mon = month;
    day.tm_mday = 1;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    const std::time_t t = std::mktime(&day);
    const std::tm local = local_time(t);
    if (!found || local.tm_isdst == 0) offset = local.tm_gmtoff;
    found = found || local.tm_isdst == 0;
  }
  return offset;
}

std::filesystem::path executable_path() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) throw std::runtime_error("no executable path");
  return std::filesystem::canonical(buf.data());
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

}  // namespace

std::string machine_architecture() {
  return uname_or_empty().machine;
}

std::string os_release() {
  return uname_or_empty().release;
}

std::string timezone_offset() {
  const long offset = standard_offset_seconds();
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buf;
}

std::filesystem::path executable_dir() {
  return executable_path().parent_path();
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_dir() {
  if (auto home = get_env("HOME"); home && !home->empty()) return *home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  throw std::runtime_error("The user's home folder is not known");
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

AppendFile::AppendFile(const std::filesystem::path& file)
    : fd_(open_or_create(file, O_WRONLY | O_APPEND)) {}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uintmax_t> AppendFile::size() const {
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<std::uintmax_t>(end);
}

bool AppendFile::write(std::string_view text) const {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace quillon::host
