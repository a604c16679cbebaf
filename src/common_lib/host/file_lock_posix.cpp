// The lock as an exclusive flock on the lock file. The lock belongs to the
// open file, so it ends with the descriptor, also when the holder dies.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common_lib/host/file_lock.h"
#include "common_lib/host/file_modes.h"

namespace quillon {

namespace file_lock_detail {

std::pair<std::optional<LockHandle>, bool> lock(const std::string& fname, bool nb) {
  if (fname.empty() || fname.front() != '/') throw std::runtime_error("Only abs path supported.");
  // Close-on-exec: a child process must not inherit, and so prolong, the lock.
  const int fd = host::open_or_create(fname, O_RDWR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + fname);
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | (nb ? LOCK_NB : 0));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return {std::nullopt, false};
  }
  return {LockHandle(fd), true};
}

}  // namespace file_lock_detail

void file_unlock(LockHandle handle) {
  const auto fd = static_cast<int>(handle.native_handle());
  if (handle.native_handle() == LockHandle::kNone) {
    throw std::invalid_argument("file_unlock needs a handle from file_lock");
  }
  const int rc = ::flock(fd, LOCK_UN);
  const int error = errno;
  const int closed = ::close(fd);
  if (rc != 0) throw std::system_error(error, std::generic_category(), "cannot unlock");
  if (closed != 0) throw std::system_error(errno, std::generic_category(), "cannot close the lock");
}

}  // namespace quillon
