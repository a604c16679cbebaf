// The shared log file on POSIX: appends are single O_APPEND writes (atomic
// for a regular file, so writers need no lock for them); the roll-over lock
// is an flock on the file's folder, which a dead holder's process frees by
// ending; a file's identity is its device and inode.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common_lib/host/file_modes.h"
#include "common_lib/host/log_file.h"

namespace quillon::host {

namespace {

[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& file) {
  throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

}  // namespace

struct LogFile::Native {
  int fd = -1;
  int folder = -1;  // opened on the first lock()
  // The process that opened folder: a child made by fork shares the open
  // folder, and with it the flock, so it opens one of its own.
  pid_t folder_owner = 0;
};

LogFile::LogFile(std::filesystem::path file)
    : path_(std::move(file)), native_(std::make_unique<Native>()) {}

LogFile::~LogFile() {
  close();
  if (native_->folder >= 0) ::close(native_->folder);
}

void LogFile::open() {
  const int fd = open_or_create(path_, O_WRONLY | O_APPEND);
  if (fd < 0) throw_errno("Cannot open log file", path_);
  close();
  native_->fd = fd;
}

void LogFile::close() {
  if (native_->fd >= 0) ::close(native_->fd);
  native_->fd = -1;
}

bool LogFile::is_open() const {
  return native_->fd >= 0;
}

std::uintmax_t LogFile::size() const {
  const off_t end = ::lseek(native_->fd, 0, SEEK_END);
  if (end < 0) throw_errno("Cannot read the size of log file", path_);
  return static_cast<std::uintmax_t>(end);
}

void LogFile::append(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(native_->fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      throw_errno("Cannot write to log file", path_);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool LogFile::at_path() const {
  struct stat held {};
  struct stat named {};
  if (::fstat(native_->fd, &held) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void LogFile::lock() {
  if (native_->folder >= 0 && native_->folder_owner != ::getpid()) {
    ::close(native_->folder);
    native_->folder = -1;
  }
  if (native_->folder < 0) {
    const auto folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    native_->folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (native_->folder < 0) throw_errno("Cannot open the folder of log file", path_);
    native_->folder_owner = ::getpid();
  }
  // flock has no time limit of its own: try, and pause a little longer
  // each time, but never long: the lock is held only for a roll-over (some
  // 65 calls on names) or a look at the path, and at a roll-over every
  // writer of the file comes for it at once.
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  auto pause = std::chrono::microseconds(10);
  while (::flock(native_->folder, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) throw_errno("Cannot lock log file", path_);
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      throw_errno("Cannot lock log file", path_);
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::microseconds(100)) pause *= 2;
  }
}

void LogFile::unlock() {
  if (native_->folder >= 0) ::flock(native_->folder, LOCK_UN);
}

void remove_log_backup(const std::filesystem::path& file, std::error_code& ec) {
  std::filesystem::remove(file, ec);
}

}  // namespace quillon::host
