#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common_lib/host/atomic_file.h"
#include "common_lib/host/file_modes.h"

namespace quillon::fsutil::detail {

namespace {

[[noreturn]] void fail(int error, const char* what, const std::filesystem::path& file) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + file.string());
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const auto written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

unsigned long current_process_id() {
  return static_cast<unsigned long>(::getpid());
}

void write_synced(const std::filesystem::path& file, std::string_view content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, host::kFileMode);
  if (fd < 0) fail(errno, "cannot create", file);
  // Not the umask's mode: rename_over gives it the mode of the file it
  // replaces, if any.
  if (::fchmod(fd, host::kFileMode) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(file.c_str());
    fail(error, "cannot set the mode of", file);
  }
  if (!write_all(fd, content) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(file.c_str());
    fail(error, "cannot write", file);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    fail(error, "cannot write", file);
  }
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Keep the mode an administrator gave the file; the new one was created
  // with host::kFileMode.
  struct stat existing {};
  if (::stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::chmod(from.c_str(), existing.st_mode & 07777);
  }
  std::filesystem::rename(from, to);
}

}  // namespace quillon::fsutil::detail
